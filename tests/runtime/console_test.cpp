// The console buffer: a pipe or a file takes the console text in one piece
// at the flush, a terminal still takes each line as it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

// Reads what is there now, without waiting ("" when nothing is).
std::string ReadAvailable(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string text;
  char piece[4096];
  for (;;) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n <= 0) break;
    text.append(piece, static_cast<std::size_t>(n));
  }
  ::fcntl(fd, F_SETFL, flags);
  return text;
}

// In a child whose standard output is out: BufferConsole, then lines of
// console text of `total` bytes through stdio; tells the parent on `told`
// and waits on `go` before it flushes and ends. The parent reads out at
// those two points; returns what it read before and after the flush.
struct Halves {
  std::string beforeFlush;
  std::string afterFlush;
};
Halves WriteInChild(int out, int reader, std::size_t total) {
  int told[2];
  int go[2];
  EXPECT_EQ(::pipe(told), 0);
  EXPECT_EQ(::pipe(go), 0);
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // A stream as a new process has it: reopened, so nothing is decided
    // about its buffer yet; then on out.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
    ::dup2(out, STDOUT_FILENO);
    BufferConsole();
    const std::string line(99, 'x');
    for (std::size_t written = 0; written < total; written += 100)
      std::printf("%s\n", line.c_str());
    char byte = 1;
    if (::write(told[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) _exit(2);
    std::fflush(stdout);
    _exit(0);
  }
  Halves halves;
  char byte = 0;
  EXPECT_EQ(::read(told[0], &byte, 1), 1);
  halves.beforeFlush = ReadAvailable(reader);
  EXPECT_EQ(::write(go[1], &byte, 1), 1);
  int status = -1;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  halves.afterFlush = ReadAvailable(reader);
  for (int fd : {told[0], told[1], go[0], go[1]}) ::close(fd);
  return halves;
}

TEST(Console, APipeTakesTheTextInOnePieceAtTheFlush) {
  int data[2];
  ASSERT_EQ(::pipe(data), 0);
  // More than the C library's own buffer of 4 KiB, less than a pipe holds.
  constexpr std::size_t kTotal = 6000;
  Halves halves = WriteInChild(data[1], data[0], kTotal);
  EXPECT_EQ(halves.beforeFlush, "");
  EXPECT_EQ(halves.afterFlush.size(), kTotal);
  ::close(data[0]);
  ::close(data[1]);
}

TEST(Console, ATerminalTakesEachLineAsItEnds) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    GTEST_SKIP() << "no terminal to open";
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  Halves halves = WriteInChild(slave, master, 300);
  // Line by line: all three lines are there before the flush (the terminal
  // turns each line end into two characters).
  EXPECT_EQ(halves.beforeFlush.size(), 303u) << halves.beforeFlush;
  EXPECT_EQ(halves.afterFlush, "");
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace quillmore
