#!/usr/bin/env bash
# Builds the Release library and its benchmarks, runs the library beside
# SQLite and LMDB in one run with the rounds interleaved, and draws the
# plots of docs/ from the results.
#
#   bash scripts/bench.sh [REPETITIONS]
#
# BENCH_DIR chooses where the stores' files live (default /var/tmp): a real
# disk, since registrations wait for the device. Results: build-release/bench.json.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh cmake ninja-build g++ libbenchmark-dev libgtest-dev libcli11-dev nlohmann-json3-dev libfmt-dev \
  libsqlite3-dev liblmdb-dev python3-matplotlib
repetitions=${1:-5}

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DONLINEREG_TESTS=OFF
cmake --build build-release -j "$(nproc)" --target onlinereg_peers_bench onlinereg_bench

build-release/bin/onlinereg_peers_bench --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out=build-release/bench.json --benchmark_out_format=json
/usr/bin/python3 scripts/plot_bench.py build-release/bench.json docs
