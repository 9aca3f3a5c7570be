#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Norvak need.
# Does nothing when they are all present; runs `apt-get update` only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang-16 libclang-rt-16-dev llvm-16 valgrind xdotool
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  qt6-websockets-dev qt6-httpserver-dev
  qtkeychain-qt6-dev qcoro-qt6-dev
  libbrotli-dev brotli libssl-dev openssl
  libpoppler-cpp-dev libzip-dev libqrencode-dev tesseract-ocr tesseract-ocr-tur
  libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  fonts-dejavu-core fonts-inter
  xdg-utils desktop-file-utils
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js and npm may come from another packaging on this machine (npm bundled with nodejs);
# only ask Debian for them when the commands are absent.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages already installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

echo "install-deps: installing ${#missing[@]} missing package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
echo "install-deps: done"
