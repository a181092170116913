#!/usr/bin/env bash
# Installs what is missing, builds Quarlo and runs every test: the normal
# build (warnings are errors), with its Debian package built, checked,
# installed and removed again (ctest label "package"; the package install
# needs root and is skipped without), the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, and the
# fuzz targets for a bounded number of runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

export QT_QPA_PLATFORM=offscreen
jobs=${JOBS:-2}
here=$PWD

# configure_and_build DIR TARGET [cmake options...]
configure_and_build() {
  local dir=$1 target=$2; shift 2
  echo "== building $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" --target "$target"
}

configure_and_build build/release all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARLO_WERROR=ON
ctest --test-dir build/release --output-on-failure -j2

configure_and_build build/asan all -DCMAKE_BUILD_TYPE=Debug -DQUARLO_WERROR=ON -DQUARLO_SANITIZE=address -DQUARLO_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$here/scripts/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j2

configure_and_build build/tsan all -DCMAKE_BUILD_TYPE=Debug -DQUARLO_WERROR=ON -DQUARLO_SANITIZE=thread -DQUARLO_BENCH=OFF
TSAN_OPTIONS=suppressions=$here/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -L thread

CC=clang CXX=clang++ configure_and_build build/fuzz fuzzers -DCMAKE_BUILD_TYPE=Debug -DQUARLO_FUZZ=ON \
  -DQUARLO_SANITIZE=address -DQUARLO_TESTS=OFF -DQUARLO_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$here/scripts/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/fuzz --output-on-failure -L fuzz

echo "== all tests passed"
