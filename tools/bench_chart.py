#!/usr/bin/python3
"""The digest benchmark's results as one table and one chart.

Reads the JSON that bench/digest_bench writes (--benchmark_out=FILE
--benchmark_out_format=json), one file per compiler, and takes each
benchmark's fastest repetition (on a shared machine noise only slows a run
down). Prints a Markdown table, a row per compiler, digest and size: our
throughput, then every other library's and, in brackets, ours / theirs,
both measured in the same run. With --chart it draws throughput against
message size, a panel per digest and compiler, every library in each, and
names the CPU the runs were made on and the clock each run measured.

    tools/bench_chart.py [--chart bench/speed.png] RESULT.json...

Needs Debian's matplotlib for the chart: apt-get install python3-matplotlib
(it installs for /usr/bin/python3).
"""
import argparse
import json
import sys
from collections import defaultdict


class Run:
    """One compiler's results: {(digest, impl, size): best bytes per second}."""

    def __init__(self, path):
        with open(path) as f:
            data = json.load(f)
        context = data["context"]
        self.best = defaultdict(float)
        self.clock = ""
        clock_hz = 0
        for b in data["benchmarks"]:
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            # The benchmark's own clock: dependent adds a second.
            if b["run_name"] == "clock" and "items_per_second" in b:
                clock_hz = max(clock_hz, b["items_per_second"])
            if "bytes_per_second" not in b:
                continue
            digest, impl, size = b["run_name"].split("/")
            key = (digest, impl, int(size))
            self.best[key] = max(self.best[key], b["bytes_per_second"])
        self.compiler = context.get("compiler", path)
        self.cpu = context.get("cpu", "unknown CPU")
        self.clock_hz = clock_hz
        if clock_hz:
            self.clock = f"{clock_hz / 1e6:.0f} MHz"
        # Each implementation's table heading and chart legend, ours first.
        measured = {i for _, i, _ in self.best}
        order = [i for i in context.get("impls", "").split(",") if i in measured]
        self.impls = order + sorted(measured - set(order))
        self.heading, self.legend = {}, {}
        for impl in self.impls:
            heading, _, legend = context.get(f"impl:{impl}", impl).partition("|")
            self.heading[impl] = heading
            self.legend[impl] = legend or heading

    def keys(self):
        return sorted({(d, s) for d, _, s in self.best})


def size_name(n):
    if n >= 1 << 20:
        return f"{n >> 20} MiB"
    if n >= 1 << 10:
        return f"{n >> 10} KiB"
    return f"{n} B"


def short(compiler):
    """'g++ 12', 'clang++ 14' from the benchmark's compiler string."""
    words = compiler.split()
    return f"{words[0]} {words[1].split('.')[0]}" if len(words) >= 2 else compiler


def columns(runs):
    """Every implementation of any run, in the first run's order."""
    seen = []
    for run in runs:
        seen += [i for i in run.impls if i not in seen]
    return seen


def table(runs):
    impls = columns(runs)
    heading = {}
    for run in reversed(runs):
        heading.update(run.heading)
    head = "| compiler | digest | size | " + " | ".join(f"{heading[i]} MB/s" for i in impls) + " |"
    rule = "|---|---|---:|" + "---:|" * len(impls)
    lines = [head, rule]
    for run in runs:
        for digest, size in run.keys():
            ours = run.best.get((digest, "ours", size), 0)
            cells = []
            for impl in impls:
                rate = run.best.get((digest, impl, size))
                if rate is None:
                    cells.append("-")
                elif impl.startswith("ours") or not ours:
                    cells.append(f"{rate / 1e6:.0f}")
                else:
                    cells.append(f"{rate / 1e6:.0f} ({ours / rate:.2f})")
            lines.append(f"| {short(run.compiler)} | {digest} | {size_name(size)} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def chart(runs, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    impls = columns(runs)
    legend = {}
    for run in reversed(runs):
        legend.update(run.legend)
    digests = sorted({d for run in runs for d, _, _ in run.best})
    fig, axes = plt.subplots(len(digests), len(runs), figsize=(5.5 * len(runs), 4.2 * len(digests)),
                             sharey="row", squeeze=False)
    palette = ["black", "dimgrey", "tab:blue", "tab:cyan", "tab:green", "tab:olive", "tab:red", "tab:purple", "tab:orange"]
    style = {i: (palette[n % len(palette)], "-" if i.startswith("ours") else "--") for n, i in enumerate(impls)}
    for row, digest in enumerate(digests):
        for col, run in enumerate(runs):
            ax = axes[row][col]
            for impl in run.impls:
                points = sorted((s, v) for (d, i, s), v in run.best.items() if d == digest and i == impl)
                if not points:
                    continue
                colour, line = style[impl]
                ax.plot([s for s, _ in points], [v / 1e6 for _, v in points], line, color=colour,
                        linewidth=2.2 if impl.startswith("ours") else 1.2,
                        marker="o" if impl.startswith("ours") else ".",
                        label=legend[impl])
            sizes = sorted({s for d, _, s in run.best if d == digest})
            ax.set_xscale("log", base=2)
            ax.set_xticks(sizes, [size_name(s) for s in sizes])
            ax.set_ylim(bottom=0)
            ax.set_title(f"{digest}, ours built by {short(run.compiler)}")
            ax.set_xlabel("message size (one digest of the whole buffer)")
            ax.set_ylabel("MB/s (best repetition)")
            ax.grid(True, alpha=0.3)
            ax.legend(fontsize=7, loc="lower right")
    cpus = sorted({run.cpu for run in runs})
    clocks = ", ".join(f"{run.clock} in the {short(run.compiler)} run" for run in runs if run.clock)
    fig.suptitle("Digest throughput, every library in the same run, default Release build, one pinned core\n"
                 + "CPU: " + "; ".join(cpus) + " (/proc/cpuinfo)"
                 + (f"\nclock by a chain of dependent adds: {clocks}" if clocks else ""))
    fig.tight_layout()
    # No date or version in the file, so the same results give the same bytes.
    fig.savefig(path, dpi=100, metadata={"Software": None})
    print(f"chart: {path}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="+", help="JSON from digest_bench, one per compiler")
    parser.add_argument("--chart", help="write the chart to this PNG file")
    args = parser.parse_args()
    runs = [Run(p) for p in args.results]
    print(table(runs))
    if args.chart:
        chart(runs, args.chart)


if __name__ == "__main__":
    main()
