/*
 * Checks how the current turn stamp is derived from "nextturn.hst" and "lastturn.hst" under
 * different configurations, auxiliary versions and fresh-start settings. The helpers build file
 * bytes and expected stamps from the same texts, and the fixture runs the runtime around each test
 * that reads files. Those tests write the files and set the version before calling ReadTurnStamps,
 * then look at the resulting global state through CurrentTurnStamp, TurnStampMissing and
 * NextTurnNumber. The last test also calls EstablishTurnStamp, which works out the stamp again
 * from what was already read.
 */
#include "runtime/turnstamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "config/hostconfig.h"
#include "hostfiles/auxversion.h"
#include "runtime/cleanup.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::TempDir;

// Each text is 18 characters, a 10-character date directly followed by an 8-character time, so
// with the two bytes of the turn a stamp takes 20.
const std::string kNextText = "06-11-200512:00:01";
const std::string kLastText = "06-10-200511:59:59";

Bytes StampBytes(const std::string& text, uint16_t turn) {
  Bytes bytes(text.begin(), text.end());
  testing::AppendLE16(bytes, turn);
  return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Starts from a zeroed stamp, so a text shorter than the field leaves zero bytes after it, and a
// longer one is cut to the field.
TurnStamp Stamp(const std::string& text, uint16_t turn) {
  TurnStamp stamp{};
  std::memcpy(stamp.text, text.data(), std::min(text.size(), sizeof stamp.text));
  stamp.turn = turn;
  return stamp;
}

// The texts are compared over the whole field by explicit length, since the field need not end in
// a zero byte and bytes after one must match too.
void ExpectStamp(const TurnStamp& actual, const TurnStamp& expected) {
  EXPECT_EQ(std::string(actual.text, sizeof actual.text),
            std::string(expected.text, sizeof expected.text));
  EXPECT_EQ(actual.turn, expected.turn);
}

class TurnStampTest : public ::testing::Test {
 protected:
  // The configuration the stamps depend on exists while the runtime runs.
  void SetUp() override {
    SetGameDirectory(game.path());
    RuntimeStart();
  }
  // The directory, fresh flag and version are global, so they are put back for whichever test runs
  // next. The temporary directory is a member and outlives this call, so it still exists while the
  // runtime stops.
  void TearDown() override {
    RuntimeStop();
    SetGameDirectory(".");
    SetAuxFresh(false);
    SetAuxVersion(4, 0);
  }
  TempDir game;
};

// The size in memory equals the size on disk, so the structure has no padding.
TEST(TurnStampRecordTest, IsTwentyBytesOnDisk) {
  EXPECT_EQ(kTurnStampDescriptor.count, 2);
  EXPECT_EQ(RecordDiskSize(kTurnStampDescriptor), 20);
  EXPECT_EQ(sizeof(TurnStamp), 20u);
}

TEST_F(TurnStampTest, CurrentStampFollowsTheFilesTheConfigurationAndTheVersion) {
  struct Case {
    const char* name;
    std::optional<Bytes> nextTurn;
    std::optional<Bytes> lastTurn;
    bool binaryConfig;
    uint8_t auxMajor;
    bool fresh;
    bool missing;
    TurnStamp current;
    uint16_t nextTurnNumber;
  };
  const TurnStamp zero{};
  const TurnStamp next42 = Stamp(kNextText, 42);
  const Bytes next42Bytes = StampBytes(kNextText, 42);
  // A "nextturn" under 20 bytes counts as missing and gives a zero stamp. Otherwise its stamp
  // stands unless "lastturn" is consulted, which takes a binary configuration, or version 4
  // without a fresh start. If the texts then differ over the length "lastturn" has, its bytes
  // replace the start of the text and the turn drops by one: "07-11-2005" over
  // "06-11-200512:00:01" gives "07-11-200512:00:01" and turn 41. NextTurnNumber stays 42
  // throughout.
  const Case cases[] = {
      {"no nextturn", std::nullopt, Text(kLastText), true, 4, false, true, zero, 0},
      {"nextturn of 19 bytes", Bytes(next42Bytes.begin(), next42Bytes.end() - 1), Text(kLastText),
       true, 4, false, true, zero, 0},
      {"empty nextturn", Bytes{}, std::nullopt, false, 4, false, true, zero, 0},
      {"text config, version 3", next42Bytes, Text(kLastText), false, 3, false, false, next42, 42},
      {"text config, fresh start", next42Bytes, Text(kLastText), false, 4, true, false, next42, 42},
      {"version 4, other last text", next42Bytes, Text(kLastText), false, 4, false, false,
       Stamp(kLastText, 41), 42},
      {"version 4, same last text", next42Bytes, Text(kNextText), false, 4, false, false, next42,
       42},
      {"binary config, version 3", next42Bytes, Text(kLastText), true, 3, false, false,
       Stamp(kLastText, 41), 42},
      {"binary config, fresh start", next42Bytes, Text(kLastText), true, 4, true, false,
       Stamp(kLastText, 41), 42},
      {"version 4, no lastturn", next42Bytes, std::nullopt, false, 4, false, false, next42, 42},
      {"lastturn longer than the text", next42Bytes, Text(kLastText + "trailing"), false, 4, false,
       false, Stamp(kLastText, 41), 42},
      {"short lastturn matching the start", next42Bytes, Text(kNextText.substr(0, 10)), false, 4,
       false, false, next42, 42},
      {"short lastturn differing", next42Bytes, Text("07-11-2005"), false, 4, false, false,
       Stamp("07-11-200512:00:01", 41), 42},
      {"empty lastturn", next42Bytes, Bytes{}, false, 4, false, false, next42, 42},
      {"turn 0 goes back to 65535", StampBytes(kNextText, 0), Text(kLastText), false, 4, false,
       false, Stamp(kLastText, 65535), 0},
      {"bytes after the stamp", Joined(StampBytes(kNextText, 7), {1, 2, 3}), Text(kNextText), false,
       4, false, false, Stamp(kNextText, 7), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps one case's files from being found by the next.
    TempDir dir;
    SetGameDirectory(dir.path());
    // An absent optional leaves the file out, while empty Bytes writes a file of no length; the
    // table tests both.
    if (c.nextTurn) testing::WriteFile(dir.File("nextturn.hst"), *c.nextTurn);
    if (c.lastTurn) testing::WriteFile(dir.File("lastturn.hst"), *c.lastTurn);
    SetBinaryConfigUsed(c.binaryConfig);
    SetAuxVersion(c.auxMajor, 0);
    SetAuxFresh(c.fresh);
    // The result is 1 even when the stamp is missing, so a caller learns of that from
    // TurnStampMissing.
    EXPECT_EQ(ReadTurnStamps(), 1);
    EXPECT_EQ(TurnStampMissing(), c.missing);
    ExpectStamp(CurrentTurnStamp(), c.current);
    EXPECT_EQ(NextTurnNumber(), c.nextTurnNumber);
  }
}

TEST_F(TurnStampTest, UpperCaseNamesAreFound) {
  testing::WriteFile(game.File("NEXTTURN.HST"), StampBytes(kNextText, 42));
  testing::WriteFile(game.File("LASTTURN.HST"), Text(kLastText));
  SetAuxVersion(4, 0);
  ReadTurnStamps();
  EXPECT_FALSE(TurnStampMissing());
  // Turn 41 with the last text shows that both names were found; without "LASTTURN.HST" the stamp
  // would be the next text with 42.
  ExpectStamp(CurrentTurnStamp(), Stamp(kLastText, 41));
}

// Every call starts again: a changed version or a vanished file changes the result.
TEST_F(TurnStampTest, EachCallRepeatsEveryStep) {
  testing::WriteFile(game.File("nextturn.hst"), StampBytes(kNextText, 42));
  testing::WriteFile(game.File("lastturn.hst"), Text(kLastText));
  SetAuxVersion(3, 0);
  ReadTurnStamps();
  ExpectStamp(CurrentTurnStamp(), Stamp(kNextText, 42));
  SetAuxVersion(4, 0);
  ReadTurnStamps();
  ExpectStamp(CurrentTurnStamp(), Stamp(kLastText, 41));
  // "lastturn.hst" is still there, yet the stamp goes back to zero: it gives no stamp by itself,
  // and nothing of the earlier result is kept.
  std::remove(game.File("nextturn.hst").c_str());
  ReadTurnStamps();
  EXPECT_TRUE(TurnStampMissing());
  ExpectStamp(CurrentTurnStamp(), TurnStamp{});
  EXPECT_EQ(NextTurnNumber(), 0);
}

// Establishing the stamp again follows the version and takes the files as
// they were read: each file is read once, "lastturn.hst" only once needed.
TEST_F(TurnStampTest, EstablishingAgainUsesTheFilesAsRead) {
  testing::WriteFile(game.File("nextturn.hst"), StampBytes(kNextText, 42));
  testing::WriteFile(game.File("lastturn.hst"), Text(kLastText));
  SetAuxVersion(3, 0);
  ReadTurnStamps();
  ExpectStamp(CurrentTurnStamp(), Stamp(kNextText, 42));
  // With the file gone, turn 42 can come only from what ReadTurnStamps kept.
  std::remove(game.File("nextturn.hst").c_str());
  SetAuxVersion(4, 0);
  EstablishTurnStamp();
  EXPECT_FALSE(TurnStampMissing());
  ExpectStamp(CurrentTurnStamp(), Stamp(kLastText, 41));
  std::remove(game.File("lastturn.hst").c_str());
  SetAuxVersion(3, 0);
  EstablishTurnStamp();
  // Getting 42 back shows that deriving 41 did not overwrite the stamp read from "nextturn.hst";
  // the next switch to version 4 therefore gives 41 again, not 40.
  ExpectStamp(CurrentTurnStamp(), Stamp(kNextText, 42));
  SetAuxVersion(4, 0);
  EstablishTurnStamp();
  ExpectStamp(CurrentTurnStamp(), Stamp(kLastText, 41));
  // Reading again starts from the files as they are now.
  ReadTurnStamps();
  EXPECT_TRUE(TurnStampMissing());
  ExpectStamp(CurrentTurnStamp(), TurnStamp{});
}

}  // namespace
}  // namespace quillmore
