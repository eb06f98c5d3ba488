#!/usr/bin/env python3
"""The benchmark: the add-on against its floor over the largest sample game.

    bench/run.sh BUILD_DIR [--pairs N] [--cases NAME,...] [--dir DIR]

For every case a game is written with quillmore-sample, then, each command
over a fresh copy of the game:
  - whole-process wall time of quillmore and of quillmore-floor, alternating
    the two (and which goes first), as the median of the per-pair ratios
    (21 pairs unless --pairs says more; at least 20), after one warm-up pair;
  - instructions of both under valgrind --tool=callgrind;
  - peak resident memory of both (/usr/bin/time -v);
  - system calls of both (strace -c -f).

The comparison is kept fair:
  - The floor (bench/floor.cpp) opens the log as the add-on does, reads every
    file a run reads, each whole through the project's HostStream, and
    replaces every per-turn file a run replaces through the same streams
    (temporary file, sync, rename), in the run's order.
  - The add-on runs with the game's standard settings, SendMessages on: a
    reference run tells the sizes of the messages it queues, and the floor
    appends messages of exactly those sizes the way the message files are
    written (record, then text, each handed to the system before the next).
  - The games lie on a tmpfs (/dev/shm) unless --dir names another place, so
    the disk's sync time does not hide what the programs themselves cost.
Time per byte is the median wall time over the bytes of every file of the
game; it must not grow by more than SCALING_LIMIT from the smaller to the
larger file of a scaling pair (instructions per byte likewise).

Cases: "maximal" (500 planets all owned, 999 ships, 10000 minefields, 100
wormholes, 999 cloak entries, MAX_AUX_EXTRA bytes of extra auxiliary blocks),
the same game with about 5 MB and 50 MB of extra blocks, and with a
settings file of 10,000 and 100,000 lines. Prints one table; the exit
status is 1 when a target or a scaling check fails.
"""

import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# Extra auxiliary data of the maximal game: four blocks of the largest size
# a block can have, far more than other host programs keep there. The file
# is held in memory once (its extra blocks point into it) until it has been
# written back, so these bytes count fully towards peak memory, on top of
# about 2.9 MiB the process takes with the C++ runtime loaded and 0.5 MiB of
# tables; a larger amount would measure the file, not the program, against
# the 4 MiB target. The 5 MB and 50 MB cases show how the cost grows.
MAX_AUX_EXTRA = 256 * 1024

TARGETS = {"wall": 1.5, "instructions": 2.0, "rss_kib": 4096, "syscalls": 2.0}
# Time per byte at the larger size over that at the smaller size.
SCALING_LIMIT = 1.5


class Case:
    def __init__(self, name, aux_extra, settings_lines=0):
        self.name = name
        self.aux_extra = aux_extra
        self.settings_lines = settings_lines


CASES = [
    Case("maximal", MAX_AUX_EXTRA),
    Case("aux 5 MB", 5_000_000),
    Case("aux 50 MB", 50_000_000),
    Case("settings 10k", MAX_AUX_EXTRA, 10_000),
    Case("settings 100k", MAX_AUX_EXTRA, 100_000),
]
SCALING = [("aux 5 MB", "aux 50 MB"), ("settings 10k", "settings 100k")]


def fail(message):
    print("bench: " + message, file=sys.stderr)
    sys.exit(2)


def write_settings(path, lines):
    """A settings file of exactly `lines` lines: another program's section,
    then the add-on's section with its six keys among comment lines."""
    keys = [
        "AdjustNativesTax          = Yes",
        "CheckIfColonistCollectAll = Yes",
        "NativesHappyMinimalLevel  = 30",
        "AdjustColonistTax         = Yes",
        "ColonistHappyMinimalLevel = 30",
        "SendMessages              = Yes",
    ]
    other = (lines - len(keys) - 3) // 2
    comments = lines - len(keys) - 3 - other
    out = ["# Settings of every program of the game (%d lines)" % lines, "% OTHERPROGRAM"]
    out += ["OtherProgramKey%06d = %d ; a value for someone else" % (i, i) for i in range(other)]
    out.append("% QUILLMORE")
    out += keys
    out += ["# note %06d: the add-on skips comment lines in its section" % i for i in range(comments)]
    assert len(out) == lines
    with open(path, "w") as stream:
        stream.write("\n".join(out) + "\n")


def restore(pristine, work):
    if os.path.exists(work):
        shutil.rmtree(work)
    shutil.copytree(pristine, work)


