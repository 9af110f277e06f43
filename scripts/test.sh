#!/usr/bin/env bash
# Installs what OwLore needs, builds it three ways and runs every test:
#   build/          optimised build: all tests (unit, browser, window) and the benchmarks compile
#   build-asan/     AddressSanitizer + UndefinedBehaviorSanitizer: all native tests
#   build-tsan/     ThreadSanitizer: the tests of the threaded subsystems
#   build-fuzz/     clang + libFuzzer: every fuzz harness for a short run, and its reproducers
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

jobs="$(nproc)"
failed=0
# A test that hangs fails after ten minutes (the window and browser tests set
# their own, longer limits) instead of holding up the whole run.
ctest_args=(--output-on-failure --timeout 600)
stage() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

# The tests run as on a machine that has never run them: a throwaway home and
# temporary directory, no runtime directory, no session bus, no XDG overrides.
# Nothing they do reaches the user's own home or /tmp, and nothing an earlier
# run left behind can make them pass.
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/owlore-tests.XXXXXX")"
trap 'rm -rf "$sandbox"' EXIT
fresh() {
  rm -rf "$sandbox/home" "$sandbox/tmp"
  mkdir -p "$sandbox/home" "$sandbox/tmp"
  env -u XDG_RUNTIME_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
    -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER \
    HOME="$sandbox/home" TMPDIR="$sandbox/tmp" npm_config_cache="$sandbox/home/.npm" "$@"
}

stage "optimised build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && fresh ctest "${ctest_args[@]}" -j "$jobs") || failed=1

stage "ASan + UBSan build"
# The package's checks look at what the optimised build installs; a sanitizer
# build of the same files adds nothing to them.
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DOWLORE_SANITIZE=address \
  -DOWLORE_BUILD_GTK=OFF -DOWLORE_BUILD_BENCH=OFF
(cd build-asan && fresh env ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest "${ctest_args[@]}" -j "$jobs" -LE 'page|e2e|package') || failed=1

stage "TSan build"
# Only the threaded subsystems' tests, and the worker they speak to, are built here,
# and of the book reader's tests those that read a book on several threads.
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DOWLORE_SANITIZE=thread \
  -DOWLORE_BUILD_GTK=OFF -DOWLORE_BUILD_BENCH=OFF -- \
  --target owlore_speech_tests owlore_audio_tests owlore_api_tests owlore_system_tests owlore-speech-worker \
  owlore_metadata_tests
# The synthesizer's own tests are left out: it runs on one thread, and its
# check against fresh synthesizers forks the test program, which ThreadSanitizer
# refuses once other threads have run.
(cd build-tsan && fresh env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest "${ctest_args[@]}" -j "$jobs" -L 'speech|audio|api|system' -E '^SynthesizerTest\.') || failed=1
(cd build-tsan && fresh env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest "${ctest_args[@]}" -j "$jobs" -R '^ParseBook\.') || failed=1

stage "fuzz harnesses (clang + libFuzzer), each for about 20 s"
if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOWLORE_SANITIZE=fuzzer \
    -DOWLORE_BUILD_GTK=OFF -DOWLORE_BUILD_BENCH=OFF
  (cd build-fuzz && fresh env ASAN_OPTIONS=detect_leaks=0 ctest "${ctest_args[@]}" -j "$jobs" -L fuzz) || failed=1
else
  echo "clang++ not found: fuzz harnesses not built"
fi

stage "done"
exit "$failed"
