/*
 * Checks which auxiliary data version a process starts with, given the environment variable
 * SARVO_VERSION, and how a version or fresh mark set by hand changes the answer. That state lives
 * for the whole process, so the steps of a case run in a child process that prints its findings on
 * standard error and exits. The parent then matches the complete output against an anchored
 * pattern.
 */
#include "hostfiles/auxversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmore {
namespace {

// Prints "<result> <major> <minor>" of one query on standard error.
void PrintVersion(uint16_t major = 99, uint16_t minor = 99) {
  // The query overwrites both arguments only when it has an answer. The defaults of 99 would show
  // up in the output if it left them alone.
  int result = GetAuxDataVersion(major, minor);
  std::fprintf(stderr, "version %d %u %u\n", result, major, minor);
}

// A null pointer removes the variable, which is a different case from setting it to an empty
// string.
void SetVariable(const char* value) {
  if (value == nullptr) {
    unsetenv("SARVO_VERSION");
  } else {
    setenv("SARVO_VERSION", value, 1);
  }
}

// The starting version is taken once per process: each case runs in a
// freshly started copy of the test program.
class AuxVersionFreshProcessTest : public ::testing::Test {
 protected:
  // The "threadsafe" style runs the test program again for the child instead of only forking, so
  // the child inherits no version from the parent. The old style is put back in TearDown for the
  // other tests.
  void SetUp() override {
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, style_); }

 private:
  std::string style_;
};

TEST_F(AuxVersionFreshProcessTest, StartingVersionComesFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: not set
    const char* expected;
  };
  // Reading skips leading white space and stops at the first character that is no digit, so "3.9"
  // gives 3. Other numbers than 3 and 4 fall back to 4. "4294967299" is 2^32 + 3 and would pass as
  // 3 if the conversion wrapped at 32 bits.
  const Case cases[] = {
      {nullptr, "version 1 4 0"},
      {"3", "version 1 3 0"},
      {"4", "version 1 4 0"},
      {" 4abc", "version 1 4 0"},
      {"\t\n 3", "version 1 3 0"},
      {"+3", "version 1 3 0"},
      {"03", "version 1 3 0"},
      {"3.9", "version 1 3 0"},
      {"-3", "version 1 4 0"},
      {"5", "version 1 4 0"},
      {"0", "version 1 4 0"},
      {"", "version 1 4 0"},
      {"abc", "version 1 4 0"},
      {"+", "version 1 4 0"},
      {"- 3", "version 1 4 0"},
      {"4294967299", "version 1 4 0"},
      {"99999999999999999999999993", "version 1 4 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    EXPECT_EXIT(
        {
          SetVariable(c.value);
          PrintVersion();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), std::string("^") + c.expected + "\n$");
  }
}

TEST_F(AuxVersionFreshProcessTest, UsableValueIsRememberedForTheProcess) {
  EXPECT_EXIT(
      {
        SetVariable("3");
        PrintVersion();
        SetVariable("4");
        InitAuxVersion();
        PrintVersion();
        SetVariable(nullptr);
        InitAuxVersion();
        PrintVersion();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^version 1 3 0\nversion 1 3 0\nversion 1 3 0\n$");
  // An unusable value is not remembered: a later usable one still counts.
  EXPECT_EXIT(
      {
        SetVariable("5");
        PrintVersion();
        SetVariable("3");
        InitAuxVersion();
        PrintVersion();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^version 1 4 0\nversion 1 3 0\n$");
}

TEST_F(AuxVersionFreshProcessTest, FileVersionAndFreshMark) {
  // While the data are marked fresh the query returns 0 and leaves 7 and 8 as passed.
  // InitAuxVersion then drops the 3.1 set by hand and returns to the start value 4.0.
  EXPECT_EXIT(
      {
        SetVariable(nullptr);
        std::fprintf(stderr, "major %u fresh %d\n", AuxVersionMajor(), AuxFresh());
        SetAuxVersion(3, 1);
        PrintVersion();
        SetAuxFresh(true);
        std::fprintf(stderr, "fresh %d\n", AuxFresh());
        PrintVersion(7, 8);
        SetAuxFresh(false);
        InitAuxVersion();
        PrintVersion();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^major 4 fresh 0\nversion 1 3 1\nfresh 1\nversion 0 7 8\nversion 1 4 0\n$");
  // A version given before the first query is not replaced by the start value.
  EXPECT_EXIT(
      {
        SetVariable("3");
        SetAuxVersion(4, 2);
        PrintVersion();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^version 1 4 2\n$");
}

}  // namespace
}  // namespace quillmore
