#!/usr/bin/env bash
# Installs the npm packages of the committed lock file (page runtime library, browser-test driver).
# Skips the install when node_modules already matches the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
stamp=node_modules/.norvak-lock-hash
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "npm-deps: node_modules matches package-lock.json"
  exit 0
fi
echo "npm-deps: npm ci (from package-lock.json)"
# playwright-core never downloads a browser; tests use Debian's Chromium.
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
echo "$want" > "$stamp"
