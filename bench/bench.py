#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Whole-cycle benchmark of the setup loader, side by side with its peers and limits.

Run by hand (never by CI), after scripts/test.sh or the three builds, with the
peers installed (scripts/setup.sh --bench):

    bench/bench.py [--runs 5] [--payloads typical,big,small] [--no-wine] [--loaders-only]

For each payload (deterministic data) it packs a setup with setup-pack and times the
whole cycle: start, unpack into a fresh temporary folder, run a setup program, wait,
delete everything; under Wine the x64 loader and the PE32 in turns. Peers: makeself (gzip, checks off), 7-Zip's SFX for Linux (LZMA2),
tar with gzip. Limits: zlib inflating the same data in memory (a buffer per file, and
streamed through a fixed buffer; the faster counts) and `cat` of the stored bytes.
The native build's loader (glibc, shared libraries) and the static linux-x64 loader
beside it are run in turns; the static linux-arm64 one under qemu-aarch64-static is
timed for the record. --loaders-only leaves out the peers and Wine.
Prints one markdown table and keeps it in bench/results/.
"""
import argparse
import datetime
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "build", "native", "bin")
WIN64 = os.path.join(ROOT, "build", "win64", "bin")
WIN32 = os.path.join(ROOT, "build", "win32", "bin")
SFX = "/usr/lib/p7zip/7zCon.sfx"
QEMU_ARM64 = "/usr/bin/qemu-aarch64-static"

MB = 1024 * 1024


# ---------------------------------------------------------------- payloads

def text_block(rng, size):
    words = [b"setup", b"loader", b"archive", b"window", b"entry", b"stream", b"install",
             b"program", b"folder", b"version", b"library", b"resource", b"config"]
    out = bytearray()
    while len(out) < size:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(4, 12)))
        out += line + b" %d\n" % rng.randint(0, 1 << 20)
    return bytes(out[:size])


def file_data(rng, size, compressible):
    if compressible:
        return text_block(rng, size)
    return rng.randbytes(size)


def make_payload(kind, folder):
    """Writes the payload's files into folder; returns their names (program first)."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(kind)
    names = []
    if kind == "typical":
        # ~100 files, ~200 MB, about 61 % of its size after zlib -9.
        sizes = [int(2 * MB * (0.1 + 1.9 * rng.random())) for _ in range(99)]
        for i, size in enumerate(sizes):
            name = "file%03d.%s" % (i, "bin" if i % 2 == 0 else "txt")
            with open(os.path.join(folder, name), "wb") as f:
                f.write(file_data(rng, size, i % 2 == 1))
            names.append(name)
    elif kind == "big":
        # One 1 GB file, mixed in 1 MB blocks.
        with open(os.path.join(folder, "big.bin"), "wb") as f:
            for i in range(1024):
                f.write(file_data(rng, MB, i % 2 == 1))
        names.append("big.bin")
    elif kind == "small":
        for i in range(99):
            name = "small%03d.txt" % i
            with open(os.path.join(folder, name), "wb") as f:
                f.write(text_block(rng, 4096))
            names.append(name)
    return names


def write_program(folder, windows, win_bin=WIN64):
    if windows:
        src = os.path.join(win_bin, "bench-noop.exe")
        shutil.copy(src, os.path.join(folder, "setup.exe"))
        return "setup.exe"
    path = os.path.join(folder, "setup.sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(path, 0o755)
    return "setup.sh"


# ---------------------------------------------------------------- measuring

def run_timed(cmd, env=None, cwd=None):
    """Runs cmd; returns (seconds, peak resident MB of its largest process).

    The peak comes from GNU time, a small process: a child forked straight from this
    (large) Python process would carry Python's own peak across its exec."""
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "bench-time.%d" % os.getpid())
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M"] + cmd, env=env, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    with open(report) as f:
        lines = [line for line in f.read().split() if line.isdigit()]
    os.unlink(report)
    if proc.returncode != 0:
        raise RuntimeError("%s exited with %d" % (cmd, proc.returncode))
    return elapsed, int(lines[-1]) / 1024.0


def median_run(runs, cmd, env=None, before=None, after=None, cwd=None):
    times, peaks = [], []
    for _ in range(runs):
        if before:
            before()
        t, peak = run_timed(cmd, env=env, cwd=cwd)
        if after:
            after()
        times.append(t)
        peaks.append(peak)
    return statistics.median(times), max(peaks)


