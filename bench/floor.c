/* quillmore-floor: the benchmark's floor, written against the C library and
 * POSIX only, with no code of the project. It does the file work of a run of
 * the add-on and nothing else: no record is decoded, no option looked up, no
 * planet checked. The benchmark driver (bench/run.py) learns from a reference
 * run of the add-on which files and how many bytes, and passes them on.
 *
 *   quillmore-floor fair OPTION...
 *
 * The fair floor: the least file work that keeps the promise of a run. The
 * options name the files; the steps always run in this order:
 *   1. every input, in the order given: "--read FILE" and "--change FILE:N"
 *      are opened and read until a read reports the end, then closed; a
 *      changed file is also asked for its mode (fstat), and its bytes are
 *      kept, the others' go through one buffer and are dropped;
 *      "--read-ranges FILE:OFF+LEN,..." reads only the ranges given, each
 *      with positioned reads until it is full or a read reports the end (a
 *      range at the end of the file is how its end is seen);
 *      "OFF+LEN*N/STEP" stands for N ranges of LEN bytes, STEP apart;
 *      "--absent FILE" (a name the run looked for in vain) is opened, which
 *      must fail for want of the file, and "--list DIR" lists the directory
 *      to its end (one listing answers for any number of such names);
 *   2. for every "--change FILE:N" and "--create FILE:N": a temporary file
 *      "FILE.floor-tmp" (the old file's mode; new files 0666 less the umask)
 *      is created, N bytes written to it (those FILE was read with, cut or
 *      padded with zeros), synced and closed;
 *   3. for every "--grow FILE:N" (a file of the message pair): N bytes are
 *      appended to FILE (created when missing) and synced; the file given to
 *      "--count" stays open;
 *   4. every temporary file is renamed over its file;
 *   5. the directory "--dir DIR" is synced, when a step above renamed or
 *      created a name;
 *   6. "--count FILE" (one of the grown files): the two bytes of the count at
 *      the head of FILE are written and synced;
 *   7. "--log FILE:N": N bytes are appended to FILE (created when missing),
 *      not synced;
 *   8. "--stdout N": N bytes are written to standard output.
 * Every write is one request (a loop only for a short write); written bytes
 * other than a changed file's are zeros.
 *
 *   quillmore-floor replace-all ACTION...
 *
 * The old floor, which replaces every file a run may write. Its actions run
 * in the order given:
 *   --read FILE        open, fstat, malloc and read the whole file in one
 *                      request, close; the bytes are kept until the end;
 *   --replace FILE     write the bytes FILE was read with to a temporary
 *                      file beside it, fsync it, close it and rename it over
 *                      FILE (FILE must have been read before);
 *   --write FILE:N     create or empty FILE and write N bytes in one request;
 *   --append FILE:N    open FILE for appending (created when missing) and
 *                      write N bytes in one request;
 *   --stdout N         write N bytes to standard output in one request.
 *
 * Exit status 0 when every step succeeded, 1 after the first that failed
 * (with a message on standard error), 2 for a bad command line. The whole
 * command line is checked before any file is touched.
 */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static const char kTempSuffix[] = ".floor-tmp";

static int Fail(const char *what, const char *path) {
  fprintf(stderr, "quillmore-floor: cannot %s '%s': %s\n", what, path, strerror(errno));
  return 0;
}

static int Usage(void) {
  fputs(
      "usage: quillmore-floor fair [--read FILE | --read-ranges FILE:OFF+LEN,... |\n"
      "                             --absent FILE | --list DIR |\n"
      "                             --change FILE:N | --create FILE:N |\n"
      "                             --grow FILE:N | --count FILE | --dir DIR |\n"
      "                             --log FILE:N | --stdout N]...\n"
      "       quillmore-floor replace-all [--read FILE | --replace FILE | --write FILE:N |\n"
      "                                    --append FILE:N | --stdout N]...\n",
      stderr);
  return 2;
}

/* Writes size bytes; the loop only matters for a short write. */
static int WriteAll(int fd, const unsigned char *bytes, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    bytes += done;
    size -= (size_t)done;
  }
  return 1;
}

