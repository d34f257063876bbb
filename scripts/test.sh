#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice:
# a normal build, then a build with AddressSanitizer and UBSan; then the
# engine and OS-layer tests (label "threads") under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

# Installed under /usr with Debian's multiarch library folder, as the
# packages are; scripts/install-check.sh installs it into a throw-away prefix,
# builds and runs the examples against it and makes the packages. The tests
# and benchmarks are asked for by name: scripts/demo.sh leaves them off in
# the same folder.
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="lib/$(gcc -print-multiarch)" -DVESK_BUILD_TESTS=ON -DVESK_BUILD_BENCH=ON
bash scripts/install-check.sh build

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BUILD_BENCH=OFF
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
# Only what those tests need is built: the clean room's budget is small.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TSAN=ON -DVESK_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target pgplib engine_tests engine_cache_tests engine_alloc_failure_tests \
  vesk_system_tests vesk_test_argdump vesk-sop core_tests sop_command_tests api_tests
ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -L threads
echo "All tests passed (normal, address and thread sanitizer builds)."
