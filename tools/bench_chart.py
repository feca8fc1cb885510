#!/usr/bin/python3
"""The digest benchmark's results as one table and one chart.

Reads the JSON that bench/digest_bench writes (--benchmark_out=FILE
--benchmark_out_format=json), one file per compiler, and takes each
benchmark's fastest repetition (on a shared machine noise only slows a run
down). Prints a Markdown table of throughput and of the ratio ours / OpenSSL
per digest, size and compiler, and with --chart draws throughput against
message size: ours and OpenSSL, both digests, every compiler.

    tools/bench_chart.py [--chart bench/speed.png] RESULT.json...

Needs Debian's matplotlib for the chart: apt-get install python3-matplotlib
(it installs for /usr/bin/python3).
"""
import argparse
import json
import sys
from collections import defaultdict


def load(path):
    """(compiler, {(digest, impl, size): best bytes per second})."""
    with open(path) as f:
        data = json.load(f)
    best = defaultdict(float)
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or "bytes_per_second" not in b:
            continue
        digest, impl, size = b["run_name"].split("/")
        key = (digest, impl, int(size))
        best[key] = max(best[key], b["bytes_per_second"])
    compiler = data["context"].get("compiler", path)
    return compiler, dict(best)


def size_name(n):
    if n >= 1 << 20:
        return f"{n >> 20} MiB"
    if n >= 1 << 10:
        return f"{n >> 10} KiB"
    return f"{n} B"


def short(compiler):
    """'g++ 12.2.0', 'clang++ 14.0.6' from the benchmark's compiler string."""
    words = compiler.split()
    return " ".join(words[:2]) if len(words) >= 2 else compiler


def table(runs):
    names = [short(c) for c, _ in runs]
    head = "| digest | size | " + " | ".join(f"{n}: ours MB/s | OpenSSL MB/s | ratio" for n in names) + " |"
    rule = "|---|---:|" + "---:|---:|---:|" * len(runs)
    lines = [head, rule]
    keys = sorted({(d, s) for _, best in runs for d, _, s in best})
    for digest, size in keys:
        cells = []
        for _, best in runs:
            ours = best.get((digest, "ours", size), 0)
            ossl = best.get((digest, "openssl", size), 0)
            cells.append(f"{ours / 1e6:.0f} | {ossl / 1e6:.0f} | {ours / ossl if ossl else 0:.2f}")
        lines.append(f"| {digest} | {size_name(size)} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def chart(runs, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    digests = sorted({d for _, best in runs for d, _, _ in best})
    fig, axes = plt.subplots(1, len(digests), figsize=(11, 4.2), sharey=False)
    if len(digests) == 1:
        axes = [axes]
    colours = ["tab:blue", "tab:orange", "tab:green", "tab:red"]
    for ax, digest in zip(axes, digests):
        for (compiler, best), colour in zip(runs, colours):
            for impl, style, label in (("ours", "-", "ours"), ("openssl", "--", "OpenSSL")):
                points = sorted((s, v) for (d, i, s), v in best.items() if d == digest and i == impl)
                if not points:
                    continue
                ax.plot([s for s, _ in points], [v / 1e6 for _, v in points], style, color=colour,
                        marker="o" if impl == "ours" else None, label=f"{label}, {short(compiler)} run" if impl == "openssl" else f"{label}, {short(compiler)}")
        ax.set_xscale("log", base=2)
        sizes = sorted({s for _, best in runs for d, _, s in best if d == digest})
        ax.set_xticks(sizes, [size_name(s) for s in sizes])
        ax.set_ylim(bottom=0)
        ax.set_title(digest)
        ax.set_xlabel("message size (one init, update, finish)")
        ax.set_ylabel("MB/s (best repetition)")
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=8, loc="lower right")
    fig.suptitle("Digest throughput: ours against OpenSSL 3.0's libcrypto, -O2, same buffers and run")
    fig.tight_layout()
    # No date or version in the file, so the same results give the same bytes.
    fig.savefig(path, dpi=100, metadata={"Software": None})
    print(f"chart: {path}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="+", help="JSON from digest_bench, one per compiler")
    parser.add_argument("--chart", help="write the chart to this PNG file")
    args = parser.parse_args()
    runs = [load(p) for p in args.results]
    print(table(runs))
    if args.chart:
        chart(runs, args.chart)


if __name__ == "__main__":
    main()
