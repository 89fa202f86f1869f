#!/usr/bin/env python3
"""Times compressors on the same files in one run and writes the tables.

Each program and setting compresses and decompresses every file `--runs`
times under /usr/bin/time -v, in rounds that run every program once; the
median wall time gives MB/s (10^6 bytes of original data per second), the
largest "Maximum resident set size" of either direction is the peak RSS, and
every decompressed output is compared with the original. Called by bench/run.sh, which prepares the corpus and the peers.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def marbex_threads(marbex):
    """Whether this Marbex build takes a thread count (-t<N>); older builds
    answer "unknown switch." and get no threaded rows."""
    with tempfile.TemporaryDirectory(prefix="marbex-probe-") as d:
        src, dst = os.path.join(d, "probe"), os.path.join(d, "probe.mbx")
        with open(src, "wb") as f:
            f.write(b"probe\n")
        r = subprocess.run([marbex, "-t1", "-s1", src, dst], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return r.returncode == 0


# The threads Marbex takes by default at -s0 and -s1 (one per stage), at
# most the cores this process may use.
MARBEX_STAGES = {0: 5, 1: 5}


def peers(marbex, memory_class, threads, threaded_marbex=False):
    """(name, setting, compress(src, dst) argv, decompress(dst, out) argv or
    ("zpaq", threads), key)

    Marbex runs in every speed mode with its default threads and, where it
    can use several (-s0, -s1), once more with -t1. Every peer runs
    single-threaded, and the ones that can use several cores once more with
    `threads` of them. Archivers that store names are given the bare file
    name and run in its directory, so archive overhead is the same for every
    file."""
    m = f"-m{memory_class}"
    counts = [1] if threads <= 1 else [1, threads]
    cores = len(os.sched_getaffinity(0))
    table = []
    for mode in range(4):
        setting = f"-s{mode} {m}"
        if threaded_marbex and mode in MARBEX_STAGES:
            table.append(("marbex", f"{setting} -t1",
                          lambda s, d, mode=mode: [marbex, f"-s{mode}", m, "-t1", s, d],
                          lambda d, o: [marbex, "-d", d, o], "marbex"))
            setting += f" ({min(MARBEX_STAGES[mode], cores)} threads)"
        table.append(("marbex", setting,
                      lambda s, d, mode=mode: [marbex, f"-s{mode}", m, s, d],
                      lambda d, o: [marbex, "-d", d, o], "marbex"))
    for t in counts:
        table.append(("xz", f"-9 -T{t}", lambda s, d, t=t: ["sh", "-c", f'xz -9 -T{t} -c "$0" > "$1"', s, d],
                      lambda d, o, t=t: ["sh", "-c", f'xz -d -T{t} -c "$0" > "$1"', d, o], "xz"))
    table.append(("bzip2", "-9", lambda s, d: ["sh", "-c", 'bzip2 -9 -c "$0" > "$1"', s, d],
                  lambda d, o: ["sh", "-c", 'bzip2 -d -c "$0" > "$1"', d, o], "bzip2"))
    for t in counts:
        single = ["--single-thread"] if t == 1 else [f"-T{t}"]
        table.append(("zstd", f"-19 {' '.join(single)}",
                      lambda s, d, single=single: ["zstd", "-q", "-f", "-19"] + single + [s, "-o", d],
                      lambda d, o: ["zstd", "-q", "-f", "-d", d, "-o", o], "zstd"))
    table += [
        ("7z", "PPMd -mx=9 -mmt=1", lambda s, d: ["7zz", "a", "-bso0", "-bsp0", "-t7z", "-m0=PPMd", "-mx=9", "-mmt=1", d, s],
         lambda d, o: ["sh", "-c", '7zz e -so "$0" > "$1"', d, o], "7z-ppmd"),
        ("7z", "LZMA2 -mx=9 -mmt=1", lambda s, d: ["7zz", "a", "-bso0", "-bsp0", "-t7z", "-m0=LZMA2", "-mx=9", "-mmt=1", d, s],
         lambda d, o: ["sh", "-c", '7zz e -so "$0" > "$1"', d, o], "7z-lzma2"),
    ]
    for method in (4, 5):
        for t in counts:
            table.append(("zpaq", f"-method {method} -threads {t}",
                          lambda s, d, method=method, t=t: ["zpaq", "a", d, s, "-method", str(method), "-threads", str(t)],
                          ("zpaq", t), "zpaq"))
    return table


def timed(argv, cwd):
    """Runs argv; returns (wall seconds, CPU seconds (user + system), peak RSS in KiB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + argv, cwd=cwd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        if r.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed ({r.returncode}): {r.stderr.decode(errors='replace')[-500:]}")
        rss, cpu = 0, 0.0
        for line in report.read().splitlines():
            if "Maximum resident set size" in line:
                rss = int(line.split(":")[1])
            elif "User time (seconds)" in line or "System time (seconds)" in line:
                cpu += float(line.split(":")[1])
        return seconds, cpu, rss


def measure_round(entry, index, path, work, result):
    """Compresses and decompresses `path` once with one program and setting,
    checks the round trip and adds the times and the peak RSS to `result`."""
    name, setting, compress, decompress, key = entry
    base = os.path.basename(path)
    src = os.path.join(work, base)
    if not os.path.exists(src):
        shutil.copyfile(path, src)  # archivers store the bare name
    suffix = {"zpaq": ".zpaq", "7z-ppmd": ".7z", "7z-lzma2": ".7z"}.get(key, ".packed")
    packed = os.path.join(work, f"{base}.{index}{suffix}")
    restored = os.path.join(work, f"{base}.{index}.restored")
    if os.path.exists(packed):
        os.remove(packed)
    t, cpu, r = timed(compress(base, os.path.basename(packed)), work)
    result["ctimes"].append(t)
    result["ccpu"].append(cpu)
    result["crss"] = max(result["crss"], r)
    result["packed"] = os.path.getsize(packed)
    if isinstance(decompress, tuple):  # zpaq extracts into a directory
        out_dir = os.path.join(work, f"extract{index}")
        shutil.rmtree(out_dir, ignore_errors=True)
        t, cpu, r = timed(["zpaq", "x", os.path.basename(packed), "-to", os.path.basename(out_dir),
                           "-threads", str(decompress[1])], work)
        out = os.path.join(out_dir, base)
    else:
        if os.path.exists(restored):
            os.remove(restored)
        t, cpu, r = timed(decompress(os.path.basename(packed), os.path.basename(restored)), work)
        out = restored
    result["dtimes"].append(t)
    result["dcpu"].append(cpu)
    result["drss"] = max(result["drss"], r)
    if not filecmp.cmp(out, path, shallow=False):
        raise RuntimeError(f"{name} {setting}: round trip of {base} differs")


def measure(entries, path, runs, work):
    """Rows for one file. The runs are interleaved: every round runs each
    program once in each direction, so a slow spell on a shared machine falls
    on all of them alike instead of on one program's runs."""
    results = [{"ctimes": [], "dtimes": [], "ccpu": [], "dcpu": [], "crss": 0, "drss": 0, "packed": 0}
               for _ in entries]
    for round_ in range(runs):
        for index, e in enumerate(entries):
            print(f"  {os.path.basename(path)}: run {round_ + 1}/{runs}: {e[0]} {e[1]} ...", file=sys.stderr, flush=True)
            measure_round(e, index, path, work, results[index])
    rows = []
    size = os.path.getsize(path)
    for (name, setting, _, _, _), res in zip(entries, results):
        ctime, dtime = statistics.median(res["ctimes"]), statistics.median(res["dtimes"])
        rows.append({
            "program": name, "setting": setting, "file": os.path.basename(path), "bytes": size,
            "packed": res["packed"], "bpb": 8.0 * res["packed"] / size,
            "cspeed": size / 1e6 / ctime, "dspeed": size / 1e6 / dtime,
            "ctime": ctime, "dtime": dtime,
            "ccpu": statistics.median(res["ccpu"]), "dcpu": statistics.median(res["dcpu"]),
            "crss": res["crss"] / 1024.0, "drss": res["drss"] / 1024.0,
        })
    return rows


def table(rows, path):
    lines = [f"### {os.path.basename(path)} ({os.path.getsize(path)} bytes)", "",
             "| program | setting | bits/byte | compress MB/s | decompress MB/s | compress CPU s | "
             "decompress CPU s | compress peak RSS MiB | decompress peak RSS MiB |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        lines.append(f"| {r['program']} | {r['setting']} | {r['bpb']:.3f} | {r['cspeed']:.3f} | "
                     f"{r['dspeed']:.3f} | {r['ccpu']:.2f} | {r['dcpu']:.2f} | {r['crss']:.1f} | {r['drss']:.1f} |")
    return "\n".join(lines) + "\n"


def chart(rows, path, out_dir):
    """PNG: bits per byte against compression speed (log scale), one point per setting."""
    if not shutil.which("gnuplot"):
        return None
    stem = os.path.basename(path).replace(".", "_")
    data = os.path.join(out_dir, f"chart-{stem}.dat")
    png = os.path.join(out_dir, f"chart-{stem}.png")
    with open(data, "w") as f:
        for r in rows:
            words = r["setting"].split()
            short = words[0] if r["program"] != "zpaq" else " ".join(words[:2])
            label = f"{r['program']} {short}"
            f.write(f"{r['cspeed']:.6f} {r['bpb']:.6f} \"{label}\" {1 if r['program'] == 'marbex' else 0}\n")
    script = f"""
set terminal pngcairo size 900,600 font ",10"
set output "{png}"
set title "{os.path.basename(path)}: bits per byte against compression speed"
set xlabel "compression speed, MB/s (log scale)"
set ylabel "bits per byte (lower is better)"
set logscale x
set grid
set offsets graph 0.05, graph 0.25, graph 0.08, graph 0.08
unset key
plot "{data}" using 1:2:(($4)==1?1:2) with points pt 7 ps 1.5 lc variable, \\
     "{data}" using 1:2:3 with labels offset char 1,0.6 left font ",9"
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    return png


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--marbex", required=True)
    ap.add_argument("--class", dest="memory_class", type=int, default=0)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--threads", type=int, default=min(MARBEX_STAGES[0], len(os.sched_getaffinity(0))),
                    help="thread count of the peers' threaded settings (default: the threads Marbex's -s0 "
                         "takes, at most the cores this process may use)")
    ap.add_argument("--programs", default="marbex,xz,bzip2,zstd,7z-ppmd,7z-lzma2,zpaq")
    ap.add_argument("--out", required=True)
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    wanted = set(a.programs.split(","))
    marbex = os.path.abspath(a.marbex)
    threaded = "marbex" in wanted and marbex_threads(marbex)
    entries = [e for e in peers(marbex, a.memory_class, a.threads, threaded) if e[4] in wanted]
    unknown = wanted - {e[4] for e in peers("", 0, 1)}
    if unknown:
        sys.exit(f"unknown programs: {','.join(sorted(unknown))}")

    cores = len(os.sched_getaffinity(0))
    report = [f"runs per direction: {a.runs} (median shown); MB = 10^6 bytes of original data; CPU s: user + "
              f"system time; the peers' threaded settings use {a.threads} threads, Marbex its default (shown), "
              f"on a machine where this process may use {cores} cores"
              f"{'' if threaded else ' (this Marbex build has no thread switch)'}\n"]
    tsv = ["file\tbytes\tprogram\tsetting\tpacked\tbpb\tcompress_MBps\tdecompress_MBps\tcompress_s\tdecompress_s"
           "\tcompress_cpu_s\tdecompress_cpu_s\tcompress_rss_MiB\tdecompress_rss_MiB"]
    for path in a.files:
        with tempfile.TemporaryDirectory(prefix="marbex-bench-") as work:
            rows = measure(entries, os.path.abspath(path), a.runs, work)
        t = table(rows, path)
        print(t, flush=True)
        report.append(t)
        png = chart(rows, path, a.out)
        if png:
            report.append(f"![{os.path.basename(path)}]({os.path.basename(png)})\n")
        for r in rows:
            tsv.append("\t".join(str(r[k]) for k in ("file", "bytes", "program", "setting", "packed", "bpb", "cspeed",
                                                      "dspeed", "ctime", "dtime", "ccpu", "dcpu", "crss", "drss")))
    with open(os.path.join(a.out, "results.md"), "w") as f:
        f.write("\n".join(report))
    with open(os.path.join(a.out, "results.tsv"), "w") as f:
        f.write("\n".join(tsv) + "\n")


if __name__ == "__main__":
    main()
