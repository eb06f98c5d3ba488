#!/usr/bin/env python3
"""Checks of the benchmark's own parts: how bench/trace_reader.py reads a
trace and judges the promise in it, over written traces, and the fair floor program
over a small directory (under strace too, where there is one).

    bench/selftest.py QUILLMORE_FLOOR

Exit status 0 when every check holds, 1 with the failed checks listed.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402
import trace_reader  # noqa: E402

FAILED = []


def check(what, got, want):
    if got != want:
        FAILED.append("%s: got %r, want %r" % (what, got, want))


# A save as the run makes it, in strace's words: the game is /w/g, the
# working directory /w. The commit record is left out; it changes nothing
# the check looks at.
SAVE = """\
1  openat(AT_FDCWD, "g/SHIPLIST.TXT", O_RDONLY|O_NOFOLLOW|O_CLOEXEC) = -1 ENOENT (No such file or directory)
1  newfstatat(AT_FDCWD, "g/QUILLMORE.LOG", 0x7ffe27fe81f0, AT_SYMLINK_NOFOLLOW) = -1 ENOENT (No such file or directory)
1  openat(AT_FDCWD, "./hullfunc.txt", O_RDONLY|O_NOFOLLOW|O_CLOEXEC) = -1 ENOENT (No such file or directory)
1  openat(AT_FDCWD, "g/pdata.hst", O_RDONLY|O_NOFOLLOW|O_CLOEXEC) = 5
1  read(5, "T\\377\\1\\0"..., 42503) = 42502
1  read(5, "", 1) = 0
1  close(5) = 0
1  openat(AT_FDCWD, "g/auxdata.hst", O_RDONLY|O_CLOEXEC) = 5
1  pread64(5, "\\4\\0, \\"x\\", 2"..., 100, 0) = 100
1  lseek(5, 300, SEEK_SET) = 300
1  read(5, "\\310\\0"..., 4) = 4
1  pread64(5, "", 16, 1000) = 0
1  close(5) = 0
1  openat(AT_FDCWD, "g/pdata.hst.quillmore-Ab12Cd", O_RDWR|O_CREAT|O_EXCL|O_CLOEXEC, 0600) = 7
1  pwrite64(7, "T\\377\\1\\0"..., 42502, 0) = 42502
1  fsync(7) = 0
1  close(7) = 0
1  openat(AT_FDCWD, "g/mess.ext.quillmore-Ef34Gh", O_RDWR|O_CREAT|O_EXCL|O_CLOEXEC, 0600) = 6
1  pwrite64(6, "5:n="..., 9345, 0) = 9345
1  fsync(6) = 0
1  close(6) = 0
1  openat(AT_FDCWD, "g/messpnt.ext.quillmore-Ij56Kl", O_RDWR|O_CREAT|O_EXCL|O_CLOEXEC, 0600) = 6
1  pwrite64(6, "\\0\\0\\1\\0"..., 154, 0) = 154
1  fsync(6) = 0
1  close(6) = 0
1  renameat2(AT_FDCWD, "g/pdata.hst.quillmore-Ab12Cd", AT_FDCWD, "g/pdata.hst", RENAME_EXCHANGE) = 0
1  rename("g/mess.ext.quillmore-Ef34Gh", "g/mess.ext") = 0
1  rename("g/messpnt.ext.quillmore-Ij56Kl", "g/messpnt.ext") = 0
1  openat(AT_FDCWD, "g", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 6
1  fsync(6) = 0
1  close(6) = 0
1  openat(AT_FDCWD, "g/messpnt.ext", O_RDWR|O_NOFOLLOW|O_CLOEXEC) = 6
1  pwrite64(6, "\\23\\0", 2, 0) = 2
1  fsync(6) = 0
1  close(6) = 0
1  unlink("g/pdata.hst.quillmore-Ab12Cd") = 0
1  openat(AT_FDCWD, "g/quillmore.log", O_WRONLY|O_CREAT|O_APPEND|O_CLOEXEC, 0666) = 4
1  write(4, "Orbivane"..., 26) = 26
1  close(4) = 0
1  exit_group(0) = ?
"""


def broken(text, replaced=("pdata.hst",)):
    with tempfile.NamedTemporaryFile("w", suffix=".strace", delete=False) as stream:
        stream.write(text)
    try:
        trace = trace_reader.Trace(stream.name, "/w", "/w/g")
    finally:
        os.unlink(stream.name)
    return trace, trace_reader.promise_broken(trace, "/w/g", list(replaced), run.LOG,
                                              run.MESSAGE_POINTERS)


def without(text, line):
    assert line in text, line
    return text.replace(line + "\n", "", 1)


def trace_checks():
    trace, problems = broken(SAVE)
    check("a save that keeps the promise", problems, [])
    check("system calls counted", trace.calls, SAVE.count("\n"))
    check("syncs counted", trace.syncs, 5)
    check("files read, in order", trace.read, ["/w/g/pdata.hst", "/w/g/auxdata.hst"])
    check("names looked for in vain", trace.absent,
          ["/w/g/SHIPLIST.TXT", "/w/g/QUILLMORE.LOG", "/w/hullfunc.txt"])
    aux = trace.ranges["/w/g/auxdata.hst"]
    check("ranges of reads, seeks and positioned reads", trace_reader.merged(aux, 2000),
          [(0, 100), (300, 304), (1000, 1001)])
    check("a whole read with its end", trace_reader.merged(trace.ranges["/w/g/pdata.hst"], 42502),
          [(0, 42503)])

    _, problems = broken(without(SAVE, "1  fsync(7) = 0"))
    check("a temporary renamed unsynced",
          "pdata.hst was renamed into place before its contents were synced" in problems, True)
    _, problems = broken(SAVE.replace('1  openat(AT_FDCWD, "g", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 6\n'
                                      '1  fsync(6) = 0\n', ""))
    check("no directory sync after the renames",
          [p for p in problems if "directory" in p or "durable" in p],
          ["the directory was not synced after the last rename",
           "the pair's count was written before the renames were made durable"])
    count = ('1  openat(AT_FDCWD, "g/messpnt.ext", O_RDWR|O_NOFOLLOW|O_CLOEXEC) = 6\n'
             '1  pwrite64(6, "\\23\\0", 2, 0) = 2\n1  fsync(6) = 0\n1  close(6) = 0\n')
    renamed = '1  rename("g/messpnt.ext.quillmore-Ij56Kl", "g/messpnt.ext") = 0\n'
    early = SAVE.replace(count, "").replace(renamed, renamed + count)
    check("the count moved", early != SAVE and early.count("\\23") == 1, True)
    _, problems = broken(early)
    check("the count before the directory sync",
          "the pair's count was written before the renames were made durable" in problems, True)
    _, problems = broken(SAVE.replace('1  pwrite64(6, "\\23\\0", 2, 0) = 2\n1  fsync(6) = 0\n',
                                      '1  pwrite64(6, "\\23\\0", 2, 0) = 2\n'))
    check("an unsynced count", "messpnt.ext was left with writes that were never synced" in problems,
          True)
    _, problems = broken(SAVE.replace('1  pwrite64(6, "5:n="..., 9345, 0) = 9345\n1  fsync(6) = 0\n',
                                      '1  pwrite64(6, "5:n="..., 9345, 0) = 9345\n'))
    check("reports unsynced before the count",
          "mess.ext was not synced before the pair's count was written" in problems, True)
    _, problems = broken(SAVE, replaced=("pdata.hst", "ship.hst"))
    check("a file replaced without a rename", "ship.hst was replaced without a rename" in problems, True)
    check("ranges told to the floor", run.told_ranges([(0, 100), (300, 304), (400, 404), (500, 504),
                                                       (900, 950)]),
          "0+100,300+4*3/100,900+50")


def make_game(game, contents):
    if os.path.isdir(game):
        shutil.rmtree(game)
    os.makedirs(game)
    for name, data in contents.items():
        with open(os.path.join(game, name), "wb") as stream:
            stream.write(data)
    os.chmod(os.path.join(game, "pdata.hst"), 0o640)
    return {n: os.stat(os.path.join(game, n)).st_ino for n in contents}


def floor_checks(floor):
    root = tempfile.mkdtemp(prefix="quillmore-selftest-")
    try:
        game = os.path.join(root, "g")
        contents = {"pdata.hst": bytes(range(256)) * 4, "ship.hst": b"s" * 700,
                    "auxdata.hst": b"a" * 5000}
        inodes = make_game(game, contents)
        work = run.Work(inputs=["pdata.hst", "ship.hst", "auxdata.hst"],
                        ranges={"auxdata.hst": [(0, 100), (1000, 1004), (2000, 2004), (5000, 5001)]},
                        changed={"pdata.hst": 1024}, created={"cloakc.hst": 30},
                        grown={"mess.ext": 500, "messpnt.ext": 26}, log=77, console=123)
        work.absent = [("game", "HULLFUNC.TXT"), ("root", "a"), ("root", "b"), ("root", "c"),
                       ("root", "d"), ("root", "e"), ("root", "f")]
        argv = run.fair_argv(os.path.dirname(floor), game, work, root)
        check("absent names asked for, or their directory listed",
              [a for i, a in enumerate(argv) if argv[i - 1] in ("--absent", "--list")],
              [os.path.join(game, "HULLFUNC.TXT"), root])
        argv[0] = floor
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check("the fair floor's status", (result.returncode, result.stderr), (0, b""))
        check("the console text", len(result.stdout), 123)
        mode = 0o100666 & ~umask()
        check("the files left", run.listing(game), {
            "pdata.hst": (1024, 0o100640), "ship.hst": (700, mode), "auxdata.hst": (5000, mode),
            "cloakc.hst": (30, mode), "mess.ext": (500, mode), "messpnt.ext": (26, mode),
            "quillmore.log": (77, mode)})
        after = {n: os.stat(os.path.join(game, n)).st_ino for n in contents}
        check("which files were replaced", [n for n in contents if after[n] != inodes[n]], ["pdata.hst"])
        with open(os.path.join(game, "pdata.hst"), "rb") as stream:
            check("the changed file's bytes", stream.read(), contents["pdata.hst"])

        # The same again under strace: what the benchmark checks in a trace.
        # (The leak checker of a sanitizer build cannot run under ptrace.)
        tracer = shutil.which("strace")
        if tracer:
            make_game(game, contents)
            out = os.path.join(root, "trace")
            options = os.environ.get("ASAN_OPTIONS", "")
            environment = dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
            result = subprocess.run([tracer, "-f", "-qq", "-o", out] + argv, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, env=environment)
            check("the traced fair floor's status", (result.returncode, result.stderr), (0, b""))
            trace = trace_reader.Trace(out, os.getcwd(), game)
            check("the fair floor keeps the promise",
                  trace_reader.promise_broken(trace, game, ["pdata.hst", "cloakc.hst"], run.LOG,
                                              run.MESSAGE_POINTERS), [])
            check("the fair floor's syncs", trace.syncs, 6)
            check("the ranges the fair floor read",
                  trace_reader.merged(trace.ranges.get(os.path.join(game, "auxdata.hst"), []), 5000),
                  work.ranges["auxdata.hst"])
            check("the names looked for in vain", [p for p in trace.absent if p.startswith(game + os.sep)],
                  [os.path.join(game, "HULLFUNC.TXT")])
            check("whole reads", trace_reader.merged(trace.ranges.get(os.path.join(game, "ship.hst"), []), 700),
                  [(0, 701)])

        # A bad command line is refused before any file is touched.
        before = run.listing(game)
        for bad in (["--read"], ["--grow", game + "/mess.ext:5", "--stdout", "0"],
                    ["--read-ranges", game + "/ship.hst:1+2,", "--stdout", "0"],
                    ["--count", game + "/messpnt.ext", "--dir", game, "--stdout", "0"],
                    ["--change", game + "/ship.hst:x", "--dir", game]):
            result = subprocess.run([floor, "fair"] + bad, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            check("status for %s" % bad, result.returncode, 2)
        check("files after bad command lines", run.listing(game), before)
        # A missing input fails before any file changes and leaves nothing behind.
        result = subprocess.run([floor, "fair", "--change", game + "/ship.hst:700", "--read",
                                 game + "/none.hst", "--dir", game, "--stdout", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check("status for a missing input", result.returncode, 1)
        result = subprocess.run([floor, "fair", "--absent", game + "/ship.hst", "--stdout", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check("status for a name that is there after all", result.returncode, 1)
        check("files after a missing input", run.listing(game), before)
    finally:
        shutil.rmtree(root)


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    trace_checks()
    floor_checks(os.path.abspath(sys.argv[1]))
    for failure in FAILED:
        print("FAIL " + failure)
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