def interleaved_runs(runs, cmds, env):
    """Runs each command once per round, `runs` rounds, so that a slow spell of the
    machine falls on all of them alike. Returns [(median seconds, peak MB)] in the
    order of cmds."""
    results = [[] for _ in cmds]
    for _ in range(runs):
        for i, cmd in enumerate(cmds):
            results[i].append(run_timed(cmd, env=env))
    return [(statistics.median(t for t, _ in r), max(p for _, p in r)) for r in results]


def zlimit_runs(setup, runs):
    """[(whole, streamed)] seconds of each of `runs` runs of the zlib limits."""
    out = subprocess.run([os.path.join(NATIVE, "zlimit"), "inflate", setup, str(runs)], check=True,
                         capture_output=True, text=True).stdout
    return [tuple(float(v) for v in line.split()[1:]) for line in out.splitlines() if line.startswith("run ")]


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def sh(script):
    return ["/bin/sh", "-c", script]


# ---------------------------------------------------------------- the bench

def bench_payload(kind, work, runs, wine, peers=True):
    rows = []
    payload = os.path.join(work, kind, "payload")
    if not os.path.isdir(payload):
        make_payload(kind, payload)
    files = sorted(os.listdir(payload))
    files = [f for f in files if f not in ("setup.sh", "setup.exe")]
    program = write_program(payload, windows=False)
    total = sum(os.path.getsize(os.path.join(payload, f)) for f in files)
    z = sum(len(zlib.compress(open(os.path.join(payload, f), "rb").read(), 9)) for f in files)
    print("%s: %d files, %.1f MB, %.0f %% after zlib -9" % (kind, len(files), total / MB, 100.0 * z / total),
          file=sys.stderr)

    out = os.path.join(work, kind)
    tmp = os.path.join(out, "tmp")
    env = dict(os.environ, TMPDIR=tmp)
    pack = os.path.join(NATIVE, "setup-pack")
    setup = os.path.join(out, "setup-linux")
    subprocess.run([pack, "create", "-o", setup, "--stub", os.path.join(NATIVE, "setup-loader"),
                    "--run", program] + [os.path.join(payload, f) for f in [program] + files],
                   check=True, stdout=subprocess.DEVNULL)
    # The same archive behind the static loaders (the native build keeps them beside its packer).
    statics = {}
    for target in ("linux-x64", "linux-arm64"):
        stub = os.path.join(NATIVE, "setup-loader-" + target)
        if os.path.exists(stub):
            statics[target] = os.path.join(out, "setup-" + target)
            subprocess.run([pack, "create", "-o", statics[target], "--stub", stub, "--run", program] +
                           [os.path.join(payload, f) for f in [program] + files], check=True, stdout=subprocess.DEVNULL)

    def check_clean():
        left = os.listdir(tmp)
        if left:
            raise RuntimeError("left behind in %s: %s" % (tmp, left))

    # The limits are measured right before and right after the loader's runs (the
    # ratio is what counts), each time in one process, as many runs as the loader's.
    fresh(tmp)
    limits = zlimit_runs(setup, runs)
    if "linux-x64" in statics:
        (t, peak), (ts, peaks) = interleaved_runs(runs, [[setup], [statics["linux-x64"]]], env)
        check_clean()
        ours_rows = [(kind, "**setup-loader (Linux, native build: glibc, shared)**", t, peak, os.path.getsize(setup)),
                     (kind, "**setup-loader linux-x64 (static, musl)**", ts, peaks,
                      os.path.getsize(statics["linux-x64"]))]
    else:
        t, peak = median_run(runs, [setup], env=env, after=check_clean)
        ours_rows = [(kind, "**setup-loader (Linux)**", t, peak, os.path.getsize(setup))]
    limits += zlimit_runs(setup, runs)
    whole = statistics.median(w for w, _ in limits)
    streamed = statistics.median(st for _, st in limits)
    limit = min(whole, streamed)
    rows.append((kind, "limit: zlib in memory, buffer per file", whole, None, None))
    rows.append((kind, "limit: zlib streamed, fixed buffer", streamed, None, None))
    t, _ = median_run(runs, sh("cat '%s' > /dev/null" % setup))
    rows.append((kind, "cat of the setup file", t, None, None))

    fresh(tmp)
    d = os.path.join(tmp, "x")
    t, _ = median_run(runs, sh("cp -r '%s' '%s' && rm -rf '%s'" % (payload, d, d)))
    rows.append((kind, "cp -r + rm -rf of the files", t, None, None))

    rows += ours_rows
    if "linux-arm64" in statics and os.path.exists(QEMU_ARM64):
        t, peak = median_run(runs, [QEMU_ARM64, statics["linux-arm64"]], env=env, after=check_clean)
        rows.append((kind, "setup-loader linux-arm64 under qemu-aarch64-static (for the record)", t, peak,
                     os.path.getsize(statics["linux-arm64"])))
    if not peers:
        return rows, limit

    # makeself: gzip, checks off; it unpacks into $TMPDIR, runs, removes.
    if shutil.which("makeself"):
        mk = os.path.join(out, "makeself.run")
        if not os.path.exists(mk):
            subprocess.run(["makeself", "--gzip", "--nomd5", "--nocrc", "--nox11", "--quiet", payload, mk,
                            "bench", "./" + program], check=True, stdout=subprocess.DEVNULL)
        t, peak = median_run(runs, [mk, "--nox11", "--noprogress", "--quiet"], env=env, after=check_clean)
        rows.append((kind, "makeself (gzip, checks off)", t, peak, os.path.getsize(mk)))

    # 7-Zip SFX (LZMA2): unpack into a fresh folder, run, remove.
    if os.path.exists(SFX) and shutil.which("7z"):
        sfx = os.path.join(out, "7z.sfx")
        if not os.path.exists(sfx):
            subprocess.run(["7z", "a", "-bd", "-sfx" + SFX, "-m0=lzma2", sfx, "."], cwd=payload, check=True,
                           stdout=subprocess.DEVNULL)
        os.chmod(sfx, 0o755)
        d = os.path.join(tmp, "x")
        t, peak = median_run(runs, sh("mkdir '%s' && '%s' -o'%s' -y >/dev/null && '%s/%s' && rm -rf '%s'"
                                      % (d, sfx, d, d, program, d)), after=check_clean)
        rows.append((kind, "7-Zip SFX (LZMA2)", t, peak, os.path.getsize(sfx)))

    # tar with gzip.
    tgz = os.path.join(out, "payload.tar.gz")
    if not os.path.exists(tgz):
        subprocess.run(["tar", "-czf", tgz, "-C", payload, "."], check=True)
    d = os.path.join(tmp, "x")
    t, peak = median_run(runs, sh("mkdir '%s' && tar -xzf '%s' -C '%s' && '%s/%s' && rm -rf '%s'"
                                  % (d, tgz, d, d, program, d)), after=check_clean)
    rows.append((kind, "tar -xzf", t, peak, os.path.getsize(tgz)))

    if wine:
        rows += bench_wine(kind, work, runs, payload, files)
    return rows, limit


