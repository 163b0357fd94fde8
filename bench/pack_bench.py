#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Packing benchmark: setup-pack at 1 and N threads beside its peers, per level.

Run by hand (never by CI), after the native build, with the peers installed
(scripts/setup.sh --bench):

    bench/pack_bench.py [--runs 1] [--levels 6,9,1] [--payloads libs,typical,big]
                        [--threads N] [--libs-mb 350] [--big-mb 1024] [--work DIR]
                        [--plan libs:6,big:6] [--makeself-levels 6] [--7z-levels 1,6]

Payloads: `typical`, the whole-cycle benchmark's typical payload (bench/bench.py's
generator: 99 files, 192 MB, half text, half noise); `libs`, real binaries every
Debian machine has: the machine's own shared libraries (/usr/lib/<arch>/*.so*,
links followed, each file once), copied in name order up to --libs-mb MB; `big`,
one file of --big-mb MB (half text, half noise, in 1 MB blocks, as bench.py's),
packed by setup-pack at N threads only, for its peak memory.

For each level, each tool packs the payload: setup-pack create --threads 1 and
--threads N, `tar | gzip`, `tar | pigz -p N`, 7-Zip (7z a, LZMA2, -mx=level, N
threads) and makeself (gzip at the level). setup-pack's levels go to 12 (libdeflate's),
the others' to 9: above 9 they run at 9 (gzip and pigz once, their rows repeated).
Time is wall-clock, the median of --runs; peak memory is the largest process's
resident peak (GNU time); size is the output file. Single-stream zlib is every file
deflated by zlib as one stream at the level (9 at most; stored when that does not
make it smaller), what setup-pack wrote before it compressed in pieces; setup-pack's
entry data is compared with it, and its setup with pigz's output.

Prints a markdown table with the targets checked, and keeps it in
bench/results/packing.md. The machine must be otherwise quiet for the times to mean
anything.
"""
import argparse
import datetime
import filecmp
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the payload generator and the timed runner)

ROOT = bench.ROOT
PACK = os.path.join(bench.NATIVE, "setup-pack")
LOADER = os.path.join(bench.NATIVE, "setup-loader")
MB = 1024 * 1024


def libs_payload(folder, limit_mb):
    """Copies shared libraries into folder, in name order, up to limit_mb MB."""
    os.makedirs(folder, exist_ok=True)
    arch = subprocess.run(["gcc", "-dumpmachine"], capture_output=True, text=True).stdout.strip()
    seen, total = set(), 0
    for path in sorted(glob.glob("/usr/lib/%s/*.so*" % (arch or "x86_64-linux-gnu"))):
        real = os.path.realpath(path)
        if real in seen or not os.path.isfile(real):
            continue
        seen.add(real)
        size = os.path.getsize(real)
        if total + size > limit_mb * 1e6:
            continue
        shutil.copyfile(real, os.path.join(folder, os.path.basename(path)))
        total += size


def big_payload(folder, size_mb):
    """One file of size_mb MB, half text and half noise in 1 MB blocks."""
    os.makedirs(folder, exist_ok=True)
    rng = bench.random.Random("big")
    with open(os.path.join(folder, "big.bin"), "wb") as f:
        for i in range(size_mb):
            f.write(bench.file_data(rng, MB, i % 2 == 1))


def prepare(kind, work, limit_mb, big_mb):
    folder = os.path.join(work, kind if kind != "big" else "big-%d" % big_mb, "payload")
    stamp = os.path.join(os.path.dirname(folder), "ready")
    if not os.path.exists(stamp):
        shutil.rmtree(folder, ignore_errors=True)
        if kind == "libs":
            libs_payload(folder, limit_mb)
        elif kind == "big":
            big_payload(folder, big_mb)
        else:
            bench.make_payload(kind, folder)
        open(stamp, "w").close()
    return folder, sorted(os.listdir(folder))


def single_stream_size(folder, names, level):
    """Bytes of every file as one zlib stream at level (9 at most), stored when not smaller."""
    total = 0
    for name in names:
        c = zlib.compressobj(min(level, 9))
        n = raw = 0
        with open(os.path.join(folder, name), "rb") as f:
            while True:
                piece = f.read(1 << 20)
                if not piece:
                    break
                raw += len(piece)
                n += len(c.compress(piece))
        n += len(c.flush())
        total += n if n < raw else raw
    return total


def entry_data_size(setup):
    listed = json.loads(subprocess.run([PACK, "list", "--json", setup], capture_output=True, check=True,
                                       text=True).stdout)
    return sum(e["stored_size"] for e in listed["entries"])


def run_timed(cmd):
    """(wall seconds, CPU seconds of the process and its children, peak resident MB of
    the largest process), the last two from GNU time."""
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "pack-bench-time.%d" % os.getpid())
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%U %S %M"] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    with open(report) as f:
        user, system, peak = f.read().split()[-3:]
    os.unlink(report)
    if proc.returncode != 0:
        raise RuntimeError("%s exited with %d: %s" % (cmd[:3], proc.returncode, proc.stderr.decode()[-500:]))
    return elapsed, float(user) + float(system), int(peak) / 1024.0


def timed(runs, cmd, out):
    """Median wall and CPU seconds, the largest peak MB and the output's size."""
    results = []
    for _ in range(runs):
        if os.path.exists(out):
            os.unlink(out)
        results.append(run_timed(cmd))
    return (statistics.median(r[0] for r in results), statistics.median(r[1] for r in results),
            max(r[2] for r in results), os.path.getsize(out))


