#!/usr/bin/env python3
"""The benchmark: the add-on against a fair floor program, side by side.

    bench/run.sh BUILD_DIR [--pairs N] [--cases NAME,...] [--tmpfs-dir DIR] [--disk-dir DIR]

The fair floor (`quillmore-floor fair`, bench/floor.c: the C library alone,
no code of the project) does the least file work that keeps the promise of
a run, and nothing else. What it works on is learned from a reference run of
the add-on over the same game, under strace: which files the run read, which
it replaced (the directory entry leads to another file afterwards), which it
created, and by how much the message pair, the log and the console grew.
Given that, the floor:
  1. reads every input the run read, in the run's order: open, reads into one
     buffer until a read returns 0 (the end, as the system reports it: the
     run's reads are complete in the same sense), close; only for a file the
     run changed an fstat too, for the mode its replacement keeps. Where the
     run read only part of a file (it skips the data of auxiliary blocks
     nothing reads, reading each block's header), the floor reads the same
     byte ranges, each once, one positioned read per range, and looks for
     the end where the run did; equally long ranges at equal steps are told
     to it as one ("OFF+LEN*N/STEP"), so telling costs it little. Each name
     the run looked for in vain (an optional file, an upper-case spelling)
     the floor looks for too: one open that fails, or, for more than five
     names in one directory, one listing of it (five calls answer them all);
  2. writes the temporary file of each file the run changed (its new size,
     from the bytes it read) and of each file the run created, each synced;
  3. appends what each file of the message pair grew by, each synced;
  4. renames the temporary files over their files;
  5. syncs the game directory;
  6. writes the pair's count (the two bytes at the head of "messpnt.ext")
     and syncs it;
  7. appends what the log grew by (the run does not sync its log either);
  8. writes the console text, once.
On the benchmark's games, where the run changes only "pdata.hst" and creates
the pair, that is five syncs.

Why that is the least file work with the same promise: a run must read each
input it reads (its results depend on them, and a damaged one must stop the
load), and reading to the reported end takes two reads with one open and one
close; bytes the run can do without (it leaves the file in place) the floor
does without too, but a byte the run read the floor reads, once; a file
whose contents change must get them all or nothing, which a write in place
cannot give, so its new contents go to a temporary file that is synced
before the rename (or a power cut could leave the new name with bytes that
never reached the disk); a file that does not change needs no write at all,
as the run leaves it in place; the reports go behind the pair's old end,
never rewriting what is there, and must be durable before the count that
makes them visible; the renames must be durable (the directory synced)
before the count, or a power cut could leave counted reports of a change
that did not land; the count is the commit, written and synced last; the log
and the console need no sync. Left out are the checks and decoding, the game
lock, the commit record that lets the next run undo a stopped save (the
targets on the disk leave room for its syncs), and every second read of a
file. Written bytes are zeros (the pair, the log, the console, created
files) or the bytes read (changed files): the same sizes in the same places
is what the file work costs.

The old floor (`quillmore-floor replace-all`, a second line in the table)
replaces every per-turn file the save sequence may write (read whole with
fstat and one read, a temporary file, fsync, rename) and writes the pair, the
log and the console once each. It was the floor before a run left unchanged
files in place; it is shown for comparison, the targets are judged against
the fair floor.

The floor is built as the programs are (fully static in a release build;
the benchmark stops when quillmore and quillmore-floor are linked
differently), so the start-up of a C program, which the run pays as well, is
the same on both sides and what the run costs beyond the floor is its own
work.

The benchmark checks its own fairness, and stops with status 2 when a check
fails: after each floor's run the game directory must hold the same names
with the same sizes and modes as after the run, and after the fair floor's
exactly the files the run replaced must have been replaced (the others left
in place). Then it checks that the run's trace shows the promise the fair
floor mirrors, or the floor would be held to more than the run: every file
the run replaced came in by a rename of a file synced after its last write;
the directory was synced after the last rename; the pair's count was written
after that sync, with every other file the run wrote (but the log) synced by
then, and was synced itself; and no file's bytes changed in place (under the
same directory entry). The fair floor's trace must show the same.

For every case the game is written once on a tmpfs and once on the disk;
each timed run starts from a fresh game directory whose files are copies of
the pristine game (the add-on refuses to replace a file with a second hard
link, so the copies are real; the pristine files are checked after every
run), after a sync. Then, for the run and both floors:
  - wall time of the whole process, the three programs in turn (the order
    going through all six permutations), one warm-up round and then at least
    21 rounds (more where rounds are quick, see ROUNDS_SECONDS), on the tmpfs
    and on the disk; each ratio is the median of the per-round ratios, so the
    programs share the moment's load of the machine;
  - instructions under valgrind's callgrind (one run each);
  - peak resident memory (GNU time, the largest of three runs, of one where
    the game is larger than 128 MiB);
  - system calls, every call exit_group included (a full strace of one run
    each).

Cases: "maximal" (500 planets all owned, 11 players, 999 ships, 10,000
minefields, 100 wormholes: quillmore-sample --max --aux-extra-bytes 0; the
sample's files hold all 11 players, 9 of them taking part), "sample --max"
(the same with its 4 MiB of extra auxiliary blocks, which the run skips),
"aux +64 MiB" and "aux +256 MiB" (the maximal game with that much more
auxiliary data, in blocks of a type nothing reads) and "settings 100k" (the
maximal game with a settings file of 100,000 lines). The targets hold on
"maximal" and "sample --max": instructions at most 10 x the fair floor's,
wall time at most 1.5 x on the disk and on the tmpfs, system calls at most
1.5 x, peak RSS at most 2 MiB, also on "aux +256 MiB" (flat). Prints one
table with each figure, its target and whether it holds; the exit status is
1 when a target or a check of the run does not hold, 2 when the benchmark
could not measure.
"""

