// The stop signals in a process of their own: a signal is noted, never
// fatal, and the safe points name it as the run's messages do, SIGINT
// before SIGTERM before SIGHUP when more than one came, whether it came
// before the commit (noted by the handler) or during it (held pending).
#include "runtime/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quillmore {
namespace {

struct Case {
  const char* name;
  std::vector<int> before;  // raised before the commit begins
  std::vector<int> during;  // raised once it has begun
  int status;
  const char* message;  // standard output, a regular expression
};

const Case kCases[] = {
    {"nothing", {}, {}, 0, ""},
    {"one before",
     {SIGHUP},
     {},
     255,
     "Error: stopped by SIGHUP before the save changed any file\n$"},
    {"two before", {SIGHUP, SIGTERM}, {}, 255, "Error: stopped by SIGTERM before the save"},
    {"three before",
     {SIGTERM, SIGHUP, SIGINT},
     {},
     255,
     "Error: stopped by SIGINT before the save"},
    {"one during",
     {},
     {SIGTERM},
     255,
     "Error: SIGTERM arrived during the save; the save was completed first\n$"},
    {"two during", {}, {SIGHUP, SIGINT}, 255, "Error: SIGINT arrived during the save"},
};

// Runs the safe points of a run with the signals of the case raised; the
// process ends through the message or with status 0.
[[noreturn]] void RunSafePoints(const Case& c) {
  ::dup2(2, 1);  // the messages, on standard error for the death test
  HoldStopSignals();
  for (int signal : c.before) ::raise(signal);
  StopIfSignalled();
  BeginCommit();
  for (int signal : c.during) ::raise(signal);
  StopIfSignalled();  // no longer a safe point
  ExitIfSignalledDuringSave();
  std::exit(0);
}

TEST(StopSignalsInProcess, NotedBeforeTheCommitAndHeldDuringIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(RunSafePoints(c), ::testing::ExitedWithCode(c.status), c.message);
  }
  GTEST_FLAG_SET(death_test_style, "fast");
}

}  // namespace
}  // namespace quillmore
