#!/usr/bin/env bash
# Sets up what is missing, builds the library and its operator's tool, and
# shows them at work under a throw-away prefix: the prefix made, a few users
# registered and listed, their events peeked at and taken, the day's log
# deciphered, the files' figures and their check. Only the Linux build's
# packages are installed: the demonstration needs neither Wine nor mingw-w64.
set -euo pipefail
cd "$(dirname "$0")/.."

# The Linux build's packages: configuring it finds the test and benchmark
# libraries too, and the man page needs help2man.
bash scripts/setup.sh cmake ninja-build g++ binutils libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libcli11-dev nlohmann-json3-dev libfmt-dev libsqlite3-dev liblmdb-dev help2man >&2
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target onlinereg_tool onlinereg >/dev/null

prefix=$(mktemp -d)
# The prefix is the demonstration's alone: it goes when the script ends,
# however it ends, and the reader is told so.
finish() {
  rm -rf "$prefix"
  echo
  echo "(the demonstration's files were under $prefix; they are removed)"
}
trap finish EXIT
export ONLINEREG_PREFIX="$prefix"
tool=build/bin/onlinereg

# Shows each command as it is typed, then what it prints and, when it is
# not 0, its exit status.
run() {
  local word line="\$ onlinereg"
  for word in "$@"; do
    if [[ "$word" == *" "* ]]; then line+=" \"$word\""; else line+=" $word"; fi
  done
  echo
  echo "$line"
  status=0
  "$tool" "$@" 2>&1 || status=$?
  if ((status)); then echo "(exit status $status)"; fi
}

echo "prefix: $prefix"
run init
run register --ip 192.168.1.11 --host pc-11 --name "Ann Lee" --type 3 --card C-1001 --ic IC-11
run register --ip 192.168.1.12 --host pc-12 --name "Bo Chen" --type 7 --card C-2002 --limit-use 1
run register --ip 192.168.1.13 --host pc-13 --name "Cy Diaz" --type 3 --card C-3003 --ext-code VIP
run remove --ip 192.168.1.12
run list
run events --peek
run events
run log show
run stat
run check
