#!/usr/bin/env python3
"""The benchmark: the add-on against an independent floor program.

    bench/run.sh BUILD_DIR [--pairs N] [--cases NAME,...] [--tmpfs-dir DIR] [--disk-dir DIR]

The floor (bench/floor.c, the C library alone, no code of the project) does
the file work a run must do, each piece once and in the plainest way:
  - it reads every input file of the load sequence that the game has
    (settings, the game-wide files, the host configuration, the turn stamps,
    every per-turn file), each once and whole: open, fstat, malloc, one
    read, close;
  - it replaces every per-turn file the save sequence writes back with the
    durability the run gives it: the bytes it read go to a temporary file,
    which is synced and renamed over the old file;
  - it writes the message pair, the log and the console text once each, with
    the sizes a reference run of the add-on wrote.

For every case the game is written once on a tmpfs and once on the disk; each
timed run starts from a fresh game directory whose files are copies of the
pristine game (the add-on refuses to replace a file with a second hard link,
so the copies are real; the pristine files are checked after every run),
after a sync. Then:
  - wall time of the whole process, the two programs alternating (and which
    goes first), one warm-up pair and then at least 21 pairs (more where
    pairs are quick, see PAIRS_SECONDS), on the tmpfs and on the disk; the
    ratio is the median of the per-pair ratios;
  - instructions of both under valgrind's callgrind (one run each);
  - peak resident memory of both (GNU time, the largest of three runs, of
    one where the game is larger than 128 MiB);
  - system calls of both, every call exit_group included (a full strace of
    one run each). The add-on's trace
    also tells which files it read and replaced, and the benchmark checks
    that every file it writes back is synced before it is renamed into
    place, or the floor would be held to more than the run.

Cases: "maximal" (quillmore-sample --max: 500 planets all owned, 999 ships,
10000 minefields, 100 wormholes, 4 MiB of extra auxiliary blocks), the same
game with 64 MiB and 256 MiB more auxiliary blocks of a type nothing reads,
and with a settings file of 100,000 lines. Prints one table and whether each
target holds; the exit status is 1 when one does not, 2 when the benchmark
could not measure.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024

# Timed pairs per case and place: at least the --pairs given, more where
# they are quick (their median then moves less from one benchmark to the
# next): pairs go on until this many seconds have passed, to MAX_PAIRS.
PAIRS_SECONDS = 4.0
MAX_PAIRS = 151

# Targets on the maximal game: ratios to the floor, peak memory in KiB.
TARGETS = {
    "wall_tmpfs": 0.8,
    "wall_disk": 1.0,
    "instructions": 15.0,
    "rss_kib": 2048,
    "syscalls": 2.0,
}

# What a run reads, in the order of the load sequence; each is looked for in
# the game directory (the root directory is the game directory here). The
# binary host configuration is read only without the text one.
INPUTS = [
    "quillmore.src",
    "beamspec.dat", "torpspec.dat", "race.nm", "hullspec.dat", "engspec.dat",
    "truehull.dat", "xyplan.dat", "planet.nm",
    "sconfig.src", "shiplist.txt",
    "nextturn.hst", "lastturn.hst",
    "pdata.hst", "ship.hst", "bdata.hst", "mines.hst", "extmines.hst", "gen.hst",
    "wormhole.txt", "tons.hst", "auxdata.hst", "cloakc.hst", "hullfunc.txt",
]
BINARY_CONFIG = "hconfig.hst"
# What the save sequence writes back, in its order. The tonnage scores are
# offered back too, but a run changes no counter and leaves the file alone.
REPLACED = [
    "pdata.hst", "ship.hst", "bdata.hst", "mines.hst", "extmines.hst",
    "auxdata.hst", "gen.hst", "cloakc.hst", "wormhole.txt",
]
LOG = "quillmore.log"
MESSAGE_TEXTS = "mess.ext"
MESSAGE_POINTERS = "messpnt.ext"

# Uninterpreted auxiliary blocks: a type no module reads, each of the largest
# size a block can have.
AUX_EXTRA_TYPE = 200
AUX_BLOCK_MAX = 65535


class Case:
    def __init__(self, name, aux_more=0, settings_lines=0):
        self.name = name
        self.aux_more = aux_more
        self.settings_lines = settings_lines


CASES = [
    Case("maximal"),
    Case("aux +64 MiB", aux_more=64 * MIB),
    Case("aux +256 MiB", aux_more=256 * MIB),
    Case("settings 100k", settings_lines=100_000),
]


class BenchError(Exception):
    pass


def fail(message):
    raise BenchError(message)


# --- games ----------------------------------------------------------------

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


def append_aux_blocks(path, total):
    """Appends `total` bytes of block data to a version-4 auxiliary data file,
    in blocks of a type nothing reads; the data are a fixed random stream."""
    with open(path, "rb") as stream:
        if stream.read(1) != b"\x04":
            fail("%s is not a version-4 auxiliary data file" % path)
    generator = random.Random(16)
    with open(path, "ab") as stream:
        for start in range(0, total, AUX_BLOCK_MAX):
            size = min(AUX_BLOCK_MAX, total - start)
            stream.write(struct.pack("<HH", AUX_EXTRA_TYPE, size))
            stream.write(generator.randbytes(size))


def make_game(case, build, pristine):
    run_checked([os.path.join(build, "quillmore-sample"), "--max", pristine])
    if case.aux_more:
        append_aux_blocks(os.path.join(pristine, "auxdata.hst"), case.aux_more)
    if case.settings_lines:
        write_settings(os.path.join(pristine, "quillmore.src"), case.settings_lines)
    for name in (LOG, MESSAGE_TEXTS, MESSAGE_POINTERS):
        if os.path.exists(os.path.join(pristine, name)):
            fail("the sample game already has %s" % name)


class Place:
    """One game of a case on one file system: the pristine files and the
    directory a run works in."""

    def __init__(self, root, case):
        self.base = os.path.join(root, case.name.replace(" ", "-").replace("+", ""))
        self.pristine = os.path.join(self.base, "pristine")
        self.game = os.path.join(self.base, "game")
        self.stamps = None

    def remember(self):
        self.stamps = {name: stamp(os.path.join(self.pristine, name))
                       for name in os.listdir(self.pristine)}

    def restore(self):
        """A fresh game directory of copies of the pristine files."""
        if os.path.isdir(self.game):
            for entry in os.scandir(self.game):
                os.unlink(entry.path)
        else:
            os.makedirs(self.game)
        for name in self.stamps:
            shutil.copyfile(os.path.join(self.pristine, name), os.path.join(self.game, name))

    def check(self, who):
        for name, before in self.stamps.items():
            if stamp(os.path.join(self.pristine, name)) != before:
                fail("%s changed %s in place; the benchmark's games share their files" % (who, name))


def stamp(path):
    status = os.stat(path)
    return (status.st_ino, status.st_size, status.st_mtime_ns)


def file_system(path):
    """The type of the file system that holds path, from the mount table."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    with open("/proc/self/mountinfo") as table:
        for line in table:
            fields = line.split()
            point = fields[4].replace("\\040", " ")
            fstype = fields[fields.index("-") + 1]
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) >= len(best):
                best, kind = point, fstype
    return kind