import argparse
import filecmp
import itertools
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

import trace_reader

MIB = 1024 * 1024

# Timed rounds per case and place: at least the --pairs given, more where
# they are quick (their median then moves less from one benchmark to the
# next): rounds go on until this many seconds have passed, to MAX_ROUNDS.
ROUNDS_SECONDS = 4.0
MAX_ROUNDS = 151

# Targets: ratios to the fair floor, peak memory in KiB.
TARGETS = {
    "wall_tmpfs": 1.5,
    "wall_disk": 1.5,
    "instructions": 10.0,
    "syscalls": 1.5,
    "rss_kib": 2048,
}

# The files a run reads, in the order of the load sequence; the fair floor
# reads what the run's trace shows, and a difference from this list is noted.
# The binary host configuration is read only without the text one.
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
# What the save sequence may write back, in its order: the old floor
# replaces each of these the game has.
REPLACED = [
    "pdata.hst", "ship.hst", "bdata.hst", "mines.hst", "extmines.hst",
    "auxdata.hst", "gen.hst", "cloakc.hst", "wormhole.txt",
]
LOG = "quillmore.log"
MESSAGE_TEXTS = "mess.ext"
MESSAGE_POINTERS = "messpnt.ext"
PAIR = (MESSAGE_TEXTS, MESSAGE_POINTERS)

# Uninterpreted auxiliary blocks: a type no module reads, each of the largest
# size a block can have.
AUX_EXTRA_TYPE = 200
AUX_BLOCK_MAX = 65535

PROGRAMS = ("quillmore", "fair", "old")
FLOORS = (("fair", "fair floor"), ("old", "old floor"))


class Case:
    def __init__(self, name, sample, aux_more=0, settings_lines=0, judged=False):
        self.name = name
        self.sample = sample
        self.aux_more = aux_more
        self.settings_lines = settings_lines
        self.judged = judged


MAXIMAL = ["--max", "--aux-extra-bytes", "0"]
CASES = [
    Case("maximal", MAXIMAL, judged=True),
    Case("sample --max", ["--max"], judged=True),
    Case("aux +64 MiB", MAXIMAL, aux_more=64 * MIB),
    Case("aux +256 MiB", MAXIMAL, aux_more=256 * MIB),
    Case("settings 100k", MAXIMAL, settings_lines=100_000),
]
# The case whose peak memory must stay flat.
FLAT_CASE = "aux +256 MiB"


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
    run_checked([os.path.join(build, "quillmore-sample")] + case.sample + [pristine])
    if case.aux_more:
        append_aux_blocks(os.path.join(pristine, "auxdata.hst"), case.aux_more)
    if case.settings_lines:
        write_settings(os.path.join(pristine, "quillmore.src"), case.settings_lines)
    for name in (LOG,) + PAIR:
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

    def inodes(self):
        return {n: os.stat(os.path.join(self.game, n)).st_ino for n in os.listdir(self.game)}

    def check(self, who):
        for name, before in self.stamps.items():
            if stamp(os.path.join(self.pristine, name)) != before:
                fail("%s changed %s in place; the benchmark's games share their files" % (who, name))


