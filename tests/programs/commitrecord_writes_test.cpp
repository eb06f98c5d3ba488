// The commit record is written once per save, whether the reports are
// appended to an existing message pair (the record then comes before the
// appended bytes) or the save makes the pair (the record then names its new
// files from the start), and it comes before the first rename of a host
// file. Seen in the operations quillmore-trace records of a run.
#include "tests/programs/game_fixture.h"
#include "tests/support/crashstates.h"

namespace quillmore::testing {
namespace {

TEST(CommitRecordWrites, OncePerSaveAndBeforeTheFirstRename) {
  for (bool existingPair : {true, false}) {
    SCOPED_TRACE(existingPair ? "reports appended to the pair" : "the pair made by the save");
    TempDir game, records;
    WriteGame(game);
    if (existingPair) {
      WriteFile(game.File("messpnt.ext"), {1, 0, 1, 0, 1, 0, 0, 0, 3, 0});
      WriteFile(game.File("mess.ext"), {46, 46, 26});
    }
    std::string record = records.File("run.trace");
    ProgramResult run =
        RunAddon(game.path(), {}, "quillmore-trace",
                 {"QUILLMORE_TRACE_DIR=" + game.path(), "QUILLMORE_TRACE_FILE=" + record});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    CrashTrace trace;
    std::string error;
    ASSERT_TRUE(ParseCrashTrace(ReadTextFile(record), game.path(), trace, error)) << error;
    int recordRenames = 0;
    int firstRename = -1;
    int recordAt = -1;
    for (std::size_t i = 0; i < trace.cuts.size(); ++i) {
      const std::string& label = trace.cuts[i].label;
      if (label == "before Rename 'quillmore.commit'") {
        ++recordRenames;
        recordAt = static_cast<int>(i);
      } else if ((label.rfind("before Rename '", 0) == 0 ||
                  label.rfind("before Exchange '", 0) == 0) &&
                 firstRename < 0) {
        firstRename = static_cast<int>(i);
      }
    }
    EXPECT_EQ(recordRenames, 1);
    ASSERT_GE(firstRename, 0);
    EXPECT_LT(recordAt, firstRename);
    if (existingPair) {
      // Before the first byte appended to "mess.ext".
      int appended = -1;
      for (std::size_t i = 0; i < trace.cuts.size() && appended < 0; ++i) {
        if (trace.cuts[i].label == "before Write 'mess.ext'") appended = static_cast<int>(i);
      }
      ASSERT_GE(appended, 0);
      EXPECT_LT(recordAt, appended);
    }
  }
}

}  // namespace
}  // namespace quillmore::testing
