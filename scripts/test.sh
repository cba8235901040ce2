#!/usr/bin/env bash
# Sets up what is missing, builds both libraries, and runs every test: the
# Windows DLL's under Wine, the Linux library's once as built and once under
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzzer briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

# The 32-bit Windows DLL and its tests, run under Wine in a prefix of their own.
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DONLINEREG_BENCHMARKS=OFF
cmake --build build-windows -j "$jobs"
export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot --init; fi
ctest --test-dir build-windows --output-on-failure
# The kill stress in short under Wine, in the build's own Wine prefix, whose
# system directory it may empty of the library's files.
wine build-windows/bin/onlinereg_stress.exe run --workers 4 --seconds 15 --kill-gap-ms 800 --min-kills 10 \
  --clear-system-dir

# The Linux library; its tests also check the DLL's export directory.
cmake -S . -B build -G Ninja -DONLINEREG_WINDOWS_DLL="$PWD/build-windows/bin/onlinereg.dll"
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

# The kill stress in short (scripts/soak.sh runs it long): workers killed at
# random moments, then every shared file checked against what they were
# told; and the checker's self-test on damaged copies.
build/bin/onlinereg_stress run --seconds 30 --min-kills 100
build/bin/onlinereg_stress selftest

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DONLINEREG_SANITIZE=ON -DONLINEREG_BENCHMARKS=OFF \
  -DONLINEREG_WINDOWS_DLL="$PWD/build-windows/bin/onlinereg.dll"
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize -j "$jobs" --output-on-failure

# Programs outside the tree built against the installed library and the
# packages, on Linux and for Windows under Wine.
bash scripts/install-check.sh

# The fuzzers, briefly: half a minute each on the seed corpus
# (scripts/fuzz.sh runs them long).
bash scripts/fuzz.sh 30