/* A decimal number of at most 15 digits at *text, left behind it; no sign,
 * no space. (Not strtoull: the ranges of a large auxiliary data file come by
 * the thousand, and the floor should spend little on them.) */
static int ParseDecimal(const char **text, size_t *value) {
  const char *at = *text;
  size_t number = 0;
  for (; *at >= '0' && *at <= '9'; ++at) number = number * 10 + (size_t)(*at - '0');
  if (at == *text || at - *text > 15) return 0;
  *value = number;
  *text = at;
  return 1;
}

static int ParseCount(const char *text, size_t *count) {
  return ParseDecimal(&text, count) && *text == '\0';
}

/* Splits FILE:N at its last colon; the colon is overwritten. */
static int ParseSized(char *argument, const char **path, size_t *count) {
  char *colon = strrchr(argument, ':');
  if (colon == NULL || colon == argument || !ParseCount(colon + 1, count)) return 0;
  *colon = '\0';
  *path = argument;
  return 1;
}

/* N zero bytes to standard output, or to a file opened with flags. */
static int WriteZeros(const char *path, int flags, size_t count) {
  unsigned char *bytes = calloc(count > 0 ? count : 1, 1);
  int ok;
  int fd = STDOUT_FILENO;
  if (bytes == NULL) return Fail("fill", path);
  if (flags != 0) fd = open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    ok = Fail("open", path);
  } else {
    ok = WriteAll(fd, bytes, count) ? 1 : Fail("write", path);
    if (flags != 0 && close(fd) != 0 && ok) ok = Fail("close", path);
  }
  free(bytes);
  return ok;
}

static char *TempName(const char *path) {
  size_t length = strlen(path);
  char *temp = malloc(length + sizeof kTempSuffix);
  if (temp == NULL) return NULL;
  memcpy(temp, path, length);
  memcpy(temp + length, kTempSuffix, sizeof kTempSuffix);
  return temp;
}

/* --- the fair floor ------------------------------------------------------ */

/* An input the floor does not keep goes through one buffer of this size:
 * every file of the benchmark's games but a large auxiliary data file takes
 * one read, and only the pages of this buffer are ever touched. */
#ifndef FAIR_CHUNK
#define FAIR_CHUNK ((size_t)1 << 20)
#endif

/* The kinds of step 1 come first. */
enum FairKind {
  kRead,
  kRanges,
  kAbsent,
  kList,
  kChange,
  kCreate,
  kGrow,
  kCount,
  kDir,
  kLog,
  kStdout
};

static const char *const kFairOptions[] = {"--read",   "--read-ranges", "--absent", "--list",
                                           "--change", "--create",      "--grow",   "--count",
                                           "--dir",    "--log",         "--stdout"};

struct FairFile {
  enum FairKind kind;
  const char *path;    /* points into the command line */
  size_t *ranges;      /* "--read-ranges": offset, length, count, step of each */
  size_t rangeCount;   /* quadruples in ranges */
  size_t count;        /* bytes to write */
  unsigned char *kept; /* a changed file's bytes */
  size_t size;         /* and their number */
  mode_t mode;         /* a changed file's mode */
  char *temp;          /* the temporary file's name */
  int fd;              /* the counted file, open from step 3 to step 6 */
  int made;            /* the temporary file exists */
};

/* Reads from the file's descriptor until a read reports the end: into
 * bytes (room of them), from its start when wrap is set (the bytes are
 * dropped), else behind what it holds (room must then exceed the size). */
static int ReadToEnd(int fd, const char *path, unsigned char *bytes, size_t room, int wrap,
                     size_t *size) {
  size_t used = 0;
  *size = 0;
  for (;;) {
    ssize_t done;
    if (used == room) {
      if (!wrap) {
        errno = EFBIG;
        return Fail("read (it grew while read)", path);
      }
      used = 0;
    }
    done = read(fd, bytes + used, room - used);
    if (done < 0) {
      if (errno == EINTR) continue;
      return Fail("read", path);
    }
    if (done == 0) return 1;
    used += (size_t)done;
    *size += (size_t)done;
  }
}

