#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Medians of interleaved runs of voxlet-engine-bench and voxlet-peer-bench, and their ratios.

Reads the table rows both print (from a file or stdin) and writes one markdown table: for each
model, the median of each figure on each side and ours ÷ whisper.cpp.
"""
import re
import statistics
import sys
from collections import defaultdict

FIGURES = [  # column title, unit printed
    ("encoder (30-s window)", "s"),
    ("decode per token", "ms"),
    ("warm dictation", "s"),
    ("log-mel", "ms"),
    ("peak memory", "MiB"),
    ("private memory", "MiB"),
]


def number(cell):
    match = re.match(r"[-+0-9.]+", cell.strip())
    return float(match.group()) if match else None


def main():
    lines = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    columns, runs = None, defaultdict(lambda: defaultdict(list))
    kernels = {}
    for line in lines:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if not line.startswith("|") or cells[0].startswith("---"):
            continue
        if cells[0] == "engine":
            columns = cells
            continue
        row = dict(zip(columns, cells))
        key = (row["model"], row["threads"])
        kernels[(key, row["engine"])] = row["kernels"]
        for title, _ in FIGURES:
            value = number(row.get(title, ""))
            if value is not None:
                runs[key][(row["engine"], title)].append(value)

    print("| model | threads | figure | voxlet | whisper.cpp | ours ÷ whisper.cpp | runs |")
    print("|---|---|---|---|---|---|---|")
    for key in sorted(runs):
        model, threads = key
        for title, unit in FIGURES:
            ours, peer = runs[key].get(("voxlet", title)), runs[key].get(("whisper.cpp", title))
            if not ours or not peer:
                continue
            a, b = statistics.median(ours), statistics.median(peer)
            print(f"| {model} | {threads} | {title} | {a:.4g} {unit} ({kernels[(key, 'voxlet')]}) "
                  f"| {b:.4g} {unit} | {a / b:.2f}× | {len(ours)} + {len(peer)} |")


if __name__ == "__main__":
    main()
