#!/usr/bin/env bash
# The kill-and-park stress run long: 8 workers killed at random for 10
# minutes (at least 2,000 kills), then parked inside calls for 2 minutes.
# Builds what is missing first. The figures go to standard output and to
# soak-<mode>.txt in the current folder.
#
#   bash scripts/soak.sh                 both runs
#   KILL_SECONDS=120 PARK_SECONDS=60 bash scripts/soak.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

kill_seconds=${KILL_SECONDS:-600}
park_seconds=${PARK_SECONDS:-120}
min_kills=${MIN_KILLS:-$((kill_seconds * 2000 / 600))}
min_parks=${MIN_PARKS:-$((park_seconds / 6))}

bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target onlinereg_stress

status=0
build/bin/onlinereg_stress run --workers 8 --seconds "$kill_seconds" --min-kills "$min_kills" \
  | tee "$OLDPWD/soak-kill.txt" || status=1
build/bin/onlinereg_stress run --workers 8 --mode park --seconds "$park_seconds" --min-parks "$min_parks" \
  | tee "$OLDPWD/soak-park.txt" || status=1
exit $status