/* Parses a range at text, and the comma behind it if any: "OFF+LEN", or
 * "OFF+LEN*N/STEP" for N ranges of LEN bytes, each STEP bytes behind the
 * last (the block headers of a large auxiliary data file, told cheaply). */
static int ParseRange(const char **text, size_t range[4]) {
  range[2] = 1;
  range[3] = 0;
  if (!ParseDecimal(text, &range[0]) || **text != '+') return 0;
  ++*text;
  if (!ParseDecimal(text, &range[1])) return 0;
  if (**text == '*') {
    ++*text;
    if (!ParseDecimal(text, &range[2]) || **text != '/') return 0;
    ++*text;
    if (!ParseDecimal(text, &range[3])) return 0;
  }
  if (**text != ',' && **text != '\0') return 0;
  if (**text == ',' && *++*text == '\0') return 0;
  return 1;
}

/* Takes the list of ranges into quadruples: offset, length, count, step. */
static int TakeRanges(const char *text, struct FairFile *file) {
  size_t n = 1;
  const char *at;
  for (at = text; *at != '\0'; ++at) n += *at == ',';
  file->ranges = malloc(4 * n * sizeof *file->ranges);
  if (file->ranges == NULL) return 0;
  for (file->rangeCount = 0; file->rangeCount < n; ++file->rangeCount)
    if (!ParseRange(&text, file->ranges + 4 * file->rangeCount)) return 0;
  return *text == '\0';
}

/* Reads each range with positioned reads until it is full or a read reports
 * the end; a range at the end of the file is how its end is seen. */
static int ReadRanges(int fd, unsigned char *chunk, const struct FairFile *file) {
  size_t i;
  size_t k;
  for (i = 0; i < file->rangeCount; ++i) {
    const size_t *range = file->ranges + 4 * i;
    for (k = 0; k < range[2]; ++k) {
      size_t offset = range[0] + k * range[3];
      size_t length = range[1];
      while (length > 0) {
        ssize_t done = pread(fd, chunk, length < FAIR_CHUNK ? length : FAIR_CHUNK, (off_t)offset);
        if (done < 0) {
          if (errno == EINTR) continue;
          return Fail("read", file->path);
        }
        if (done == 0) break;
        offset += (size_t)done;
        length -= (size_t)done;
      }
    }
  }
  return 1;
}

/* Step 1 for one input: a changed file is kept (an fstat gives its mode and
 * the room it takes, one byte more to see the end), any other goes through
 * the shared buffer. */
/* Step 1 for a name the run looked for and did not find: one open, which
 * must fail for want of the file, or one listing of a directory that
 * answers for every such name in it (readdir to the end). */
static int LookFor(const struct FairFile *file) {
  if (file->kind == kAbsent) {
    int fd = open(file->path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      errno = EEXIST;
      return Fail("find missing", file->path);
    }
    return errno == ENOENT ? 1 : Fail("look for", file->path);
  } else {
    DIR *directory = opendir(file->path);
    int ok = 1;
    if (directory == NULL) return Fail("list", file->path);
    errno = 0;
    while (readdir(directory) != NULL) {
    }
    if (errno != 0) ok = Fail("list", file->path);
    if (closedir(directory) != 0 && ok) ok = Fail("close", file->path);
    return ok;
  }
}

static int ReadInput(unsigned char *chunk, struct FairFile *file) {
  int ok = 1;
  int fd;
  if (file->kind == kAbsent || file->kind == kList) return LookFor(file);
  fd = open(file->path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open", file->path);
  if (file->kind == kChange) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
      ok = Fail("stat", file->path);
    } else {
      file->mode = status.st_mode & 07777;
      file->kept = malloc((size_t)status.st_size + 1);
      if (file->kept == NULL) ok = Fail("hold", file->path);
    }
    if (ok) ok = ReadToEnd(fd, file->path, file->kept, (size_t)status.st_size + 1, 0, &file->size);
  } else if (file->kind == kRanges) {
    ok = ReadRanges(fd, chunk, file);
  } else {
    ok = ReadToEnd(fd, file->path, chunk, FAIR_CHUNK, 1, &file->size);
  }
  if (close(fd) != 0 && ok) ok = Fail("close", file->path);
  return ok;
}

