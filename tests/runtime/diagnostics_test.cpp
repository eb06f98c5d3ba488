#include "runtime/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/openfiles.h"
#include "runtime/memory.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::TempDir;

// Runs body in a child process with a log in dir; returns the console output.
template <class Body>
std::string RunWithLog(const TempDir& dir, Body body, int* status = nullptr) {
  ::testing::internal::CaptureStdout();
  pid_t pid = fork();
  if (pid == 0) {
    SetGameDirectory(dir.path());
    static HostStream log;
    log = OpenOutputFile("quillmore.log", FilePlace::Game, OpenOption::InPlace);
    SetLogStream(&log);
    body();
    std::exit(0);
  }
  int childStatus = 0;
  waitpid(pid, &childStatus, 0);
  if (status) *status = WEXITSTATUS(childStatus);
  return ::testing::internal::GetCapturedStdout();
}

TEST(Diagnostics, LinesGoToTheLogAndTheConsoleWithTheirPrefixes) {
  TempDir dir;
  std::string console = RunWithLog(dir, [] {
    ReportError("%s: parameter error at line %u", "quillmore.src", 7u);
    ReportWarning("first\rsecond\rthird");
    ReportInfo("ends with a return\r");
    ReportInfo("");
    ReportInfo("line feed inside\nand at the end\n");
  });
  const std::string expected =
      "Error: quillmore.src: parameter error at line 7\n"
      "Warning: first\nsecond\nthird\n"
      "ends with a return\n\n"
      "\n"
      "line feed inside\nand at the end\n\n";
  EXPECT_EQ(console, expected);
  EXPECT_EQ(testing::ReadTextFile(dir.File("quillmore.log")), expected);
}

TEST(Diagnostics, FatalErrorEndsWithStatus255AndACompleteLog) {
  TempDir dir;
  int status = 0;
  std::string console = RunWithLog(
      dir,
      [] {
        ReportInfo("before");
        ReportFatal("Cannot read host data.");
      },
      &status);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(console, "before\nError: Cannot read host data.\n");
  EXPECT_EQ(testing::ReadTextFile(dir.File("quillmore.log")), console);
}

TEST(Diagnostics, AssertionNamesModuleAndLine) {
  TempDir dir;
  int status = 0;
  std::string console = RunWithLog(
      dir, [] { AssertionFailed("planets", 42); }, &status);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(console, "Error: Assertion failed! File: planets  Line: 42\n\n");
}

TEST(Diagnostics, LongMessagesAreCutToTheBuffer) {
  TempDir dir;
  std::string console = RunWithLog(dir, [] {
    std::string huge(5000, 'x');
    ReportInfo("%s", huge.c_str());
  });
  EXPECT_EQ(console, std::string(kMessageBufferSize - 1, 'x') + "\n");
}

TEST(Diagnostics, BeforeTheLogMessagesGoToTheConsoleOnly) {
  TempDir dir;
  ::testing::internal::CaptureStdout();
  pid_t pid = fork();
  if (pid == 0) {
    SetLogStream(nullptr);
    ReportFatal("early");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: early\n");
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

void* FailingAlloc(std::size_t) { return nullptr; }
void* FailingCalloc(std::size_t, std::size_t) { return nullptr; }
const Allocator kFailing{FailingAlloc, FailingCalloc};

TEST(Memory, FailedAllocationEndsWithOutOfMemory) {
  TempDir dir;
  int status = 0;
  std::string console = RunWithLog(
      dir,
      [] {
        ReportInfo("first message creates the buffer");
        SetAllocatorForTesting(&kFailing);
        MemAlloc(10);
      },
      &status);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(console, "first message creates the buffer\nError: out of memory\n");
  EXPECT_EQ(testing::ReadTextFile(dir.File("quillmore.log")), console);
}

TEST(Memory, WithoutAMessageBufferTheBannerEndsWithStatus1) {
  // A fresh process: earlier tests of this one have created the message buffer.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetAllocatorForTesting(&kFailing);
        MemCalloc(4, 4);
      },
      ::testing::ExitedWithCode(1), "\\*\\*\\*\n\\*\\*\\* Out of memory\n\\*\\*\\*\n");
  GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(Memory, AfterAFailureEveryAllocationEndsWithTheBanner) {
  EXPECT_EXIT(
      {
        SetAllocatorForTesting(&kFailing);
        SetFatalHandler([](int) {
          SetAllocatorForTesting(nullptr);
          SetFatalHandler(nullptr);
          MemAlloc(1);  // a second allocation after the failure
          std::exit(99);
        });
        ReportInfo("buffer");
        MemAlloc(1);
      },
      ::testing::ExitedWithCode(1), "Out of memory");
}

TEST(Memory, BlocksAreZeroFilledAndFreeingNothingIsHarmless) {
  unsigned char* block = static_cast<unsigned char*>(MemCalloc(16, 4));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  MemFree(block);
  MemFree(nullptr);
  void* raw = MemAlloc(0);
  EXPECT_NE(raw, nullptr);
  MemFree(raw);
}

}  // namespace
}  // namespace quillmore