def bench_wine(kind, work, runs, payload, files):
    """Both Windows loaders under Wine, in turns in one session: the x64 one and the
    PE32 (in the same 64-bit prefix, as 64-bit Windows runs it), each with a
    32-bit or 64-bit program of its own build. Where this machine runs no 32-bit
    programs the PE32's row says so."""
    run = os.path.join(ROOT, "tests", "wine", "run.sh")
    out = os.path.join(work, kind)
    pack = os.path.join(NATIVE, "setup-pack")
    env = dict(os.environ, SETUP_WINE_HOME=os.path.join(work, "wine"))
    targets, rows = [], []
    for target, arch, win_bin in (("win64", "x64", WIN64), ("win32", "x86", WIN32)):
        check = subprocess.run([os.path.join(ROOT, "tests", "wine", "for-target.sh"), target, "true"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if check.returncode != 0:
            rows.append((kind, "setup-loader.exe (%s, Wine): not run: %s" % (
                arch, check.stderr.strip().replace("skipped: ", "")), None, 0, 0))
            continue
        winpay = os.path.join(out, "payload-" + target)
        os.makedirs(winpay, exist_ok=True)
        program = write_program(winpay, windows=True, win_bin=win_bin)
        stub = os.path.join(win_bin, "setup-loader.exe")
        setup = os.path.join(out, "setup-%s.exe" % target)
        subprocess.run([pack, "create", "-o", setup, "--stub", stub, "--run", program,
                        os.path.join(winpay, program)] + [os.path.join(payload, f) for f in files],
                       check=True, stdout=subprocess.DEVNULL)
        # Wine's own start-up: the same setup program alone in a setup.
        base = os.path.join(out, "setup-%s-empty.exe" % target)
        subprocess.run([pack, "create", "-o", base, "--stub", stub, "--run", program,
                        os.path.join(winpay, program)], check=True, stdout=subprocess.DEVNULL)
        targets.append((arch, base, setup))
    if not targets:
        return rows
    subprocess.run([os.path.join(ROOT, "tests", "wine", "session.sh"), "start"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    try:
        cmds = []
        for _, base, setup in targets:
            # Wine's first start of a new program can stall for seconds: warm each.
            run_timed([run, base], env=env)
            run_timed([run, setup], env=env)
            cmds += [[run, base], [run, setup]]
        timed = interleaved_runs(runs, cmds, env)
    finally:
        subprocess.run([os.path.join(ROOT, "tests", "wine", "session.sh"), "stop"], env=env,
                       stdout=subprocess.DEVNULL)
    for i, (arch, base, setup) in enumerate(targets):
        (t0, peak0), (t, peak) = timed[2 * i], timed[2 * i + 1]
        rows += [(kind, "Wine start-up, %s (setup with the program only)" % arch, t0, peak0, os.path.getsize(base)),
                 (kind, "**setup-loader.exe (%s, Wine), net**" % arch, t - t0, peak, os.path.getsize(setup))]
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--payloads", default="typical,big,small")
    ap.add_argument("--work", default=os.path.join(ROOT, "bench", "work"))
    ap.add_argument("--no-wine", action="store_true")
    ap.add_argument("--loaders-only", action="store_true", help="only the loaders and the limits")
    args = ap.parse_args()
    args.work = os.path.abspath(args.work)
    wine = not args.no_wine and not args.loaders_only and os.path.exists(os.path.join(WIN64, "setup-loader.exe"))
    missing = [what for what, there in (("makeself", shutil.which("makeself")),
                                        ("7-Zip SFX", os.path.exists(SFX) and shutil.which("7z")),
                                        ("GNU time", os.path.exists("/usr/bin/time")))
               if not there]
    if missing:
        print("bench: missing %s; install with scripts/setup.sh --bench" % ", ".join(missing), file=sys.stderr)
        if "GNU time" in missing:
            sys.exit(2)

    lines = ["| payload | what | median s | x limit | peak MB | file MB |", "|---|---|---:|---:|---:|---:|"]
    for kind in args.payloads.split(","):
        rows, limit = bench_payload(kind, args.work, args.runs, wine, peers=not args.loaders_only)
        for payload, what, t, peak, size in rows:
            if t is None:  # not measured here; `what` says why
                lines.append("| %s | %s | - | - | | |" % (payload, what))
                continue
            ratio = "%.2f" % (t / limit) if limit > 0 else "-"
            lines.append("| %s | %s | %.3f | %s | %s | %s |" % (
                payload, what, t, ratio, "%.1f" % peak if peak else "", "%.1f" % (size / MB) if size else ""))

    stubs = []
    for label, path in (("win32 setup-loader.exe", os.path.join(WIN32, "setup-loader.exe")),
                        ("win64 setup-loader.exe", os.path.join(WIN64, "setup-loader.exe")),
                        ("Linux setup-loader (native build)", os.path.join(NATIVE, "setup-loader")),
                        ("linux-x64 setup-loader (static)", os.path.join(NATIVE, "setup-loader-linux-x64")),
                        ("linux-arm64 setup-loader (static)", os.path.join(NATIVE, "setup-loader-linux-arm64"))):
        if os.path.exists(path):
            stubs.append("| %s | %d bytes (%.1f KiB) |" % (label, os.path.getsize(path), os.path.getsize(path) / 1024))
    first = args.payloads.split(",")[0]
    opened = subprocess.run([os.path.join(NATIVE, "zlimit"), "open", os.path.join(args.work, first, "setup-linux")],
                            capture_output=True, text=True).stdout.strip()

    report = "\n".join(
        ["# Whole-cycle benchmark, %s" % datetime.date.today().isoformat(), "",
         "Median of %d runs; x limit is the time over the faster zlib limit of the same payload, which "
         "is measured right before and after the Linux loader's runs. Wine, net: the setup's median less the median of "
         "a setup holding only the program, the two run in turns." % args.runs,
         "Machine: %s, %d cores." % (os.uname().machine, os.cpu_count()), ""] + lines +
        ["", "| stub | size |", "|---|---|"] + stubs +
        ["", "OpenArchive on the %s setup: %s" % (first, opened.replace("open_ms ", "") + " ms (median of 200)"), ""])
    print(report)
    os.makedirs(os.path.join(ROOT, "bench", "results"), exist_ok=True)
    name = "loaders.md" if args.loaders_only else "latest.md"
    with open(os.path.join(ROOT, "bench", "results", name), "w") as f:
        f.write(report)


if __name__ == "__main__":
    main()