def sh(script):
    return ["/bin/bash", "-o", "pipefail", "-c", script]


PEERS = {}  # (folder, peer level, tool) -> its row: levels above 9 reuse level 9's


def bench_level(folder, names, level, threads, runs, out, makeself=True, seven=True):
    """[(tool, wall s, CPU s, peak MB, bytes, entry bytes or None)] for one level, the
    two setup-pack runs first."""
    rows = []
    peer = min(level, 9)
    files = [os.path.join(folder, n) for n in names]
    for n in sorted({1, threads}):
        setup = os.path.join(out, "setup-t%d" % n)
        r = timed(runs, [PACK, "create", "-o", setup, "--stub", LOADER, "--level", str(level),
                         "--threads", str(n)] + files, setup)
        rows.append(("setup-pack --threads %d" % n,) + r + (entry_data_size(setup),))
    tar = "tar -cf - -C '%s' %s" % (folder, " ".join("'%s'" % n for n in names))
    tgz = os.path.join(out, "payload.tar.gz")
    if shutil.which("pigz"):
        key = (folder, peer, "pigz")
        if key not in PEERS:
            PEERS[key] = timed(runs, sh("%s | pigz -%d -p %d > '%s'" % (tar, peer, threads, tgz)), tgz)
        rows.append(("tar | pigz -%d -p %d" % (peer, threads),) + PEERS[key] + (None,))
    key = (folder, peer, "gzip")
    if key not in PEERS:
        PEERS[key] = timed(runs, sh("%s | gzip -%d > '%s'" % (tar, peer, tgz)), tgz)
    rows.append(("tar | gzip -%d" % peer,) + PEERS[key] + (None,))
    if makeself and level <= 9 and shutil.which("makeself"):
        run = os.path.join(out, "makeself.run")
        r = timed(runs, ["makeself", "--gzip", "--complevel", str(level), "--nomd5", "--nocrc",
                         "--nox11", "--quiet", folder, run, "bench", "true"], run)
        rows.append(("makeself (gzip -%d)" % level,) + r + (None,))
    if seven and level <= 9 and shutil.which("7z"):
        archive = os.path.join(out, "payload.7z")
        r = timed(runs, ["7z", "a", "-bd", "-bso0", "-t7z", "-m0=lzma2", "-mx=%d" % level,
                         "-mmt=%d" % threads, archive] + files, archive)
        rows.append(("7-Zip (LZMA2, -mx=%d, %d threads)" % (level, threads),) + r + (None,))
    return rows


