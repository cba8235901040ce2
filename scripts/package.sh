#!/usr/bin/env bash
# Builds the packages into packages/: onlinereg_<version>_<arch>.deb from a
# Linux build and onlinereg-<version>-win32.zip from a Windows build, each in
# a build folder of its own, without tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DONLINEREG_TESTS=OFF -DONLINEREG_BENCHMARKS=OFF)

cmake -S . -B build-package "${common[@]}"
cmake --build build-package -j "$jobs"
(cd build-package && cpack)

cmake -S . -B build-package-windows "${common[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build-package-windows -j "$jobs"
(cd build-package-windows && cpack)

mkdir -p packages
cp build-package/packages/*.deb build-package-windows/packages/*.zip packages/
ls -l packages/*.deb packages/*.zip
