#!/usr/bin/env bash
# Installs Debian packages that are missing. With no arguments: what the
# builds and the tests need (the Linux toolchain and test libraries, the
# tool's command-line, JSON and formatting libraries, the stores the
# benchmarks set beside the library, dpkg-dev for the .deb's dependencies,
# pkg-config for the install check, mingw-w64 for the 32-bit Windows DLL,
# llvm-dlltool for its Microsoft-linker import library, and Wine, 32-bit, so
# the i386 architecture). With arguments: just the packages named, so a
# script installs only what it uses.
set -euo pipefail

linux_packages=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev googletest libbenchmark-dev
                libcli11-dev nlohmann-json3-dev libfmt-dev libsqlite3-dev liblmdb-dev dpkg-dev pkg-config help2man)
windows_packages=(g++-mingw-w64-i686-posix llvm wine wine32:i386)

if (($#)); then
  packages=("$@")
else
  packages=("${linux_packages[@]}" "${windows_packages[@]}")
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  for package in "${missing[@]}"; do
    if [[ "$package" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      "${sudo_cmd[@]}" dpkg --add-architecture i386
    fi
  done
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