/* Step 2: the new contents of a changed or created file, synced. */
static int WriteTemporary(struct FairFile *file) {
  const unsigned char *bytes = file->kept;
  size_t from = file->kind == kChange ? file->size : 0;
  unsigned char *padded = NULL;
  int fd;
  int ok;
  file->temp = TempName(file->path);
  if (file->temp == NULL) return Fail("name a temporary file for", file->path);
  if (file->count > from) {
    padded = calloc(file->count, 1);
    if (padded == NULL) return Fail("fill", file->temp);
    if (from > 0) memcpy(padded, bytes, from);
    bytes = padded;
  }
  fd = open(file->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
            file->kind == kChange ? file->mode : 0666);
  if (fd < 0) {
    ok = Fail("create", file->temp);
  } else {
    file->made = 1;
    ok = WriteAll(fd, bytes, file->count) ? 1 : Fail("write", file->temp);
    if (ok && fsync(fd) != 0) ok = Fail("sync", file->temp);
    if (close(fd) != 0 && ok) ok = Fail("close", file->temp);
  }
  free(padded);
  return ok;
}

/* Step 3: what a file of the message pair grew by, synced. The counted file
 * is opened without O_APPEND (a positioned write of the count would append
 * too) and stays open. */
static int Grow(struct FairFile *file, int counted) {
  unsigned char *bytes = calloc(file->count > 0 ? file->count : 1, 1);
  int ok = 1;
  int fd;
  if (bytes == NULL) return Fail("fill", file->path);
  fd = open(file->path, (counted ? O_RDWR : O_WRONLY | O_APPEND) | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) ok = Fail("open", file->path);
  if (ok && counted && lseek(fd, 0, SEEK_END) < 0) ok = Fail("find the end of", file->path);
  if (ok && !WriteAll(fd, bytes, file->count)) ok = Fail("write", file->path);
  if (ok && fsync(fd) != 0) ok = Fail("sync", file->path);
  if (fd >= 0 && counted && ok) {
    file->fd = fd;
  } else if (fd >= 0 && close(fd) != 0 && ok) {
    ok = Fail("close", file->path);
  }
  free(bytes);
  return ok;
}

static int SyncDirectory(const char *path) {
  int ok = 1;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail("open", path);
  if (fsync(fd) != 0) ok = Fail("sync", path);
  if (close(fd) != 0 && ok) ok = Fail("close", path);
  return ok;
}

/* Step 6: the count at the head of the pointers file, synced. */
static int WriteCount(const struct FairFile *file) {
  static const unsigned char count[2] = {0, 0};
  int ok = 1;
  ssize_t done;
  do {
    done = pwrite(file->fd, count, sizeof count, 0);
  } while (done < 0 && errno == EINTR);
  if (done != (ssize_t)sizeof count) ok = Fail("write the count of", file->path);
  if (ok && fsync(file->fd) != 0) ok = Fail("sync", file->path);
  if (close(file->fd) != 0 && ok) ok = Fail("close", file->path);
  return ok;
}

static int FairKindOf(const char *option) {
  int kind;
  for (kind = kRead; kind <= kStdout; ++kind)
    if (strcmp(option, kFairOptions[kind]) == 0) return kind;
  return -1;
}

/* Checks and takes the options: FILE, FILE:N or N as the option wants; one
 * "--count", naming a "--grow" file, at most one "--dir" and a "--dir"
 * whenever a name is renamed or created. */