# --- commands ---------------------------------------------------------------

def run_checked(argv, stdout=subprocess.DEVNULL, cwd=None):
    result = subprocess.run(argv, stdout=stdout, stderr=subprocess.PIPE, text=True, cwd=cwd)
    if result.returncode != 0:
        fail("%s ended with status %d:\n%s" % (" ".join(argv), result.returncode, result.stderr))
    return result.stderr


def quillmore_argv(build, game):
    return [os.path.join(build, "quillmore"), "-p", "main", game]


def floor_argv(build, game, inputs, sizes):
    argv = [os.path.join(build, "quillmore-floor")]
    for name in inputs:
        argv += ["--read", os.path.join(game, name)]
    if sizes[MESSAGE_TEXTS]:
        argv += ["--append", "%s:%d" % (os.path.join(game, MESSAGE_TEXTS), sizes[MESSAGE_TEXTS])]
    if sizes[MESSAGE_POINTERS]:
        argv += ["--write", "%s:%d" % (os.path.join(game, MESSAGE_POINTERS), sizes[MESSAGE_POINTERS])]
    for name in REPLACED:
        if name in inputs:
            argv += ["--replace", os.path.join(game, name)]
    argv += ["--write", "%s:%d" % (os.path.join(game, LOG), sizes[LOG])]
    argv += ["--stdout", str(sizes["stdout"])]
    return argv


