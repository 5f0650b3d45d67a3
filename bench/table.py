#!/usr/bin/env python3
"""table.py SUBJECT PEER TARGET RESULT.json...: merges the run times of several hyperfine
exports (rounds run one after the other, so a change in machine load hits every command
alike) and prints median and minimum per command with ratios against PEER and other commands."""
import json
import statistics
import sys

subject, peer, target = sys.argv[1], sys.argv[2], float(sys.argv[3])
times = {}
for path in sys.argv[4:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
names = list(times)
med = {n: statistics.median(times[n]) for n in names}
low = {n: min(times[n]) for n in names}
head = "| command | runs | median ms | min ms | " + " | ".join("median vs " + n for n in names) + " |"
print(head)
print("|" + "---|" * (4 + len(names)))
for n in names:
    ratios = " | ".join("%.2fx" % (med[n] / med[m]) for m in names)
    print("| %s | %d | %.1f | %.1f | %s |" % (n, len(times[n]), med[n] * 1000, low[n] * 1000, ratios))
ratio = med[subject] / med[peer]
print("target: %s within %.2fx of %s -> %.2fx (min-based %.2fx): %s"
      % (subject, target, peer, ratio, low[subject] / low[peer], "met" if ratio <= target else "MISSED"))