static int ParseFair(int argc, char **argv, struct FairFile *files, int *counted, int *dir) {
  int n = 0;
  int i;
  int j;
  int renames = 0;
  *counted = -1;
  *dir = -1;
  for (i = 0; i + 1 < argc; i += 2, ++n) {
    int kind = FairKindOf(argv[i]);
    struct FairFile *file = &files[n];
    if (kind < 0) return 0;
    file->kind = (enum FairKind)kind;
    file->path = argv[i + 1];
    file->fd = -1;
    if (kind == kRanges) {
      char *colon = strrchr(argv[i + 1], ':');
      if (colon == NULL || colon == argv[i + 1] || !TakeRanges(colon + 1, file)) return 0;
      *colon = '\0';
    } else if (kind == kChange || kind == kCreate || kind == kGrow || kind == kLog) {
      if (!ParseSized(argv[i + 1], &file->path, &file->count)) return 0;
    } else if (kind == kStdout) {
      if (!ParseCount(argv[i + 1], &file->count)) return 0;
    }
    if (kind == kChange || kind == kCreate || kind == kGrow) renames = 1;
    if (kind == kCount) {
      if (*counted >= 0) return 0;
      *counted = n;
    }
    if (kind == kDir) {
      if (*dir >= 0) return 0;
      *dir = n;
    }
  }
  if (i != argc) return 0;
  if (renames && *dir < 0) return 0;
  if (*counted >= 0) {
    for (j = 0; j < n; ++j)
      if (files[j].kind == kGrow && strcmp(files[j].path, files[*counted].path) == 0) break;
    if (j == n) return 0;
    *counted = j;
  }
  return n;
}

/* The buffer every input the floor does not keep goes through: untouched
 * pages of it cost nothing. */
static unsigned char passBuffer[FAIR_CHUNK];

static int FairFloor(int argc, char **argv) {
  struct FairFile *files = calloc((size_t)argc / 2 + 1, sizeof *files);
  int counted;
  int dir;
  int n;
  int i;
  int ok = 1;
  int created = 0;
  if (files == NULL) return 1;
  n = ParseFair(argc, argv, files, &counted, &dir);
  if (n <= 0) ok = 0;
  for (i = 0; i < n && ok; ++i)
    if (files[i].kind <= kChange) ok = ReadInput(passBuffer, &files[i]);
  for (i = 0; i < n && ok; ++i)
    if (files[i].kind == kChange || files[i].kind == kCreate) ok = WriteTemporary(&files[i]);
  for (i = 0; i < n && ok; ++i)
    if (files[i].kind == kGrow) ok = Grow(&files[i], i == counted);
  for (i = 0; i < n && ok; ++i) {
    if (files[i].kind != kChange && files[i].kind != kCreate) continue;
    if (rename(files[i].temp, files[i].path) != 0)
      ok = Fail("rename over", files[i].path);
    else
      files[i].made = 0;
    created = 1;
  }
  for (i = 0; i < n && !created; ++i) created = files[i].kind == kGrow;
  if (ok && created) ok = SyncDirectory(files[dir].path);
  if (ok && counted >= 0) ok = WriteCount(&files[counted]);
  for (i = 0; i < n && ok; ++i)
    if (files[i].kind == kLog)
      ok = WriteZeros(files[i].path, O_WRONLY | O_APPEND | O_CREAT, files[i].count);
  for (i = 0; i < n && ok; ++i)
    if (files[i].kind == kStdout) ok = WriteZeros("standard output", 0, files[i].count);
  /* A failed step leaves no temporary file of the floor's behind. */
  for (i = 0; i < argc / 2 + 1; ++i) {
    if (files[i].made) unlink(files[i].temp);
    free(files[i].kept);
    free(files[i].ranges);
    free(files[i].temp);
  }
  free(files);
  if (n <= 0) return Usage();
  return ok ? 0 : 1;
}

/* --- the old floor: every file a run may write replaced ------------------ */

struct KeptFile {
  const char *path;
  unsigned char *bytes;
  size_t size;
  mode_t mode;
};