def md(text):
    return text.replace("|", "\\|")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--levels", default="6,9,1")
    ap.add_argument("--payloads", default="libs,typical,big")
    ap.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--libs-mb", type=int, default=350)
    ap.add_argument("--big-mb", type=int, default=1024)
    ap.add_argument("--work", default=os.path.join(ROOT, "bench", "work", "pack"))
    ap.add_argument("--bin", default=bench.NATIVE, help="where setup-pack and setup-loader are")
    ap.add_argument("--plan", help="payload:level pairs in the order to run, e.g. big:6,libs:6,libs:9 "
                                   "(default: every payload at every level)")
    ap.add_argument("--makeself-levels", help="levels at which makeself runs (default: all)")
    ap.add_argument("--7z-levels", dest="seven_levels", help="levels at which 7-Zip runs (default: all)")
    ap.add_argument("--output", default=os.path.join(ROOT, "bench", "results", "packing.md"))
    args = ap.parse_args()
    global PACK, LOADER
    PACK = os.path.join(os.path.abspath(args.bin), "setup-pack")
    # The loader a publisher's Linux setup carries (the static one, as the packer
    # takes it by default) where it is built; else the native build's own.
    LOADER = os.path.join(os.path.abspath(args.bin), "setup-loader-linux-x64")
    if not os.path.exists(LOADER):
        LOADER = os.path.join(os.path.abspath(args.bin), "setup-loader")
    work = os.path.abspath(args.work)
    levels = [int(v) for v in args.levels.split(",")]
    if not os.path.exists(PACK) or not os.path.exists("/usr/bin/time"):
        sys.exit("pack_bench: needs the native build (%s) and GNU time (scripts/setup.sh --bench)" % PACK)
    missing = [tool for tool in ("pigz", "7z", "makeself") if not shutil.which(tool)]
    if missing:
        print("pack_bench: not installed, left out: %s (scripts/setup.sh --bench)" % ", ".join(missing),
              file=sys.stderr)
    load = os.getloadavg()[0]

    table = ["| payload | level | tool | s | CPU s | x setup-pack -t1 | MB | peak MB |",
             "|---|---:|---|---:|---:|---:|---:|---:|"]
    checks = ["| payload | level | -t1 / -t%d, wall | -t%d / pigz -p %d, wall | setup vs pigz, size | "
              "CPU -t%d / -t1 | entry data vs single-stream zlib | -t1 and -t%d same bytes |"
              % ((args.threads,) * 5),
              "|---|---:|---:|---:|---:|---:|---:|---|"]
    big = []

    def write_report():
        report = "\n".join(
            ["# Packing benchmark, %s" % datetime.date.today().isoformat(), "",
             "`bench/pack_bench.py %s`. Machine: %s, %d cores, load average "
             "%.2f at the start, %.2f at the end. Seconds are wall-clock (median of %d); CPU s is user + system "
             "time of all the tool's processes; MB (2^20 bytes) is the output file (setup-pack's includes its %.0f KiB "
             "loader, %s); peak MB is the resident peak of the largest process."
             % (" ".join(sys.argv[1:]), os.uname().machine, os.cpu_count(), load,
                os.getloadavg()[0], args.runs, os.path.getsize(LOADER) / 1024, os.path.basename(LOADER)), ""] +
            table + ["", "Targets:", ""] + checks +
            (["", "One file of %d MB (peak memory):" % args.big_mb, "",
              "| payload | level | tool | s | CPU s | MB | peak MB |",
              "|---|---:|---|---:|---:|---:|---:|"] + big if big else []) + [""])
        os.makedirs(os.path.dirname(args.output), exist_ok=True)
        with open(args.output, "w") as f:
            f.write(report)
        return report

    if args.plan:
        plan = [(p.split(":")[0], int(p.split(":")[1])) for p in args.plan.split(",")]
    else:
        plan = [(kind, level) for kind in args.payloads.split(",") for level in levels]
    makeself_levels = [int(v) for v in (args.makeself_levels or args.levels).split(",")]
    seven_levels = [int(v) for v in (args.seven_levels or args.levels).split(",")]
    for kind, level in plan:
        folder, names = prepare(kind, work, args.libs_mb, args.big_mb)
        out = os.path.join(os.path.dirname(folder), "out")
        os.makedirs(out, exist_ok=True)
        total = sum(os.path.getsize(os.path.join(folder, n)) for n in names)
        label = "%s (%d files, %.0f MB)" % (kind, len(names), total / MB)
        print("%s, level %d" % (label, level), file=sys.stderr)
        if kind == "big":
            # Peak memory with one big file: setup-pack at N threads.
            setup = os.path.join(out, "setup")
            t, cpu, peak, size = timed(args.runs, [PACK, "create", "-o", setup, "--stub", LOADER, "--level",
                                                   str(level), "--threads", str(args.threads)] +
                                       [os.path.join(folder, n) for n in names], setup)
            big.append("| %s | %d | setup-pack --threads %d | %.1f | %.1f | %.1f | %.1f |"
                       % (label, level, args.threads, t, cpu, size / MB, peak))
            print("  %.1f s, %.1f MB peak" % (t, peak), file=sys.stderr)
            shutil.rmtree(out, ignore_errors=True)
            write_report()
            continue
        rows = bench_level(folder, names, level, args.threads, args.runs, out,
                           makeself=level in makeself_levels, seven=level in seven_levels)
        base = rows[0][1]
        for tool, t, cpu, peak, size, _ in rows:
            table.append("| %s | %d | %s | %.2f | %.2f | %.2f | %.1f | %.1f |"
                         % (label, level, md(tool), t, cpu, t / base, size / MB, peak))
            print("  %s: %.2f s, %.2f CPU s, %.1f MB, %.1f MB peak" % (tool, t, cpu, size / MB, peak),
                  file=sys.stderr)
        one, many = rows[0], rows[1] if args.threads > 1 else rows[0]
        pigz = [r for r in rows if r[0].startswith("tar | pigz")]
        single = single_stream_size(folder, names, level)
        same = filecmp.cmp(os.path.join(out, "setup-t1"), os.path.join(out, "setup-t%d" % args.threads),
                           shallow=False)
        checks.append("| %s | %d | %.2f | %s | %s | %.2f | %+.3f %% (%d vs %d bytes) | %s |" % (
            label, level, one[1] / many[1], "%.2f" % (many[1] / pigz[0][1]) if pigz else "-",
            "%+.2f %%" % (100.0 * (many[4] - pigz[0][4]) / pigz[0][4]) if pigz else "-",
            many[2] / one[2], 100.0 * (one[5] - single) / single, one[5], single, "yes" if same else "NO"))
        shutil.rmtree(out, ignore_errors=True)
        write_report()
    print(write_report())


if __name__ == "__main__":
    main()
