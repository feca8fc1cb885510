#!/usr/bin/env python3
"""Whole-run benchmark: test_hash against `md5sum FILE; openssl dgst -sm3 FILE`.

Copies the built test_hash and pads each copy with appended bytes to 1 MiB,
64 MiB and 512 MiB (an ELF still runs with trailing bytes). For each copy it
times test_hash from start to its first SM3 line and the md5sum + openssl
pair on the same file, and records each side's peak resident memory. The
files are read once first so both sides start from the page cache. Runs are
interleaved; the table shows medians.

    tools/bench_whole_run.py [--exe build/test_hash] [--runs 5] [--sizes 1,64,512]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


def padded_copy(exe, size, directory):
    path = os.path.join(directory, f"test_hash-{size // MIB}MiB")
    shutil.copyfile(exe, path)
    missing = size - os.path.getsize(path)
    if missing < 0:
        sys.exit(f"{exe} is larger than {size} bytes")
    chunk = bytes((i * 151 + 7) & 0xFF for i in range(MIB))
    with open(path, "ab") as f:
        while missing > 0:
            f.write(chunk[: min(missing, len(chunk))])
            missing -= min(missing, len(chunk))
    os.chmod(path, 0o755)
    return path


# Peak RSS comes from /usr/bin/time: the rusage a parent gets for a child
# started from Python counts the child's copy of the Python process before
# its exec.
def timed(cmd, report):
    return ["/usr/bin/time", "-q", "-f", "%M", "-o", report] + cmd


def peak_kib(report):
    with open(report) as f:
        return int(f.read().split()[-1])


def run_test_hash(path, report):
    """Seconds from start to the first SM3 line, and peak RSS in KiB."""
    start = time.perf_counter()
    proc = subprocess.Popen(timed([path], report), stdout=subprocess.PIPE)
    lines = [proc.stdout.readline() for _ in range(4)]
    elapsed = time.perf_counter() - start
    if not lines[3] or not lines[0].startswith(b"process PID: "):
        sys.exit(f"{path} ended early")
    os.kill(int(lines[0].split()[-1]), signal.SIGKILL)  # the tool, under time
    proc.wait()
    proc.stdout.close()
    return elapsed, peak_kib(report)


def run_pair(path, report):
    """Seconds for md5sum then openssl dgst -sm3, and the larger peak RSS."""
    start = time.perf_counter()
    peak = 0
    for cmd in (["md5sum", path], ["openssl", "dgst", "-sm3", path]):
        if subprocess.run(timed(cmd, report), stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit(f"{' '.join(cmd)} failed")
        peak = max(peak, peak_kib(report))
    return time.perf_counter() - start, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", default="build/test_hash")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1,64,512", help="MiB, comma-separated")
    args = parser.parse_args()

    rows = []
    with tempfile.TemporaryDirectory(prefix="test_hash-bench.") as directory:
        for mib in (int(s) for s in args.sizes.split(",")):
            size = mib * MIB
            path = padded_copy(args.exe, size, directory)
            with open(path, "rb") as f:
                while f.read(MIB):
                    pass
            ours, theirs = [], []
            report = os.path.join(directory, "rss")
            for _ in range(args.runs):
                ours.append(run_test_hash(path, report))
                theirs.append(run_pair(path, report))
            rows.append((mib, ours, theirs))
            os.remove(path)

    print("| image | test_hash to first SM3 line | md5sum + openssl dgst -sm3 | ratio | test_hash peak RSS | pair peak RSS | image + 4 MiB |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for mib, ours, theirs in rows:
        t_ours = statistics.median(t for t, _ in ours)
        t_theirs = statistics.median(t for t, _ in theirs)
        rss_ours = max(r for _, r in ours) / 1024
        rss_theirs = max(r for _, r in theirs) / 1024
        print(f"| {mib} MiB | {t_ours * 1000:.1f} ms | {t_theirs * 1000:.1f} ms | {t_ours / t_theirs:.2f} "
              f"| {rss_ours:.1f} MiB | {rss_theirs:.1f} MiB | {mib + 4} MiB |")


if __name__ == "__main__":
    main()
