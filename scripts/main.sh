#!/usr/bin/env bash
# Sets up what is missing, builds the library, and opens the online user
# table under a throw-away prefix: where it is and what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target onlinereg-tableinfo onlinereg >/dev/null

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
echo "prefix: $prefix"
ONLINEREG_PREFIX="$prefix" build/bin/onlinereg-tableinfo