static int ReadWhole(const char *path, struct KeptFile *kept) {
  struct stat status;
  size_t got = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open", path);
  if (fstat(fd, &status) != 0) {
    close(fd);
    return Fail("stat", path);
  }
  kept->path = path;
  kept->size = (size_t)status.st_size;
  kept->mode = status.st_mode & 07777;
  kept->bytes = malloc(kept->size > 0 ? kept->size : 1);
  if (kept->bytes == NULL) {
    close(fd);
    return Fail("hold", path);
  }
  while (got < kept->size) {
    ssize_t done = read(fd, kept->bytes + got, kept->size - got);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      close(fd);
      return Fail("read", path);
    }
    got += (size_t)done;
  }
  if (close(fd) != 0) return Fail("close", path);
  return 1;
}

/* The temporary file takes the old file's mode (less the umask), so no
 * separate chmod is needed. */
static int Replace(const struct KeptFile *kept) {
  char *temp = TempName(kept->path);
  int fd;
  int ok;
  if (temp == NULL) return Fail("name a temporary file for", kept->path);
  fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kept->mode);
  if (fd < 0) {
    ok = Fail("create", temp);
  } else {
    ok = WriteAll(fd, kept->bytes, kept->size) ? 1 : Fail("write", temp);
    if (ok && fsync(fd) != 0) ok = Fail("sync", temp);
    if (close(fd) != 0 && ok) ok = Fail("close", temp);
    if (ok && rename(temp, kept->path) != 0) ok = Fail("rename over", kept->path);
    if (!ok) unlink(temp);
  }
  free(temp);
  return ok;
}

/* Index of the last "--read FILE" before argument index before, or -1. */
static int LastRead(int before, char **argv, const char *path) {
  int i;
  for (i = before - 2; i >= 1; i -= 2)
    if (strcmp(argv[i], "--read") == 0 && strcmp(argv[i + 1], path) == 0) return i;
  return -1;
}

/* argv[0] is the mode's name, the actions follow. */
static int ReplaceAllFloor(int argc, char **argv) {
  /* kept[i] holds the bytes of the "--read" at argument index i. */
  struct KeptFile *kept;
  int status = 0;
  int i;
  if (argc < 2 || argc % 2 == 0) return Usage();
  for (i = 1; i < argc; i += 2) {
    const char *option = argv[i];
    const char *path = NULL;
    size_t count = 0;
    int ok;
    if (strcmp(option, "--read") == 0) {
      ok = 1;
    } else if (strcmp(option, "--replace") == 0) {
      ok = LastRead(i, argv, argv[i + 1]) > 0;
    } else if (strcmp(option, "--stdout") == 0) {
      ok = ParseCount(argv[i + 1], &count);
    } else if (strcmp(option, "--write") == 0 || strcmp(option, "--append") == 0) {
      char *copy = strdup(argv[i + 1]);
      ok = copy != NULL && ParseSized(copy, &path, &count);
      free(copy);
    } else {
      ok = 0;
    }
    if (!ok) return Usage();
  }
  kept = calloc((size_t)argc, sizeof *kept);
  if (kept == NULL) return 1;
  for (i = 1; i < argc && status == 0; i += 2) {
    const char *option = argv[i];
    const char *path = NULL;
    size_t count = 0;
    int ok;
    if (strcmp(option, "--read") == 0) {
      ok = ReadWhole(argv[i + 1], &kept[i]);
    } else if (strcmp(option, "--replace") == 0) {
      ok = Replace(&kept[LastRead(i, argv, argv[i + 1])]);
    } else if (strcmp(option, "--stdout") == 0) {
      ParseCount(argv[i + 1], &count);
      ok = WriteZeros("standard output", 0, count);
    } else {
      ParseSized(argv[i + 1], &path, &count);
      ok = WriteZeros(
          path, O_WRONLY | O_CREAT | (strcmp(option, "--append") == 0 ? O_APPEND : O_TRUNC), count);
    }
    if (!ok) status = 1;
  }
  for (i = 1; i < argc; ++i) free(kept[i].bytes);
  free(kept);
  return status;
}

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "fair") == 0) return FairFloor(argc - 2, argv + 2);
  if (argc >= 2 && strcmp(argv[1], "replace-all") == 0) return ReplaceAllFloor(argc - 1, argv + 1);
  return Usage();
}
