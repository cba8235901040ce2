#!/usr/bin/env bash
# Builds programs outside the tree the way an integrator would, from what
# `cmake --install` and the packages put in place and nothing of the source
# tree but the examples: the header alone as C89, C99, C11 and C++; the
# examples through find_package and through pkg-config against an installed
# tree that was moved after installing; the .deb, installed into a root of
# its own; and, cross-built with mingw-w64 against the installed Windows
# tree (both import libraries), run under Wine beside the DLL.
#
# Expects the Linux build in build/ and the Windows build in build-windows/
# (scripts/test.sh makes both). Every run works in a throw-away prefix.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh pkg-config dpkg-dev llvm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step() { printf '\n== %s\n' "$*"; }

# A fresh site for each run of an example: on Linux a prefix of its own.
run_linux() { ONLINEREG_PREFIX=$(mktemp -d "$work/site.XXXX") "$@"; }

step "Linux: install, then move the installed tree"
cmake --install build --prefix "$work/installed" > /dev/null
mv "$work/installed" "$work/linux"
linux=$work/linux
for file in include/onlinereg.h lib/libonlinereg.so lib/libonlinereg.so.1 lib/cmake/onlinereg/onlinereg-config.cmake \
  lib/cmake/onlinereg/onlinereg-config-version.cmake lib/pkgconfig/onlinereg.pc bin/onlinereg; do
  test -e "$linux/$file" || { echo "not installed: $file"; exit 1; }
done
soname=$(objdump -p "$linux/lib/libonlinereg.so" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libonlinereg.so.1 ] || { echo "SONAME: '$soname'"; exit 1; }
# The installed tool finds the installed library; a fresh site is made first.
site=$(mktemp -d "$work/site.XXXX")
ONLINEREG_PREFIX=$site "$linux/bin/onlinereg" init > /dev/null
ONLINEREG_PREFIX=$site "$linux/bin/onlinereg" list > /dev/null

step "The header alone, every language level, warnings as errors"
printf '#include <onlinereg.h>\nint main(void) { return GetOnlineCount() < 0; }\n' > "$work/header.c"
cp "$work/header.c" "$work/header.cpp"
for std in c89 c99 c11; do
  gcc -std=$std -pedantic -Wall -Wextra -Werror -I"$linux/include" -c "$work/header.c" -o /dev/null
done
for std in c++98 c++11 c++17; do
  g++ -std=$std -pedantic -Wall -Wextra -Werror -I"$linux/include" -c "$work/header.cpp" -o /dev/null
done

step "Linux: the examples through find_package"
cmake -S examples -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$linux" > /dev/null
cmake --build "$work/cmake-build" > /dev/null
run_linux "$work/cmake-build/register_user"
run_linux "$work/cmake-build/online_count"

step "Linux: the examples through pkg-config"
export PKG_CONFIG_PATH=$linux/lib/pkgconfig
[ "$(pkg-config --modversion onlinereg)" = "$(sed -n 's/^project(onlinereg VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ]
libdir=$(pkg-config --variable=libdir onlinereg)
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Werror examples/register_user.c $(pkg-config --cflags --libs onlinereg) \
  -Wl,-rpath,"$libdir" -o "$work/register_user"
# shellcheck disable=SC2046
g++ -Wall -Wextra -Werror examples/online_count.cpp $(pkg-config --cflags --libs onlinereg) \
  -Wl,-rpath,"$libdir" -o "$work/online_count"
run_linux "$work/register_user" > /dev/null
run_linux "$work/online_count" > /dev/null
unset PKG_CONFIG_PATH

step "Linux: the .deb"
(cd build && cpack -G DEB -B "$work/packages" > /dev/null)
deb=$(ls "$work"/packages/onlinereg_*.deb)
dpkg-deb --field "$deb" Package Version Architecture Depends
# Installed by dpkg into a root and a package database of its own, so that
# the host's stay as they were: the host's own libraries answer the
# dependencies that database lacks, and the package's ldconfig call, run
# outside that root, reaches a stand-in that does nothing.
mkdir -p "$work/root" "$work/dpkg/updates" "$work/dpkg/info" "$work/bin"
touch "$work/dpkg/status"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/ldconfig"
chmod +x "$work/bin/ldconfig"
PATH="$work/bin:$PATH" dpkg --force-not-root --force-depends --force-script-chrootless --log=/dev/null \
  --admindir="$work/dpkg" --instdir="$work/root" -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
dpkg --admindir="$work/dpkg" -L onlinereg | grep -qx /usr/include/onlinereg.h
PKG_CONFIG_PATH=$work/root/usr/lib/pkgconfig
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir onlinereg)
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Werror examples/register_user.c $(pkg-config --cflags --libs onlinereg) \
  -Wl,-rpath,"$libdir" -o "$work/register_user_deb"
