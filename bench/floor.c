/* quillmore-floor: the benchmark's floor, written against the C library and
 * POSIX only. It does the file work a run of the add-on must do, each piece
 * once and in the cheapest plain way, and nothing else: no record is
 * decoded, no option looked up, no planet checked. The benchmark driver
 * (bench/run.py) tells it which files and how many bytes.
 *
 *   quillmore-floor ACTION...
 *
 * The actions run in the order given:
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
 * Exit status 0 when every action succeeded, 1 after the first that failed
 * (with a message on standard error), 2 for a bad command line.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

struct KeptFile {
  const char *path;
  unsigned char *bytes;
  size_t size;
  mode_t mode;
};

static int Fail(const char *what, const char *path) {
  fprintf(stderr, "quillmore-floor: cannot %s '%s': %s\n", what, path, strerror(errno));
  return 0;
}

static int Usage(void) {
  fputs(
      "usage: quillmore-floor [--read FILE | --replace FILE | --write FILE:N |\n"
      "                        --append FILE:N | --stdout N]...\n",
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
  size_t length = strlen(kept->path);
  static const char suffix[] = ".floor-tmp";
  char *temp = malloc(length + sizeof suffix);
  int fd;
  int ok;
  if (temp == NULL) return Fail("name a temporary file for", kept->path);
  memcpy(temp, kept->path, length);
  memcpy(temp + length, suffix, sizeof suffix);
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

static int ParseCount(const char *text, size_t *count) {
  char *end = NULL;
  unsigned long long value;
  if (*text < '0' || *text > '9') return 0;
  errno = 0;
  value = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > (size_t)-1 / 2) return 0;
  *count = (size_t)value;
  return 1;
}

/* Splits FILE:N at its last colon; the colon is overwritten. */
static int ParseSized(char *argument, const char **path, size_t *count) {
  char *colon = strrchr(argument, ':');
  if (colon == NULL || colon == argument || !ParseCount(colon + 1, count)) return 0;
  *colon = '\0';
  *path = argument;
  return 1;
}

static int WriteNew(const char *path, int flags, size_t count) {
  unsigned char *bytes = calloc(count > 0 ? count : 1, 1);
  int ok;
  int fd;
  if (bytes == NULL) return Fail("fill", path);
  fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) {
    ok = Fail("open", path);
  } else {
    ok = WriteAll(fd, bytes, count) ? 1 : Fail("write", path);
    if (close(fd) != 0 && ok) ok = Fail("close", path);
  }
  free(bytes);
  return ok;
}

static int WriteStdout(size_t count) {
  unsigned char *bytes = calloc(count > 0 ? count : 1, 1);
  int ok;
  if (bytes == NULL) return Fail("fill", "standard output");
  ok = WriteAll(STDOUT_FILENO, bytes, count) ? 1 : Fail("write", "standard output");
  free(bytes);
  return ok;
}

/* Index of the last "--read FILE" before argument index before, or -1. */
static int LastRead(int before, char **argv, const char *path) {
  int i;
  for (i = before - 2; i >= 1; i -= 2)
    if (strcmp(argv[i], "--read") == 0 && strcmp(argv[i + 1], path) == 0) return i;
  return -1;
}

int main(int argc, char **argv) {
  /* kept[i] holds the bytes of the "--read" at argument index i. */
  struct KeptFile *kept;
  int status = 0;
  int i;
  if (argc < 2 || argc % 2 == 0) return Usage();
  /* The whole command line is checked before any file is touched. */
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
      ok = WriteStdout(count);
    } else {
      ParseSized(argv[i + 1], &path, &count);
      ok = WriteNew(path, strcmp(option, "--append") == 0 ? O_APPEND : O_TRUNC, count);
    }
    if (!ok) status = 1;
  }
  for (i = 1; i < argc; ++i) free(kept[i].bytes);
  free(kept);
  return status;
}
