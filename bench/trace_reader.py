"""The benchmark's reader of strace's record (strace -f -qq -o FILE): what a
traced program did to its files, and whether that shows the promise of a
save the fair floor mirrors. It knows the system calls, not the add-on:
bench/run.py says which names are the game's.

    Trace(path, cwd, game)       the record read: calls, syncs, reads with
                                 their byte ranges, names looked for in vain,
                                 writes, syncs and renames file by file
    merged(ranges, size)         byte ranges read, joined
    promise_broken(...)          what of the promise a trace does not show
"""

import itertools
import os
import re

SYSCALL = re.compile(r"^\d+\s+([a-z_0-9]+)\((.*)\)\s+=\s+(-?\d+|\?)")
PATH_AT = re.compile(r'^(AT_FDCWD|-?\d+), "([^"]*)"(?:, ([A-Z_|]+))?')
PATH = re.compile(r'^"([^"]*)"(?:, ([A-Z_|]+))?')
TWO_PATHS_AT = re.compile(r'^(AT_FDCWD|-?\d+), "([^"]*)", (AT_FDCWD|-?\d+), "([^"]*)"(?:, ([A-Z_|]+))?')
TWO_PATHS = re.compile(r'^"([^"]*)", "([^"]*)"')
WRITES = ("write", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "fallocate")
READS = ("read", "pread64", "readv", "preadv", "preadv2")
LOOKS_AT = ("openat", "newfstatat", "fstatat64", "statx", "faccessat", "faccessat2", "readlinkat")
LOOKS = LOOKS_AT + ("open", "stat", "lstat", "access", "readlink")


class Trace:
    """What one traced run did to its files, from strace's record: the number
    of system calls, the files it read (in the order of their first read),
    and, file by file, its writes, syncs and renames.

    A file is followed under its names: each name leads to one file (an
    object); a rename moves the object to the new name, an exchange swaps
    two, an unlink drops the name. For each object the trace keeps the step
    of every write and every sync."""

    def __init__(self, path, cwd, game):
        game = os.path.normpath(game)
        self.calls = 0
        self.syncs = 0
        self.read = []                # paths, in the order of the first read
        self.read_count = {}          # path -> opens that read it
        self.ranges = {}              # path -> [(start, end)] of what was read
        self.renames = []             # (step, target, source object clean?)
        self.directory_syncs = []     # steps
        self.events = {}              # object -> [(step, "write" | "sync")]
        self.names = {}               # path -> object
        self.written = set()          # objects written
        self.absent = []              # paths looked for and not found
        fds, paths = {}, {}
        objects = itertools.count()
        step = 0

        def resolve(where, name):
            if where not in ("AT_FDCWD", None) and int(where) in paths:
                return os.path.normpath(os.path.join(paths[int(where)], name))
            return os.path.normpath(os.path.join(cwd, name))

        def object_of(path):
            if path not in self.names:
                self.names[path] = next(objects)
            return self.names[path]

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
                step += 1
                name, args, result = match.groups()
                ok = result != "?" and int(result) >= 0
                if not ok and name in LOOKS and " ENOENT " in line:
                    probe = PATH_AT.match(args) if name in LOOKS_AT else PATH.match(args)
                    if probe:
                        missing = resolve(probe.group(1), probe.group(2)) if name in LOOKS_AT \
                            else resolve(None, probe.group(1))
                        if missing not in self.absent:
                            self.absent.append(missing)
                    continue
                if name in ("open", "openat", "creat") and ok:
                    opened = PATH_AT.match(args) if name == "openat" else PATH.match(args)
                    if not opened:
                        continue
                    where, file, flags = (opened.groups() if name == "openat"
                                          else (None,) + opened.groups())
                    file = resolve(where, file)
                    flags = flags or ""
                    fd = int(result)
                    paths[fd] = file
                    if "O_PATH" in flags:
                        continue
                    fds[fd] = [object_of(file), file, False, 0]
                    if "O_TRUNC" in flags or name == "creat":
                        self.note(fds[fd][0], step, "write")
                elif name in READS and ok:
                    fd = int(args.split(",")[0])
                    if fd not in fds:
                        continue
                    file = fds[fd][1]
                    if not fds[fd][2]:
                        fds[fd][2] = True
                        if file not in self.read_count:
                            self.read.append(file)
                        self.read_count[file] = self.read_count.get(file, 0) + 1
                    # Where the bytes came from: a read that returns 0 is
                    # where the end was seen, kept as one byte to look for.
                    if name in ("read", "pread64"):
                        at = int(args.rsplit(",", 1)[1]) if name == "pread64" else fds[fd][3]
                        got = int(result)
                        self.ranges.setdefault(file, []).append((at, at + max(got, 1)))
                        if name == "read":
                            fds[fd][3] += got
                    else:
                        self.ranges.setdefault(file, []).append((0, None))
                elif name == "lseek" and ok:
                    fd = int(args.split(",")[0])
                    if fd in fds:
                        fds[fd][3] = int(result)
                elif name in WRITES and ok:
                    fd = int(args.split(",")[0])
                    if fd in fds:
                        self.note(fds[fd][0], step, "write")
                elif name in ("fsync", "fdatasync") and ok:
                    self.syncs += 1
                    fd = int(args.split(",")[0])
                    if fd in fds:
                        self.note(fds[fd][0], step, "sync")
                        if fds[fd][1] == game:
                            self.directory_syncs.append(step)
                elif name == "close" and ok:
                    fds.pop(int(args), None)
                    paths.pop(int(args), None)
                elif name in ("rename", "renameat", "renameat2") and ok:
                    if name == "rename":
                        two = TWO_PATHS.match(args)
                        if not two:
                            continue
                        source, target, flags = resolve(None, two.group(1)), resolve(None, two.group(2)), ""
                    else:
                        two = TWO_PATHS_AT.match(args)
                        if not two:
                            continue
                        source = resolve(two.group(1), two.group(2))
                        target = resolve(two.group(3), two.group(4))
                        flags = two.group(5) or ""
                    moved = object_of(source)
                    self.renames.append((step, target, self.clean(moved, step)))
                    if "RENAME_EXCHANGE" in flags:
                        self.names[source] = object_of(target)
                    else:
                        del self.names[source]
                    self.names[target] = moved
                elif name in ("unlink", "unlinkat") and ok:
                    gone = PATH_AT.match(args) if name == "unlinkat" else PATH.match(args)
                    if gone:
                        where, file = (gone.group(1), gone.group(2)) if name == "unlinkat" \
                            else (None, gone.group(1))
                        self.names.pop(resolve(where, file), None)
        self.steps = step

    def note(self, obj, step, what):
        self.events.setdefault(obj, []).append((step, what))
        if what == "write":
            self.written.add(obj)

    def clean(self, obj, step):
        """Whether every write to the object before `step` was synced before it."""
        last = None
        for at, what in self.events.get(obj, []):
            if at < step:
                last = what
        return last != "write"

    def last_write(self, obj):
        writes = [at for at, what in self.events.get(obj, []) if what == "write"]
        return writes[-1] if writes else None