def message_sizes(work):
    """Sizes of the messages a run queued, from its pointer file."""
    path = os.path.join(work, "messpnt.ext")
    if not os.path.exists(path):
        return []
    data = open(path, "rb").read()
    (count,) = struct.unpack_from("<H", data, 0)
    return [struct.unpack_from("<HIH", data, 2 + 8 * i)[2] for i in range(count)]


def spawn_timed(argv):
    """Wall time in seconds and peak resident KiB of one process."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        fail("%s ended with status %d" % (" ".join(argv), os.waitstatus_to_exitcode(status)))
    return elapsed, usage.ru_maxrss


def run_quiet(argv):
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        fail("%s ended with status %d:\n%s" % (" ".join(argv), result.returncode, result.stderr))
    return result.stderr


def instructions(argv, scratch):
    out = os.path.join(scratch, "callgrind.out")
    run_quiet(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv)
    text = open(out).read()
    os.remove(out)
    match = re.search(r"^(?:summary|totals):\s*(\d+)", text, re.M)
    if not match:
        fail("no instruction count in the callgrind output")
    return int(match.group(1))


def peak_rss_kib(argv):
    text = run_quiet(["/usr/bin/time", "-v"] + argv)
    match = re.search(r"Maximum resident set size \(kbytes\):\s*(\d+)", text)
    if not match:
        fail("no peak resident size from /usr/bin/time -v")
    return int(match.group(1))


def syscalls(argv, scratch):
    out = os.path.join(scratch, "strace.out")
    run_quiet(["strace", "-c", "-f", "-o", out] + argv)
    text = open(out).read()
    os.remove(out)
    # The numbers stand right-aligned under their headings.
    lines = text.splitlines()
    heading = next((l for l in lines if re.search(r"\bcalls\b", l)), None)
    total = next((l for l in lines if l.rstrip().endswith(" total")), None)
    if heading is None or total is None:
        fail("no total in the strace summary:\n" + text)
    end = heading.index("calls") + len("calls")
    for match in re.finditer(r"\d+", total):
        if match.end() == end:
            return int(match.group(0))
    fail("no call count in the strace total:\n" + text)


def measure(case, build, root, pairs):
    base = os.path.join(root, case.name.replace(" ", "-"))
    pristine = os.path.join(base, "pristine")
    work = os.path.join(base, "game")
    os.makedirs(base)
    run_quiet([os.path.join(build, "quillmore-sample"), "--max",
               "--aux-extra-bytes", str(case.aux_extra), pristine])
    if case.settings_lines:
        write_settings(os.path.join(pristine, "quillmore.src"), case.settings_lines)
    input_bytes = sum(os.path.getsize(os.path.join(pristine, f)) for f in os.listdir(pristine))

    quillmore = [os.path.join(build, "quillmore"), "-p", "main", work]
    restore(pristine, work)
    run_quiet(quillmore)
    log = open(os.path.join(work, "quillmore.log"), errors="replace").read()
    if "Error" in log:
        fail("the run over the %s game reported an error:\n%s" % (case.name, log))
    sizes = message_sizes(work)
    floor = [os.path.join(build, "quillmore-floor")]
    if sizes:
        floor += ["--message-sizes", ",".join(str(s) for s in sizes)]
    floor.append(work)
    # The floor leaves every replaced file as it was.
    restore(pristine, work)
    run_quiet(floor)
    for name in ("pdata.hst", "ship.hst", "auxdata.hst", "extmines.hst"):
        if open(os.path.join(work, name), "rb").read() != open(os.path.join(pristine, name), "rb").read():
            fail("the floor changed " + name)

    commands = {"quillmore": quillmore, "floor": floor}
    result = {"case": case.name, "bytes": input_bytes, "messages": len(sizes)}
    # One warm-up pair, then the measured pairs, alternating which goes first.
    times = {"quillmore": [], "floor": []}
    ratios = []
    for i in range(pairs + 1):
        order = ("quillmore", "floor") if i % 2 == 0 else ("floor", "quillmore")
        pair = {}
        for which in order:
            restore(pristine, work)
            pair[which] = spawn_timed(commands[which])[0]
        if i == 0:
            continue
        times["quillmore"].append(pair["quillmore"])
        times["floor"].append(pair["floor"])
        ratios.append(pair["quillmore"] / pair["floor"])
    for which in commands:
        result["wall_" + which] = statistics.median(times[which])
    result["wall_ratio"] = statistics.median(ratios)
    for which, argv in commands.items():
        restore(pristine, work)
        result["instr_" + which] = instructions(argv, base)
        restore(pristine, work)
        result["rss_" + which] = peak_rss_kib(argv)
        restore(pristine, work)
        result["sys_" + which] = syscalls(argv, base)
    result["instr_ratio"] = result["instr_quillmore"] / result["instr_floor"]
    result["sys_ratio"] = result["sys_quillmore"] / result["sys_floor"]
    result["ns_per_byte"] = result["wall_quillmore"] * 1e9 / input_bytes
    result["instr_per_byte"] = result["instr_quillmore"] / input_bytes
    shutil.rmtree(base)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build directory with quillmore, quillmore-sample and quillmore-floor")
    parser.add_argument("--pairs", type=int, default=21, help="timed pairs per case (at least 20)")
    parser.add_argument("--cases", default="", help="comma-separated case names (default: all)")
    parser.add_argument("--dir", default="", help="where the games are written (default: a tmpfs when there is one)")
    args = parser.parse_args()
    if args.pairs < 20:
        fail("at least 20 pairs are needed")
    build = os.path.abspath(args.build)
    for program in ("quillmore", "quillmore-sample", "quillmore-floor"):
        if not os.access(os.path.join(build, program), os.X_OK):
            fail("%s/%s is missing: build the project first" % (build, program))
    cases = CASES
    if args.cases:
        wanted = [name.strip() for name in args.cases.split(",")]
        cases = [c for c in CASES if c.name in wanted]
        if len(cases) != len(wanted):
            fail("unknown case in --cases; known: " + ", ".join(c.name for c in CASES))
    parent = args.dir or ("/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    root = tempfile.mkdtemp(prefix="quillmore-bench-", dir=parent)
    try:
        results = []
        for case in cases:
            print("bench: measuring %s ..." % case.name, file=sys.stderr, flush=True)
            results.append(measure(case, build, root, args.pairs))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return report(results, root, args.pairs)


def report(results, root, pairs):
    print("Quillmore benchmark: %d timed pairs per case, games in %s" % (pairs, os.path.dirname(root)))
    header = ("case", "input", "msgs", "wall q", "wall fl", "ratio", "instr q", "instr fl", "ratio",
              "rss q", "rss fl", "sys q", "sys fl", "ratio", "ns/B", "instr/B")
    rows = []
    for r in results:
        rows.append((r["case"], "%.2f MB" % (r["bytes"] / 1e6), str(r["messages"]),
                     "%.2f ms" % (r["wall_quillmore"] * 1e3), "%.2f ms" % (r["wall_floor"] * 1e3),
                     "%.2f" % r["wall_ratio"],
                     "%.2fM" % (r["instr_quillmore"] / 1e6), "%.2fM" % (r["instr_floor"] / 1e6),
                     "%.2f" % r["instr_ratio"],
                     "%d KiB" % r["rss_quillmore"], "%d KiB" % r["rss_floor"],
                     str(r["sys_quillmore"]), str(r["sys_floor"]), "%.2f" % r["sys_ratio"],
                     "%.2f" % r["ns_per_byte"], "%.2f" % r["instr_per_byte"]))
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(header)]
    line = lambda cells: "  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths)))
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print(line(row))

    failed = False
    by_name = {r["case"]: r for r in results}
    checks = []
    if "maximal" in by_name:
        m = by_name["maximal"]
        checks += [
            ("maximal: wall time ratio <= %.1f" % TARGETS["wall"], m["wall_ratio"] <= TARGETS["wall"]),
            ("maximal: instruction ratio <= %.1f" % TARGETS["instructions"],
             m["instr_ratio"] <= TARGETS["instructions"]),
            ("maximal: peak resident memory <= %d KiB" % TARGETS["rss_kib"],
             m["rss_quillmore"] <= TARGETS["rss_kib"]),
            ("maximal: system call ratio <= %.1f" % TARGETS["syscalls"], m["sys_ratio"] <= TARGETS["syscalls"]),
        ]
    for small, large in SCALING:
        if small in by_name and large in by_name:
            s, l = by_name[small], by_name[large]
            for key, label in (("ns_per_byte", "time"), ("instr_per_byte", "instructions")):
                growth = l[key] / s[key]
                checks.append(("%s -> %s: %s per byte x%.2f <= %.1f" % (small, large, label, growth, SCALING_LIMIT),
                               growth <= SCALING_LIMIT))
    print()
    for label, ok in checks:
        print("%s  %s" % ("pass" if ok else "FAIL", label))
        failed = failed or not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