def stamp(path):
    status = os.stat(path)
    return (status.st_ino, status.st_size, status.st_mtime_ns)


def listing(game):
    """Name -> (size, mode) of every file in the game directory."""
    out = {}
    for entry in os.scandir(game):
        status = entry.stat(follow_symlinks=False)
        out[entry.name] = (status.st_size, status.st_mode)
    return out


def dynamically_linked(path):
    """Whether the ELF program asks for a dynamic loader (a PT_INTERP header)."""
    with open(path, "rb") as stream:
        head = stream.read(64)
        if head[:4] != b"\x7fELF" or head[4] != 2:
            fail("%s is not a 64-bit ELF program" % path)
        phoff, = struct.unpack_from("<Q", head, 0x20)
        size, count = struct.unpack_from("<HH", head, 0x36)
        stream.seek(phoff)
        table = stream.read(size * count)
    return any(struct.unpack_from("<I", table, i * size)[0] == 3 for i in range(count))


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


class Work:
    """What the reference run did to the game, as the fair floor repeats it:
    the inputs in the order read, the changed and created files with their
    new sizes, what the pair and the log grew by, the console's size."""

    def __init__(self, inputs, ranges, changed, created, grown, log, console, absent=()):
        self.absent = list(absent)    # (place, name) looked for in vain; place "game" or "root"
        self.inputs = inputs
        self.ranges = ranges          # name -> ranges, for an input read in part
        self.changed = changed
        self.created = created
        self.grown = grown
        self.log = log
        self.console = console


def fair_argv(build, game, work, root):
    argv = [os.path.join(build, "quillmore-floor"), "fair"]
    for place, directory in (("game", game), ("root", root)):
        names = [n for p, n in work.absent if p == place]
        if len(names) > LISTING_CALLS:
            argv += ["--list", directory]
        else:
            for name in names:
                argv += ["--absent", os.path.join(directory, name)]
    for name in work.inputs:
        path = os.path.join(game, name)
        if name in work.changed:
            argv += ["--change", "%s:%d" % (path, work.changed[name])]
        elif name in work.ranges:
            argv += ["--read-ranges", "%s:%s" % (path, told_ranges(work.ranges[name]))]
        else:
            argv += ["--read", path]
    for name, size in work.created.items():
        argv += ["--create", "%s:%d" % (os.path.join(game, name), size)]
    for name in PAIR:
        if work.grown.get(name):
            argv += ["--grow", "%s:%d" % (os.path.join(game, name), work.grown[name])]
    if work.grown.get(MESSAGE_POINTERS):
        argv += ["--count", os.path.join(game, MESSAGE_POINTERS)]
    argv += ["--dir", game]
    if work.log:
        argv += ["--log", "%s:%d" % (os.path.join(game, LOG), work.log)]
    argv += ["--stdout", str(work.console)]
    return argv


def told_ranges(ranges):
    """The ranges as the floor takes them: "OFF+LEN", and equally long ones
    at equal steps as "OFF+LEN*N/STEP"."""
    runs = []  # [start, length, count, step]
    for start, end in ranges:
        last = runs[-1] if runs else None
        if last and end - start == last[1] and (
                last[2] == 1 or start - (last[0] + (last[2] - 1) * last[3]) == last[3]):
            if last[2] == 1:
                last[3] = start - last[0]
            last[2] += 1
        else:
            runs.append([start, end - start, 1, 0])
    return ",".join("%d+%d" % (a, n) if c == 1 else "%d+%d*%d/%d" % (a, n, c, step)
                    for a, n, c, step in runs)