def merged(ranges, size):
    """The ranges joined where they touch or overlap; a read whose place the
    trace does not tell (None) stands for the whole file and its end."""
    if any(end is None for _, end in ranges):
        return [(0, size + 1)]
    out = []
    for start, end in sorted(ranges):
        if out and start <= out[-1][1]:
            out[-1] = (out[-1][0], max(out[-1][1], end))
        else:
            out.append((start, end))
    return out


def promise_broken(trace, game, replaced, log, pointers=None):
    """What of the promise the fair floor mirrors the trace does not show:
    each replaced file (names in the game directory) renamed into place after
    its last write was synced, the directory synced after the last rename,
    and, with the name of the pair's pointers file, the count written after
    that sync with every other file but the log synced by then, and synced.
    An empty list when all of it holds."""
    broken = []
    path = {n: os.path.join(game, n) for n in set(replaced) | {log, pointers or log}}
    last_rename = 0
    for name in replaced:
        into = [r for r in trace.renames if r[1] == path[name]]
        if not into:
            broken.append("%s was replaced without a rename" % name)
        elif not into[-1][2]:
            broken.append("%s was renamed into place before its contents were synced" % name)
    into_game = [r[0] for r in trace.renames if r[1].startswith(game + os.sep)]
    if into_game:
        last_rename = max(into_game)
        if not any(s > last_rename for s in trace.directory_syncs):
            broken.append("the directory was not synced after the last rename")
    log = trace.names.get(path[log])
    final = {obj for p, obj in trace.names.items() if p.startswith(game + os.sep)}
    if pointers:
        pointers = trace.names.get(path[pointers])
        count = trace.last_write(pointers)
        if count is None:
            broken.append("the pair's count was never written")
            return broken
        if not any(last_rename < s < count for s in trace.directory_syncs):
            broken.append("the pair's count was written before the renames were made durable")
        for obj in final & trace.written:
            if obj not in (log, pointers) and not trace.clean(obj, count):
                names = sorted(os.path.basename(p) for p, o in trace.names.items() if o == obj)
                broken.append("%s was not synced before the pair's count was written" % "/".join(names))
    for obj in final & trace.written:
        if obj != log and not trace.clean(obj, trace.steps + 1):
            names = sorted(os.path.basename(p) for p, o in trace.names.items() if o == obj)
            broken.append("%s was left with writes that were never synced" % "/".join(names))
    return broken
