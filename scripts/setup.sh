#!/usr/bin/env bash
# Installs the Debian packages the builds and the tests need, when missing:
# the Linux toolchain and test libraries, the tool's command-line, JSON and
# formatting libraries, mingw-w64 for the 32-bit Windows DLL, and Wine
# (32-bit, so the i386 architecture) to run its tests.
set -euo pipefail

packages=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev googletest libbenchmark-dev
          libcli11-dev nlohmann-json3-dev libfmt-dev
          g++-mingw-w64-i686-posix wine wine32:i386)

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
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