def old_argv(build, game, names, sizes):
    """The old floor: every input of the load sequence read whole, every file
    the save may write replaced, the pair, the log and the console written
    once each at the sizes the run left."""
    inputs = [n for n in INPUTS if n in names]
    if "sconfig.src" not in names and BINARY_CONFIG in names:
        inputs.insert(inputs.index("nextturn.hst"), BINARY_CONFIG)
    argv = [os.path.join(build, "quillmore-floor"), "replace-all"]
    for name in inputs:
        argv += ["--read", os.path.join(game, name)]
    if sizes.get(MESSAGE_TEXTS):
        argv += ["--append", "%s:%d" % (os.path.join(game, MESSAGE_TEXTS), sizes[MESSAGE_TEXTS])]
    if sizes.get(MESSAGE_POINTERS):
        argv += ["--write", "%s:%d" % (os.path.join(game, MESSAGE_POINTERS), sizes[MESSAGE_POINTERS])]
    for name in REPLACED:
        if name in inputs:
            argv += ["--replace", os.path.join(game, name)]
    argv += ["--write", "%s:%d" % (os.path.join(game, LOG), sizes.get(LOG, 0))]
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


# --- traces -----------------------------------------------------------------

# Names of the run's own machinery, which the floor leaves out: the lock
# file, the commit record and the temporary files.
MACHINERY = ("quillmore.lock", "quillmore.commit", "quillmore.commit.new")
# A directory is listed once rather than asked for more names than this
# (opendir, fstat, two getdents64 and closedir take five calls).
LISTING_CALLS = 5


def traced(argv, scratch, cwd, game):
    out = os.path.join(scratch, "strace.out")
    with open(os.path.join(scratch, "stdout"), "wb") as stdout:
        run_checked(["strace", "-f", "-qq", "-o", out] + argv, stdout=stdout, cwd=cwd)
    trace = trace_reader.Trace(out, cwd, game)
    os.remove(out)
    return trace


# --- measuring --------------------------------------------------------------

def timed_rounds(place, commands, rounds):
    """Per program its median wall time, per floor the median of the
    per-round ratios of the run to it, and the number of rounds. One warm-up
    round comes first; the order of the three goes through all
    permutations. Where rounds are quick, rounds are timed until
    ROUNDS_SECONDS have passed, at most MAX_ROUNDS."""
    orders = list(itertools.permutations(PROGRAMS))
    times = {p: [] for p in PROGRAMS}
    ratios = {f: [] for f, _ in FLOORS}
    os.chdir(place.base)
    started = None
    i = 0
    while len(times["quillmore"]) < rounds or (len(times["quillmore"]) < MAX_ROUNDS and
                                               time.perf_counter() - started < ROUNDS_SECONDS):
        took = {}
        for which in orders[i % len(orders)]:
            place.restore()
            os.sync()
            took[which] = spawn_timed(commands[which])
            place.check(which)
        if i == 0:
            started = time.perf_counter()
        else:
            for which in PROGRAMS:
                times[which].append(took[which])
            for floor, _ in FLOORS:
                ratios[floor].append(took["quillmore"] / took[floor])
        i += 1
    return ({p: statistics.median(times[p]) for p in PROGRAMS},
            {f: statistics.median(ratios[f]) for f, _ in FLOORS}, len(times["quillmore"]))


def same_result(who, case, got, want, replaced_got=None, replaced_want=None):
    """Stops the benchmark when a floor left other files than the run did."""
    problems = []
    for name in sorted(set(got) | set(want)):
        if name not in got:
            problems.append("has no %s" % name)
        elif name not in want:
            problems.append("made %s, which the run does not" % name)
        elif got[name][0] != want[name][0]:
            problems.append("left %s with %d bytes, the run %d" % (name, got[name][0], want[name][0]))
        elif got[name][1] != want[name][1]:
            problems.append("left %s with mode %o, the run %o" % (name, got[name][1], want[name][1]))
    if replaced_got is not None and set(replaced_got) != set(replaced_want):
        problems.append("replaced %s, the run %s" % (", ".join(sorted(replaced_got)) or "nothing",
                                                      ", ".join(sorted(replaced_want)) or "nothing"))
    if problems:
        fail("the %s is not fair on the %s game: it %s" % (who, case.name, "; ".join(problems)))


