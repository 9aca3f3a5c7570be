#!/usr/bin/env bash
# Runs every test: C++ tests (CTest) inside a private X display and a private session bus with an
# unlocked Secret Service, then the browser-side tests with Node's test runner.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
ROOT=$(pwd)

export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}

TEST_HOME=$(mktemp -d /tmp/norvak-test-home.XXXXXX)
trap 'rm -rf "$TEST_HOME"' EXIT
export HOME="$TEST_HOME" XDG_DATA_HOME="$TEST_HOME/.local/share" XDG_CONFIG_HOME="$TEST_HOME/.config" \
       XDG_CACHE_HOME="$TEST_HOME/.cache" XDG_RUNTIME_DIR="$TEST_HOME/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

status=0
echo "== C++ tests (ctest) =="
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  echo -n x | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec ctest --test-dir "$0" --output-on-failure --timeout 600
' "$ROOT/$BUILD_DIR" || status=1

js_tests=$(find extension/tests tests/js -name '*.test.mjs' -o -name '*.test.js' 2>/dev/null | sort || true)
if [ -n "$js_tests" ]; then
  echo "== Browser-side tests (node --test) =="
  export NORVAK_BUILD_DIR="$ROOT/$BUILD_DIR"
  # shellcheck disable=SC2086
  if ! node --test --test-concurrency=1 $js_tests; then
    # A headless Chromium now and then dies right after start on a loaded machine; the files that
    # failed get one more run, and a fault that is real fails again.
    failed=""
    for f in $js_tests; do
      node --test --test-concurrency=1 "$f" || failed="$failed $f"
    done
    if [ -n "$failed" ]; then
      echo "== Browser-side tests failed again:$failed =="
      # shellcheck disable=SC2086
      node --test --test-concurrency=1 $failed || true
      status=1
    else
      echo "== Browser-side tests: every file passed on its second run =="
    fi
  fi
fi
exit $status