unset PKG_CONFIG_PATH
run_linux "$work/register_user_deb" > /dev/null
cmake -S examples -B "$work/deb-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/root/usr" > /dev/null
cmake --build "$work/deb-build" > /dev/null
run_linux "$work/deb-build/register_user" > /dev/null

step "Windows: install, cross-build against the installed tree, run under Wine"
cmake --install build-windows --prefix "$work/windows" > /dev/null
windows=$work/windows
for file in bin/onlinereg.dll bin/onlinereg.exe include/onlinereg.h lib/libonlinereg.dll.a lib/onlinereg.lib \
  lib/onlinereg.def lib/cmake/onlinereg/onlinereg-config.cmake; do
  test -e "$windows/$file" || { echo "not installed: $file"; exit 1; }
done
# The Microsoft linker's import library: each export under its stdcall
# symbol, imported by its plain name.
llvm-nm "$windows/lib/onlinereg.lib" | awk '$2 == "T" && $3 !~ /^__imp_/ {print $3}' | LC_ALL=C sort > "$work/lib-symbols"
grep -oE '^ +[A-Za-z_0-9]+@[0-9]+' "$windows/lib/onlinereg.def" | sed 's/^ */_/' | LC_ALL=C sort > "$work/def-symbols"
diff "$work/def-symbols" "$work/lib-symbols"
[ "$(llvm-readobj "$windows/lib/onlinereg.lib" | grep -c 'Name type: undecorate')" -eq 40 ]
for implib in libonlinereg.dll.a onlinereg.lib; do
  i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -static-libgcc -I"$windows/include" examples/register_user.c \
    "$windows/lib/$implib" -o "$windows/bin/register_user_${implib%%.*}.exe"
  # What the program imports: the plain names, each with its ordinal as hint.
  i686-w64-mingw32-objdump -p "$windows/bin/register_user_${implib%%.*}.exe" |
    awk '/DLL Name: onlinereg.dll/ {on = 1; next} /DLL Name:/ {on = 0} on && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3, $2}' |
    LC_ALL=C sort > "$work/imports"
  sed -nE 's/^ +([A-Za-z_0-9]+)@[0-9]+ +@([0-9]+)$/\1 \2/p' "$windows/lib/onlinereg.def" | LC_ALL=C sort |
    LC_ALL=C join - "$work/imports" | awk '$2 == $3' > "$work/imports-at-ordinals"
  [ -s "$work/imports" ] && cmp -s <(cut -d' ' -f1 "$work/imports") <(cut -d' ' -f1 "$work/imports-at-ordinals") || {
    echo "$implib: imports not at their ordinals:"; cat "$work/imports"; exit 1; }
done
i686-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -static -I"$windows/include" examples/online_count.cpp \
  "$windows/lib/libonlinereg.dll.a" -o "$windows/bin/online_count.exe"
# And through find_package, with the Windows tree's CMake package.
cmake -S examples -B "$work/windows-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
  -DCMAKE_PREFIX_PATH="$windows" > /dev/null
cmake --build "$work/windows-build" --target register_user > /dev/null
cp "$work/windows-build/register_user.exe" "$windows/bin/register_user_cmake.exe"
# A Wine prefix of the examples' own, made fresh: a site nobody used.
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init > /dev/null 2>&1
wine "$windows/bin/register_user_libonlinereg.exe" | tr -d '\r'
wine "$windows/bin/register_user_onlinereg.exe" | tr -d '\r' | tail -1
wine "$windows/bin/register_user_cmake.exe" | tr -d '\r' | tail -1
wine "$windows/bin/online_count.exe" | tr -d '\r'
wineserver -w

step "install check passed"