def measure(case, build, tmpfs_root, disk_root, rounds, rss_runs):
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
    before = listing(memory.pristine)

    # The reference run under strace: what it read, replaced, made and wrote.
    quillmore = quillmore_argv(build, memory.game)
    memory.restore()
    fresh = memory.inodes()
    run_trace = traced(quillmore, memory.base, memory.base, memory.game)
    memory.check("quillmore")
    after = listing(memory.game)
    inodes = memory.inodes()
    with open(os.path.join(memory.game, LOG), errors="replace") as stream:
        log = stream.read()
    if "Error" in log:
        fail("the run over the %s game reported an error:\n%s" % (case.name, log))
    console = os.path.getsize(os.path.join(memory.base, "stdout"))
    own = (LOG,) + PAIR
    replaced = [n for n in names if n in inodes and n not in own and inodes[n] != fresh[n]]
    vanished = [n for n in names if n not in after]
    if vanished:
        fail("the run over the %s game removed %s" % (case.name, ", ".join(vanished)))
    read = [os.path.basename(p) for p in run_trace.read if os.path.dirname(p) == memory.game]
    inputs = [n for n in read if n in names]
    ranges = {}
    for name in inputs:
        joined = trace_reader.merged(run_trace.ranges.get(os.path.join(memory.game, name), []), before[name][0])
        if not (joined and joined[0][0] == 0 and joined[0][1] >= before[name][0]):
            ranges[name] = joined
    # Names the run looked for in the game or the root directory (the working
    # directory here) and did not find, but those of its own machinery and
    # the files the floor creates itself.
    made = set(PAIR) | {LOG} | set(after)
    absent = []
    for path in run_trace.absent:
        place = {memory.game: "game", memory.base: "root"}.get(os.path.dirname(path))
        name = os.path.basename(path)
        if place and name not in MACHINERY and ".quillmore-" not in name and \
                not (place == "game" and name in made):
            absent.append((place, name))
    work = Work(absent=absent, inputs=inputs, ranges=ranges,
                changed={n: after[n][0] for n in replaced},
                created={n: after[n][0] for n in sorted(after) if n not in names and n not in own},
                grown={n: after[n][0] - before.get(n, (0, 0))[0] for n in PAIR if n in after},
                log=after.get(LOG, (0, 0))[0] - before.get(LOG, (0, 0))[0],
                console=console)
    missing = [n for n in replaced if n not in work.inputs]
    if missing:
        fail("the run over the %s game replaced %s without reading it" % (case.name, ", ".join(missing)))
    counted = bool(work.grown.get(MESSAGE_POINTERS))
    # A file whose bytes changed under the same directory entry was written
    # in place, which the floor would not mirror (nor could a power cut
    # leave it whole).
    in_place = [n for n in names if n not in own and n not in replaced and not filecmp.cmp(
        os.path.join(memory.pristine, n), os.path.join(memory.game, n), shallow=False)]
    run_broken = ["%s was changed in place" % n for n in in_place]
    run_broken += trace_reader.promise_broken(run_trace, memory.game, replaced, LOG,
                                             MESSAGE_POINTERS if counted else None)

    old_sizes = {n: after[n][0] for n in own if n in after}
    old_sizes["stdout"] = console
    commands = {"quillmore": quillmore, "fair": fair_argv(build, memory.game, work, memory.base),
                "old": old_argv(build, memory.game, names, old_sizes)}
    floor_traces = {}
    for floor, label in FLOORS:
        memory.restore()
        fresh = memory.inodes()
        floor_traces[floor] = traced(commands[floor], memory.base, memory.base, memory.game)
        memory.check("the " + label)
        inodes = memory.inodes()
        got = listing(memory.game)
        if os.path.getsize(os.path.join(memory.base, "stdout")) != console:
            fail("the %s wrote %d bytes to the console on the %s game, the run %d" % (
                label, os.path.getsize(os.path.join(memory.base, "stdout")), case.name, console))
        if floor == "fair":
            floor_replaced = [n for n in names if n in inodes and n not in own and inodes[n] != fresh[n]]
            same_result(label, case, got, after, floor_replaced, replaced)
            broken = trace_reader.promise_broken(floor_traces[floor], memory.game, replaced, LOG,
                                                  MESSAGE_POINTERS if counted else None)
            if broken:
                fail("the fair floor on the %s game breaks the promise it mirrors: %s" % (
                    case.name, "; ".join(broken)))
        else:
            same_result(label, case, got, after)
        for name in work.changed:
            kept = min(work.changed[name], before[name][0])
            with open(os.path.join(memory.game, name), "rb") as a, \
                    open(os.path.join(memory.pristine, name), "rb") as b:
                if a.read(kept) != b.read(kept):
                    fail("the %s did not write %s from the bytes it read" % (label, name))

    result = {"case": case, "bytes": input_bytes, "work": work, "broken": run_broken,
              "sys": {"quillmore": run_trace.calls, "fair": floor_traces["fair"].calls,
                      "old": floor_traces["old"].calls},
              "syncs": {"quillmore": run_trace.syncs, "fair": floor_traces["fair"].syncs,
                        "old": floor_traces["old"].syncs},
              "old_work": (sum(1 for a in commands["old"] if a == "--read"),
                           sum(1 for a in commands["old"] if a == "--replace"))}
    result["notes"] = compare_files(case, names, {n: before[n][0] for n in names}, work, run_trace,
                                    memory.game)

    result["wall_tmpfs"] = timed_rounds(memory, commands, rounds)
    commands_disk = {"quillmore": quillmore_argv(build, disk.game),
                     "fair": fair_argv(build, disk.game, work, disk.base),
                     "old": old_argv(build, disk.game, names, old_sizes)}
    result["wall_disk"] = timed_rounds(disk, commands_disk, rounds)

    os.chdir(memory.base)
    result["instr"] = {}
    result["rss"] = {}
    for which in PROGRAMS:
        memory.restore()
        result["instr"][which] = instructions(commands[which], memory.base)
    for which in PROGRAMS:
        peak = 0
        for _ in range(rss_runs):
            memory.restore()
            peak = max(peak, peak_rss_kib(commands[which]))
        result["rss"][which] = peak
    shutil.rmtree(memory.base)
    shutil.rmtree(disk.base)
    return result


