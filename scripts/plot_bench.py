#!/usr/bin/python3
"""Draws the benchmark's plots from its JSON results.

    python3 scripts/plot_bench.py RESULTS.json OUT_DIR

Writes OUT_DIR/bench-lookup.svg (lookup latency against the table's
occupancy, one line a store; CPU time, which a loaded machine's waits for a
core do not swell) and OUT_DIR/bench-registration.svg (p50 and
p99 of a registration and of a removal, one pair of bars a store). Every
figure is the median over the run's repetitions.
"""
import json
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

matplotlib.rcParams["svg.hashsalt"] = "onlinereg"  # the same results give the same file
matplotlib.rcParams["svg.fonttype"] = "none"

STORES = ["onlinereg", "sqlite-wal-full", "sqlite-wal-normal", "lmdb", "lmdb-nometasync"]
SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def medians(results):
    """{(job, store, arg): row} of the median aggregates."""
    found = {}
    for row in results["benchmarks"]:
        if row.get("aggregate_name") != "median":
            continue
        parts = row["run_name"].split("/")
        job, store = parts[0], parts[1]
        arg = int(parts[2]) if len(parts) > 2 and parts[2].isdigit() else None
        found[(job, store, arg)] = row
    return found


def micros(row, key="real_time"):
    return row[key] * SCALE[row["time_unit"]]


def plot_lookups(found, out):
    series = defaultdict(list)
    for (job, store, arg), row in found.items():
        if job == "lookup":
            series[store].append((arg, micros(row, "cpu_time")))
    fig, ax = plt.subplots(figsize=(7, 4.2))
    for store in STORES:
        if store not in series:
            continue
        points = sorted(series[store])
        ax.plot([p[0] for p in points], [p[1] for p in points], marker="o", markersize=3, label=store)
    ax.set_xlabel("users in the table (the key in the last used position)")
    ax.set_ylabel("lookup by IP, µs of CPU time (median)")
    ax.set_yscale("log")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    ax.set_title("Lookup latency against occupancy")
    fig.tight_layout()
    fig.savefig(f"{out}/bench-lookup.svg", metadata={"Date": None})


def plot_registrations(found, out):
    stores = [s for s in STORES if ("register", s, None) in found]
    fig, ax = plt.subplots(figsize=(7, 4.2))
    width = 0.2
    for i, (job, quantile) in enumerate(
        [("register", "p50_us"), ("register", "p99_us"), ("remove", "p50_us"), ("remove", "p99_us")]
    ):
        values = [found[(job, s, None)].get(quantile, 0) if (job, s, None) in found else 0 for s in stores]
        ax.bar([x + (i - 1.5) * width for x in range(len(stores))], values, width, label=f"{job} {quantile[:3]}")
    ax.set_xticks(range(len(stores)))
    ax.set_xticklabels(stores, rotation=15)
    ax.set_ylabel("µs (median of the rounds)")
    ax.set_yscale("log")
    ax.grid(True, axis="y", alpha=0.3)
    ax.legend()
    ax.set_title("Registration and removal on a real disk")
    fig.tight_layout()
    fig.savefig(f"{out}/bench-registration.svg", metadata={"Date": None})


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        found = medians(json.load(f))
    plot_lookups(found, sys.argv[2])
    plot_registrations(found, sys.argv[2])
    for (job, store, arg), row in sorted(found.items(), key=lambda k: (k[0][0], k[0][1], k[0][2] or 0)):
        extra = "".join(f"  {k} {row[k]:.1f}" for k in ("p50_us", "p99_us") if k in row)
        print(f"{job:9} {store:18} {'' if arg is None else arg:>5} {micros(row):10.3f} µs real"
              f" {micros(row, 'cpu_time'):10.3f} µs cpu{extra}")


if __name__ == "__main__":
    main()