def spawn_timed(argv):
    """Wall time in seconds of one process, standard output to /dev/null."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        fail("%s ended with status %d" % (" ".join(argv), os.waitstatus_to_exitcode(status)))
    return elapsed


def instructions(argv, scratch):
    out = os.path.join(scratch, "callgrind.out")
    run_checked(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv)
    with open(out) as stream:
        text = stream.read()
    os.remove(out)
    match = re.search(r"^(?:summary|totals):\s*(\d+)", text, re.M)
    if not match:
        fail("no instruction count in the callgrind output")
    return int(match.group(1))


def peak_rss_kib(argv):
    # GNU time forks a copy of itself, far smaller than either program, and
    # reports the largest resident size the child had.
    text = run_checked(["/usr/bin/time", "-f", "peak %M"] + argv)
    match = re.search(r"^peak (\d+)$", text, re.M)
    if not match:
        fail("no peak resident size from /usr/bin/time:\n" + text)
    return int(match.group(1))


SYSCALL = re.compile(r"^\d+\s+([a-z_0-9]+)\((.*)\)\s+=\s+(-?\d+|\?)")
OPEN = re.compile(r'^(?:AT_FDCWD|-?\d+), "([^"]*)", ([A-Z_|]+)')
RENAME = re.compile(r'^(?:(?:AT_FDCWD|-?\d+), )?"([^"]*)", (?:(?:AT_FDCWD|-?\d+), )?"([^"]*)"')


class Trace:
    """What one traced run did: its system calls, the files it read, and the
    files it renamed into place and whether each was synced first."""

    def __init__(self, path, cwd):
        self.calls = 0
        self.read = []
        self.replaced = []
        self.unsynced = []
        fds, synced = {}, set()
        with open(path) as stream:
            for line in stream:
                if " resumed>" in line:
                    continue
                match = SYSCALL.match(line)
                if not match:
                    if re.match(r"^\d+\s+[a-z_0-9]+\(", line):
                        self.calls += 1
                    continue
                self.calls += 1
                name, args, result = match.groups()
                if name in ("open", "openat", "creat") and result not in ("?",) and int(result) >= 0:
                    opened = OPEN.match(args if name == "openat" else "AT_FDCWD, " + args)
                    if not opened:
                        continue
                    file = os.path.normpath(os.path.join(cwd, opened.group(1)))
                    flags = opened.group(2)
                    fds[int(result)] = file
                    writes = "O_WRONLY" in flags or "O_RDWR" in flags or name == "creat"
                    # Reading a synced file again (the save's checksums do)
                    # leaves it synced; only an open for writing may change it.
                    if writes:
                        synced.discard(file)
                    if not writes and file not in self.read:
                        self.read.append(file)
                elif name in ("fsync", "fdatasync") and result == "0":
                    fd = int(args.split(",")[0])
                    if fd in fds:
                        synced.add(fds[fd])
                elif name == "close":
                    fds.pop(int(args), None)
                elif name in ("rename", "renameat", "renameat2") and result == "0":
                    renamed = RENAME.match(args)
                    if not renamed:
                        continue
                    source, target = (os.path.normpath(os.path.join(cwd, p)) for p in renamed.groups())
                    self.replaced.append(target)
                    if source not in synced:
                        self.unsynced.append(target)


def traced(argv, scratch, cwd):
    out = os.path.join(scratch, "strace.out")
    with open(os.path.join(scratch, "stdout"), "wb") as stdout:
        run_checked(["strace", "-f", "-qq", "-o", out] + argv, stdout=stdout, cwd=cwd)
    trace = Trace(out, cwd)
    os.remove(out)
    return trace


# --- measuring --------------------------------------------------------------

def timed_pairs(place, commands, pairs):
    """Median wall times, the median of the per-pair ratios and the number of
    pairs. One warm-up pair comes first; which program goes first
    alternates. Where pairs are quick, pairs are timed until PAIRS_SECONDS
    have passed, at most MAX_PAIRS."""
    times = {"quillmore": [], "floor": []}
    ratios = []
    os.chdir(place.base)
    started = None
    i = 0
    while len(ratios) < pairs or (len(ratios) < MAX_PAIRS and
                                  time.perf_counter() - started < PAIRS_SECONDS):
        order = ("quillmore", "floor") if i % 2 == 0 else ("floor", "quillmore")
        pair = {}
        for which in order:
            place.restore()
            os.sync()
            pair[which] = spawn_timed(commands[which])
            place.check(which)
        if i == 0:
            started = time.perf_counter()
        else:
            for which in pair:
                times[which].append(pair[which])
            ratios.append(pair["quillmore"] / pair["floor"])
        i += 1
    return (statistics.median(times["quillmore"]), statistics.median(times["floor"]),
            statistics.median(ratios), len(ratios))


def measure(case, build, tmpfs_root, disk_root, pairs, rss_runs):
    memory = Place(tmpfs_root, case)
    disk = Place(disk_root, case)
    os.makedirs(memory.base)
    os.makedirs(disk.base)
    make_game(case, build, memory.pristine)
    shutil.copytree(memory.pristine, disk.pristine)
    memory.remember()
    disk.remember()
    names = sorted(memory.stamps)
    input_bytes = sum(os.path.getsize(os.path.join(memory.pristine, n)) for n in names)

    # A reference run under strace: what it wrote, read and replaced.
    quillmore = quillmore_argv(build, memory.game)
    memory.restore()
    fresh = {n: os.stat(os.path.join(memory.game, n)).st_ino for n in names}
    run_trace = traced(quillmore, memory.base, memory.base)
    memory.check("quillmore")
    # A file whose directory entry no longer leads to the file the run found
    # was replaced, whichever calls did it; each must have come in by a
    # rename of a synced file. (A file the run writes back unchanged it
    # leaves in place.)
    replaced = [n for n in names if os.path.exists(os.path.join(memory.game, n)) and
                os.stat(os.path.join(memory.game, n)).st_ino != fresh[n]]
    with open(os.path.join(memory.game, LOG), errors="replace") as stream:
        log = stream.read()
    if "Error" in log:
        fail("the run over the %s game reported an error:\n%s" % (case.name, log))
    aux = os.path.join(memory.game, "auxdata.hst")
    if os.path.getsize(aux) != os.path.getsize(os.path.join(memory.pristine, "auxdata.hst")):
        fail("the run over the %s game did not keep the size of auxdata.hst" % case.name)
    sizes = {name: (os.path.getsize(os.path.join(memory.game, name))
                    if os.path.exists(os.path.join(memory.game, name)) else 0)
             for name in (LOG, MESSAGE_TEXTS, MESSAGE_POINTERS)}
    sizes["stdout"] = os.path.getsize(os.path.join(memory.base, "stdout"))

    inputs = [n for n in INPUTS if n in names]
    if "sconfig.src" not in names and BINARY_CONFIG in names:
        inputs.insert(inputs.index("nextturn.hst"), BINARY_CONFIG)
    floor = floor_argv(build, memory.game, inputs, sizes)
    memory.restore()
    floor_trace = traced(floor, memory.base, memory.base)
    memory.check("the floor")
    for name in REPLACED:
        with open(os.path.join(memory.game, name), "rb") as a, \
                open(os.path.join(memory.pristine, name), "rb") as b:
            if a.read() != b.read():
                fail("the floor changed " + name)

    result = {"case": case, "bytes": input_bytes,
              "work": "reads %d files, replaces %d, writes %s %d B, %s %d B, %s %d B, console %d B" % (
                  len(inputs), sum(1 for n in REPLACED if n in inputs), MESSAGE_TEXTS,
                  sizes[MESSAGE_TEXTS], MESSAGE_POINTERS, sizes[MESSAGE_POINTERS], LOG, sizes[LOG],
                  sizes["stdout"]),
              "sys": (run_trace.calls, floor_trace.calls)}
    renamed = {os.path.basename(p) for p in run_trace.replaced if p not in run_trace.unsynced}
    result["durable"] = all(n in renamed for n in replaced)
    result["notes"] = compare_files(case, memory.game, run_trace, inputs, replaced, renamed)

    commands = {"quillmore": quillmore, "floor": floor}
    result["wall_tmpfs"] = timed_pairs(memory, commands, pairs)
    commands_disk = {"quillmore": quillmore_argv(build, disk.game),
                     "floor": floor_argv(build, disk.game, inputs, sizes)}
    result["wall_disk"] = timed_pairs(disk, commands_disk, pairs)

    os.chdir(memory.base)
    counts = []
    for which in ("quillmore", "floor"):
        memory.restore()
        counts.append(instructions(commands[which], memory.base))
    result["instr"] = tuple(counts)
    peaks = []
    for which in ("quillmore", "floor"):
        peak = 0
        for _ in range(rss_runs):
            memory.restore()
            peak = max(peak, peak_rss_kib(commands[which]))
        peaks.append(peak)
    result["rss"] = tuple(peaks)
    shutil.rmtree(memory.base)
    shutil.rmtree(disk.base)
    return result


def compare_files(case, game, trace, inputs, replaced, renamed):
    """Notes on how the run's own file work differs from the floor's."""
    notes = []
    read = [os.path.basename(p) for p in trace.read if os.path.dirname(p) == game]
    extra = [n for n in read if n not in inputs]
    missing = [n for n in inputs if n not in read]
    if extra:
        notes.append("%s: the run also read %s" % (case.name, ", ".join(extra)))
    if missing:
        notes.append("%s: the run did not read %s" % (case.name, ", ".join(missing)))
    planned = [n for n in REPLACED if n in inputs]
    skipped = [n for n in planned if n not in replaced]
    more = [n for n in replaced if n not in planned]
    if skipped:
        notes.append("%s: the run left %s as it was" % (case.name, ", ".join(skipped)))
    if more:
        notes.append("%s: the run also replaced %s" % (case.name, ", ".join(more)))
    unsynced = [n for n in replaced if n not in renamed]
    if unsynced:
        notes.append("%s: the run put %s in place without a synced rename"
                     % (case.name, ", ".join(unsynced)))
    return notes


# --- report -----------------------------------------------------------------

def report(results, pairs, places):
    print("Quillmore benchmark: quillmore against the C floor, at least %d timed pairs per case and place;"
          % pairs)
    print("tmpfs %s (%s), disk %s (%s), %d processors" % (
        places["tmpfs"][0], places["tmpfs"][1], places["disk"][0], places["disk"][1], os.cpu_count()))
    print()
    header = ("case", "input", "measure", "quillmore", "floor", "ratio")
    rows = []
    for r in results:
        first = [r["case"].name, "%.1f MiB" % (r["bytes"] / MIB)]
        measures = [
            ("wall, tmpfs (%d pairs)" % r["wall_tmpfs"][3], "%.2f ms" % (r["wall_tmpfs"][0] * 1e3), "%.2f ms" % (r["wall_tmpfs"][1] * 1e3),
             "%.2f" % r["wall_tmpfs"][2]),
            ("wall, disk (%d pairs)" % r["wall_disk"][3], "%.2f ms" % (r["wall_disk"][0] * 1e3), "%.2f ms" % (r["wall_disk"][1] * 1e3),
             "%.2f" % r["wall_disk"][2]),
            ("instructions", "{:,}".format(r["instr"][0]), "{:,}".format(r["instr"][1]),
             "%.1f" % (r["instr"][0] / r["instr"][1])),
            ("peak RSS", "%.2f MiB" % (r["rss"][0] / 1024), "%.2f MiB" % (r["rss"][1] / 1024),
             "%.2f" % (r["rss"][0] / r["rss"][1])),
            ("system calls", str(r["sys"][0]), str(r["sys"][1]), "%.2f" % (r["sys"][0] / r["sys"][1])),
        ]
        for i, m in enumerate(measures):
            rows.append(tuple(first if i == 0 else ["", ""]) + m)
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(header)]

    def line(cells):
        return "  ".join(c.ljust(w) if i < 3 else c.rjust(w)
                         for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    print(line(header))
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print(line(row))

    by_name = {r["case"].name: r for r in results}
    checks = []
    if "maximal" in by_name:
        m = by_name["maximal"]
        checks += [
            ("maximal: wall time on tmpfs <= %.1f x the floor" % TARGETS["wall_tmpfs"],
             m["wall_tmpfs"][2], m["wall_tmpfs"][2] <= TARGETS["wall_tmpfs"]),
            ("maximal: wall time on the disk <= %.1f x the floor" % TARGETS["wall_disk"],
             m["wall_disk"][2], m["wall_disk"][2] <= TARGETS["wall_disk"]),
            ("maximal: instructions <= %d x the floor" % TARGETS["instructions"],
             m["instr"][0] / m["instr"][1], m["instr"][0] / m["instr"][1] <= TARGETS["instructions"]),
            ("maximal: peak RSS <= %d MiB" % (TARGETS["rss_kib"] // 1024),
             m["rss"][0] / 1024, m["rss"][0] <= TARGETS["rss_kib"]),
            ("maximal: system calls <= %d x the floor" % TARGETS["syscalls"],
             m["sys"][0] / m["sys"][1], m["sys"][0] / m["sys"][1] <= TARGETS["syscalls"]),
        ]
    if "aux +256 MiB" in by_name:
        a = by_name["aux +256 MiB"]
        checks.append(("aux +256 MiB: peak RSS <= %d MiB" % (TARGETS["rss_kib"] // 1024),
                       a["rss"][0] / 1024, a["rss"][0] <= TARGETS["rss_kib"]))
    for r in results:
        checks.append(("%s: every replaced file synced before its rename" % r["case"].name,
                       None, r["durable"]))
    print()
    failed = False
    for label, value, ok in checks:
        shown = "" if value is None else " (%.2f)" % value
        print("%s  %s%s" % ("pass" if ok else "FAIL", label, shown))
        failed = failed or not ok
    print()
    for r in results:
        print("floor, %s: %s" % (r["case"].name, r["work"]))
    for note in (n for r in results for n in r["notes"]):
        print("note: " + note)
    return 1 if failed else 0


def pick_disk_dir(build):
    for candidate in ("/var/tmp", build):
        if os.access(candidate, os.W_OK) and file_system(candidate) not in ("tmpfs", "ramfs"):
            return candidate
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build directory with quillmore, quillmore-sample and quillmore-floor")
    parser.add_argument("--pairs", type=int, default=21, help="timed pairs per case and place (at least 21)")
    parser.add_argument("--cases", default="", help="comma-separated case names (default: all)")
    parser.add_argument("--tmpfs-dir", default="/dev/shm", help="a directory on a tmpfs (default /dev/shm)")
    parser.add_argument("--disk-dir", default="",
                        help="a directory on the disk (default /var/tmp, else the build directory)")
    args = parser.parse_args()
    try:
        if args.pairs < 21:
            fail("at least 21 pairs are needed")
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
        tmpfs_dir = os.path.abspath(args.tmpfs_dir)
        if file_system(tmpfs_dir) != "tmpfs":
            fail("%s is not on a tmpfs (--tmpfs-dir names one)" % tmpfs_dir)
        disk_dir = os.path.abspath(args.disk_dir) if args.disk_dir else pick_disk_dir(build)
        if disk_dir is None or file_system(disk_dir) in ("tmpfs", "ramfs"):
            fail("no directory on a disk (--disk-dir names one)")
        places = {"tmpfs": (tmpfs_dir, file_system(tmpfs_dir)), "disk": (disk_dir, file_system(disk_dir))}
        tmpfs_root = tempfile.mkdtemp(prefix="quillmore-bench-", dir=tmpfs_dir)
        disk_root = tempfile.mkdtemp(prefix="quillmore-bench-", dir=disk_dir)
        here = os.getcwd()
        try:
            results = []
            for case in cases:
                print("bench: measuring %s ..." % case.name, file=sys.stderr, flush=True)
                rss_runs = 1 if case.aux_more >= 128 * MIB else 3
                results.append(measure(case, build, tmpfs_root, disk_root, args.pairs, rss_runs))
        finally:
            os.chdir(here)
            shutil.rmtree(tmpfs_root, ignore_errors=True)
            shutil.rmtree(disk_root, ignore_errors=True)
    except BenchError as error:
        print("bench: %s" % error, file=sys.stderr)
        return 2
    return report(results, args.pairs, places)


if __name__ == "__main__":
    sys.exit(main())