def compare_files(case, names, sizes, work, trace, game):
    """Notes on where the run's reading differs from the load sequence's
    list, on the files it read in part, and on those it read more than
    once."""
    notes = []
    expected = [n for n in INPUTS if n in names]
    if "sconfig.src" not in names and BINARY_CONFIG in names:
        expected.append(BINARY_CONFIG)
    extra = [n for n in work.inputs if n not in expected]
    missing = [n for n in expected if n not in work.inputs]
    if extra:
        notes.append("%s: the run also read %s" % (case.name, ", ".join(extra)))
    if missing:
        notes.append("%s: the run did not read %s" % (case.name, ", ".join(missing)))
    for name, ranges in work.ranges.items():
        notes.append("%s: the run read %s bytes of the %s of %s, in %d ranges; so does the fair floor" % (
            case.name, "{:,}".format(sum(min(e, sizes[name]) - b for b, e in ranges)),
            "{:,}".format(sizes[name]), name, len(ranges)))
    again = [os.path.basename(p) for p in trace.read
             if os.path.dirname(p) == game and trace.read_count[p] > 1]
    if again:
        notes.append("%s: the run read %d files more than once (%s)" % (
            case.name, len(again), ", ".join(again)))
    return notes


# --- report -----------------------------------------------------------------

def judged(r, measure_name):
    """(target text, holds) for a measure of a result, or None."""
    case = r["case"]
    if measure_name == "rss":
        if case.judged or case.name == FLAT_CASE:
            return ("<= %d MiB" % (TARGETS["rss_kib"] // 1024), r["rss"]["quillmore"] <= TARGETS["rss_kib"])
        return None
    if not case.judged:
        return None
    ratio = ratio_of(r, measure_name, "fair")
    limit = TARGETS[{"instr": "instructions", "sys": "syscalls"}.get(measure_name, measure_name)]
    return ("<= %g x" % limit, ratio <= limit)


def ratio_of(r, measure_name, floor):
    if measure_name in ("wall_tmpfs", "wall_disk"):
        return r[measure_name][1][floor]
    return r[measure_name]["quillmore"] / r[measure_name][floor]


def report(results, rounds, places):
    print("Quillmore benchmark: quillmore against the fair floor and the old floor, side by side,")
    print("at least %d timed rounds per case and place; tmpfs %s (%s), disk %s (%s), %d processors" % (
        rounds, places["tmpfs"][0], places["tmpfs"][1], places["disk"][0], places["disk"][1],
        os.cpu_count()))
    print()
    header = ("case", "input", "measure", "against", "quillmore", "floor", "ratio", "target", "result")
    rows = []
    failed = False
    for r in results:
        first = [r["case"].name, "%.1f MiB" % (r["bytes"] / MIB)]
        figures = {
            "wall_tmpfs": ("wall, tmpfs (%d rounds)" % r["wall_tmpfs"][2],
                           lambda w: "%.2f ms" % (r["wall_tmpfs"][0][w] * 1e3), "%.2f"),
            "wall_disk": ("wall, disk (%d rounds)" % r["wall_disk"][2],
                          lambda w: "%.2f ms" % (r["wall_disk"][0][w] * 1e3), "%.2f"),
            "instr": ("instructions", lambda w: "{:,}".format(r["instr"][w]), "%.1f"),
            "sys": ("system calls", lambda w: str(r["sys"][w]), "%.2f"),
            "rss": ("peak RSS", lambda w: "%.2f MiB" % (r["rss"][w] / 1024), "%.2f"),
        }
        lines = 0
        for key, (label, shown, form) in figures.items():
            verdict = judged(r, key)
            for j, (floor, against) in enumerate(FLOORS):
                target, result = "", ""
                if j == 0 and verdict is not None:
                    target, result = verdict[0], ("pass" if verdict[1] else "FAIL")
                    failed = failed or not verdict[1]
                rows.append(tuple(first if lines == 0 else ["", ""]) + (
                    label if j == 0 else "", against, shown("quillmore") if j == 0 else "",
                    shown(floor), form % ratio_of(r, key, floor), target, result))
                lines += 1
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(header)]

    def line(cells):
        return "  ".join(c.ljust(w) if i in (0, 1, 2, 3, 7, 8) else c.rjust(w)
                         for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    print(line(header))
    print("  ".join("-" * w for w in widths))
    previous = None
    for row in rows:
        if row[0] and previous is not None:
            print()
        previous = row
        print(line(row))

    print()
    by_name = {r["case"].name: r for r in results}
    if FLAT_CASE in by_name and "maximal" in by_name:
        print("peak RSS of the run with 256 MiB more auxiliary blocks: %+.2f MiB over the maximal game"
              % ((by_name[FLAT_CASE]["rss"]["quillmore"] - by_name["maximal"]["rss"]["quillmore"]) / 1024))
    for r in results:
        ok = not r["broken"]
        failed = failed or not ok
        print("%s  %s: the run keeps the promise the fair floor mirrors%s" % (
            "pass" if ok else "FAIL", r["case"].name, "" if ok else " (" + "; ".join(r["broken"]) + ")"))
    print()
    for r in results:
        w = r["work"]
        grown = ", ".join("%s +%d B" % (n, w.grown[n]) for n in PAIR if w.grown.get(n))
        print("fair floor, %s: reads %d files, looks for %d absent names; temporary files for %s%s; "
              "grows %s; log +%d B, console %d B; %d syncs (the run %d)" % (
                  r["case"].name, len(w.inputs), len(w.absent),
                  ", ".join("%s %d B" % (n, s) for n, s in w.changed.items()) or "nothing",
                  "".join(", new %s %d B" % (n, s) for n, s in w.created.items()),
                  grown or "nothing", w.log, w.console, r["syncs"]["fair"], r["syncs"]["quillmore"]))
        print("old floor, %s: reads %d files, replaces %d; %d syncs" % (
            r["case"].name, r["old_work"][0], r["old_work"][1], r["syncs"]["old"]))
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
    parser.add_argument("--pairs", type=int, default=21,
                        help="timed rounds of the three programs per case and place (at least 21)")
    parser.add_argument("--cases", default="", help="comma-separated case names (default: all)")
    parser.add_argument("--tmpfs-dir", default="/dev/shm", help="a directory on a tmpfs (default /dev/shm)")
    parser.add_argument("--disk-dir", default="",
                        help="a directory on the disk (default /var/tmp, else the build directory)")
    args = parser.parse_args()
    try:
        if args.pairs < 21:
            fail("at least 21 rounds are needed")
        build = os.path.abspath(args.build)
        for program in ("quillmore", "quillmore-sample", "quillmore-floor"):
            if not os.access(os.path.join(build, program), os.X_OK):
                fail("%s/%s is missing: build the project first" % (build, program))
        links = {p: dynamically_linked(os.path.join(build, p)) for p in ("quillmore", "quillmore-floor")}
        if links["quillmore"] != links["quillmore-floor"]:
            fail("quillmore is linked %s, quillmore-floor %s: build both in one build directory"
                 % tuple("dynamically" if links[p] else "statically" for p in links))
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
