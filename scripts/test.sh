#!/usr/bin/env bash
# Installs what OwLore needs, builds it three ways and runs every test:
#   build/          optimised build: all tests (unit, browser, window) and the benchmarks compile
#   build-asan/     AddressSanitizer + UndefinedBehaviorSanitizer: all native tests
#   build-tsan/     ThreadSanitizer: the tests of the threaded subsystems
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

jobs="$(nproc)"
failed=0

echo "== optimised build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j "$jobs") || failed=1

echo "== ASan + UBSan build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DOWLORE_SANITIZE=address \
  -DOWLORE_BUILD_GTK=OFF -DOWLORE_BUILD_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -LE 'page|e2e') || failed=1

echo "== TSan build"
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DOWLORE_SANITIZE=thread \
  -DOWLORE_BUILD_GTK=OFF -DOWLORE_BUILD_BENCH=OFF
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j "$jobs" -L 'speech|audio|api|system') || failed=1

exit "$failed"
