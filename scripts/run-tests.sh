#!/usr/bin/env bash
# Runs every test. On the ordinary build: the C++ tests (CTest) and the real-window tests inside a
# private X display and a private session bus with an unlocked Secret Service, the browser-side
# tests with Node's test runner, and sign-in then the inbox under valgrind's memcheck. On the
# sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer), when it exists: the C++ tests
# and the real-window tests again.
#   bash scripts/run-tests.sh [BUILD_DIR] [SANITIZER_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
SAN_DIR=${2:-}
ROOT=$(pwd)
START=${NORVAK_TEST_START:-$(date +%s)}
TESTS_START=$(date +%s)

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
summary=()
elapsed() { echo "$(( $(date +%s) - START ))s"; }

# Runs a command on a private X display with a private session bus and an unlocked keyring.
in_desktop_session() {
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
    gnome-keyring-daemon --foreground --unlock --components=secrets <<<"x" >/dev/null 2>&1 &
    keyring=$!
    sleep 0.3
    "$@"; rc=$?
    kill $keyring 2>/dev/null || true
    exit $rc
  ' in-session "$@"
}

# Tests that time themselves or drive a real window are marked to run alone; the rest share the cores.
# A test that fails is run once more and its first failure is still printed: the X server or the
# machine stalling one test start must not fail the run, while a fault fails both times.
run_ctest() { # label build-dir
  echo "== C++ tests, $1 build (ctest) =="
  if in_desktop_session ctest --test-dir "$ROOT/$2" --output-on-failure --timeout 900 -j "$(nproc)" --repeat until-pass:2; then
    summary+=("C++ tests, $1 build: passed")
  else
    summary+=("C++ tests, $1 build: FAILED")
    status=1
  fi
}

run_window_tests() { # label build-dir files [env...]
  local label=$1 dir=$2 files=$3
  shift 3
  echo "== Real-window tests, $label build (node --test $files) =="
  # shellcheck disable=SC2086
  if in_desktop_session env NORVAK_BUILD_DIR="$ROOT/$dir" "$@" node --test --test-concurrency=1 \
       --test-timeout=1800000 $files; then
    summary+=("Real-window tests, $label build: passed")
  else
    summary+=("Real-window tests, $label build: FAILED")
    status=1
  fi
}

# A headless Chromium now and then dies right after it starts on a loaded machine. Only a file whose
# every failure says so gets one more run; any other failure counts at once, and every retried
# failure is printed.
CHROMIUM_DIED='(launchPersistentContext|browserType\.launch).*(has been closed|Browser closed|Failed to launch|Process failed to launch)|Target page, context or browser has been closed'
run_browser_tests() {
  local files
  files=$(find extension/tests tests/js -name '*.test.mjs' -o -name '*.test.js' 2>/dev/null | sort || true)
  [ -n "$files" ] || return 0
  echo "== Browser-side tests (node --test) =="
  export NORVAK_BUILD_DIR="$ROOT/$BUILD_DIR"
  local failed="" out
  out=$(mktemp)
  for f in $files; do
    if node --test --test-concurrency=1 "$f" >"$out" 2>&1; then
      cat "$out"
      continue
    fi
    cat "$out"
    local died
    died=$(grep -cE "$CHROMIUM_DIED" "$out" || true)
    if [ "$died" -gt 0 ] && ! grep -qE 'AssertionError|Expected values|assert\.' "$out"; then
      echo "== $f: Chromium died at start (see above); one more run =="
      if node --test --test-concurrency=1 "$f"; then
        echo "== $f passed on its second run; its first run's failure is printed above =="
        continue
      fi
    fi
    failed="$failed $f"
  done
  rm -f "$out"
  if [ -n "$failed" ]; then
    summary+=("Browser-side tests: FAILED:$failed")
    status=1
  else
    summary+=("Browser-side tests: passed")
  fi
}

run_ctest ordinary "$BUILD_DIR"
run_browser_tests
run_window_tests ordinary "$BUILD_DIR" "tests/window/window.test.mjs tests/window/search.test.mjs tests/window/documents.test.mjs tests/window/review.test.mjs tests/window/approvals.test.mjs tests/window/composer.test.mjs tests/window/uyap.test.mjs tests/window/team.test.mjs tests/window/knowledge.test.mjs tests/window/hearings.test.mjs tests/window/dashboard.test.mjs tests/window/settings.test.mjs"

echo "== Memcheck: sign-in, then the inbox (node --test tests/window/memcheck.test.mjs) =="
if in_desktop_session env NORVAK_BUILD_DIR="$ROOT/$BUILD_DIR" NORVAK_MEMCHECK=1 NORVAK_WINDOW_SLOWNESS=20 \
     node --test --test-timeout=1800000 tests/window/memcheck.test.mjs; then
  summary+=("Memcheck, sign-in then inbox: passed")
else
  summary+=("Memcheck, sign-in then inbox: FAILED")
  status=1
fi

if [ -n "$SAN_DIR" ]; then
  # new_delete_type_mismatch=0: QtWebEngine 6.4's Chromium deletes an 88-byte object through a
  # 24-byte base with sized delete (every window test, all frames inside libQt6WebEngineCore). The
  # check cannot be narrowed to a library, so it is off; our own code has clang's
  # -Wdelete-non-abstract-non-virtual-dtor (in -Wall) for that fault. Leaks are not checked: Qt and
  # Chromium keep process-lifetime allocations.
  export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1:new_delete_type_mismatch=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  if [ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
  fi
  run_ctest sanitizer "$SAN_DIR"
  # The route crawl runs here, where a memory error of ours stops the program at once.
  run_window_tests sanitizer "$SAN_DIR" "tests/window/window.test.mjs tests/window/crawl.test.mjs" NORVAK_WINDOW_SLOWNESS=2
fi

echo
echo "== Summary =="
printf '%s\n' "${summary[@]}"
echo "builds took $(( TESTS_START - START ))s, tests $(( $(date +%s) - TESTS_START ))s; make test took $(elapsed) in all"
exit $status
