#!/usr/bin/env python3
"""Turns digest_bench's JSON output into the side-by-side table.

    digest_bench --benchmark_format=json --benchmark_repetitions=N \
        --benchmark_enable_random_interleaving=true > run.json
    digest_table.py run.json [--best]

Each cell is the median speed in GB/s (10^9 bytes per second) over the
repetitions of the run (--best: the fastest repetition), and each ratio is
ours over the reference in the same run.
"""
import json
import statistics
import sys
from collections import defaultdict

ROWS = [
    ("CRC-32", "BM_Crc32_", ["Ours", "Libdeflate", "Isal", "Zlib"]),
    ("Adler-32", "BM_Adler32_", ["Ours", "Libdeflate", "Isal", "Zlib"]),
]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    best = "--best" in sys.argv
    with open(args[0]) as f:
        run = json.load(f)
    speeds = defaultdict(list)
    for b in run["benchmarks"]:
        if b.get("run_type") != "iteration" or "bytes_per_second" not in b:
            continue
        speeds[b["run_name"]].append(b["bytes_per_second"] / 1e9)
    pick = max if best else statistics.median

    ctx = run.get("context", {})
    print(f"host {ctx.get('host_name', '?')}, {ctx.get('num_cpus', '?')} CPUs at "
          f"{ctx.get('mhz_per_cpu', '?')} MHz; CRC-32 paths {ctx.get('crc32_paths', '?')}; "
          f"Adler-32 paths {ctx.get('adler32_paths', '?')}")
    print(f"GB/s, {'best' if best else 'median'} of the repetitions\n")
    for title, prefix, columns in ROWS:
        sizes = sorted({int(n.split("/")[1]) for n in speeds if n.startswith(prefix + "Ours/")})
        head = [f"{title} buffer"] + columns + [f"ours/{c}" for c in columns[1:]]
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for size in sizes:
            cells = []
            values = {}
            for c in columns:
                v = speeds.get(f"{prefix}{c}/{size}")
                values[c] = pick(v) if v else None
                cells.append(f"{values[c]:.1f}" if v else "-")
            for c in columns[1:]:
                ours, ref = values["Ours"], values[c]
                cells.append(f"{ours / ref:.2f}" if ours and ref else "-")
            label = f"{size} B" if size < 1024 else (f"{size // 1024} KiB" if size < 1 << 20 else f"{size >> 20} MiB")
            print("| " + " | ".join([label] + cells) + " |")
        print()
    paths = sorted(n for n in speeds if "_Ours_" in n)
    if paths:
        print("Each path on its own (GB/s):")
        for n in paths:
            print(f"  {n}: {pick(speeds[n]):.1f}")


if __name__ == "__main__":
    main()
