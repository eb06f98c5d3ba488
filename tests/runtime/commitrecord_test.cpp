#include "runtime/commitrecord.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::TempDir;

constexpr char kUndoes[] =
    "an earlier run was stopped during its save, so the game may be part old, part new; the "
    "next run of quillmore first undoes that save (every file back as it was before it, its "
    "reports not sent)";
constexpr char kFinishes[] =
    "an earlier run was stopped after its save had landed and its reports were sent; the next "
    "run of quillmore first finishes its clean-up";

// The old and the new contents of a record's file, from the files holding them.
void Fingerprint(CommitRecordFile& file, const std::string& old, const std::string& fresh) {
  EXPECT_EQ(FingerprintFile(old, file.oldSize, file.oldSum), 1);
  EXPECT_EQ(FingerprintFile(fresh, file.newSize, file.newSum), 1);
}

// A record of one replaced file and of a pair holding one message, written
// into a temporary game directory.
class CommitRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGameDirectory(game.path());
    testing::WriteTextFile(game.File("pdata.hst"), "old");
    testing::WriteTextFile(game.File("pdata.hst.quillmore-Ab12Cd"), "new");
    testing::WriteFile(game.File("messpnt.ext"), {1, 0, 1, 0, 1, 0, 0, 0, 3, 0, 9, 9});
    testing::WriteFile(game.File("mess.ext"), {46, 46, 26});
    CommitRecordFile file;
    file.target = game.File("pdata.hst");
    file.temporary = game.File("pdata.hst.quillmore-Ab12Cd");
    file.backup = game.File("pdata.hst.quillmore-aB67cD");
    file.existed = true;
    Fingerprint(file, file.target, file.temporary);
    record.files.push_back(file);
    record.pair.present = true;
    record.pair.texts = game.File("mess.ext");
    record.pair.textsLength = 3;
    record.pair.pointers = game.File("messpnt.ext");
    record.pair.pointersLength = 12;
    record.pair.keptFrom = 10;
    record.pair.oldCount = 1;
    record.pair.newCount = 3;
    ASSERT_EQ(WriteCommitRecord(record), 1);
    bytes = testing::ReadFile(game.File(kCommitRecordName));
  }
  void TearDown() override { SetGameDirectory("."); }

  TempDir game;
  CommitRecord record;
  Bytes bytes;
};

TEST_F(CommitRecordTest, TheNoteTellsUndoFromFinish) {
  EXPECT_EQ(record.pair.kept, std::string("\x09\x09"));
  EXPECT_FALSE(testing::FileExists(game.File("quillmore.commit.new")));
  EXPECT_EQ(InterruptedSaveNote(game.path()), kUndoes);
  Bytes counted = testing::ReadFile(game.File("messpnt.ext"));
  counted[0] = 3;
  testing::WriteFile(game.File("messpnt.ext"), counted);
  EXPECT_EQ(InterruptedSaveNote(game.path()), kFinishes);
  ASSERT_EQ(RemoveCommitRecord(CommitRecordPath(), true), 1);
  EXPECT_EQ(InterruptedSaveNote(game.path()), "");
}

// Every record cut short and every record with one byte changed is refused
// as a whole: no part of it is ever acted on.
TEST_F(CommitRecordTest, EveryCutOrChangedRecordIsRefused) {
  const std::string refused = "the commit record '" + game.File(kCommitRecordName) +
                              "' of an interrupted save cannot be read; the next run of "
                              "quillmore stops until it is dealt with";
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    testing::WriteFile(game.File(kCommitRecordName), testing::Prefix(bytes, n));
    EXPECT_EQ(InterruptedSaveNote(game.path()), refused);
    Bytes changed = bytes;
    changed[n] ^= 0x20;
    testing::WriteFile(game.File(kCommitRecordName), changed);
    EXPECT_EQ(InterruptedSaveNote(game.path()), refused);
  }
  testing::WriteFile(game.File(kCommitRecordName), bytes);
  EXPECT_EQ(InterruptedSaveNote(game.path()), kUndoes);
}

// The message pair lies in the game directory: a record that names it
// elsewhere (where a run as root would cut a file back) is refused whole.
TEST_F(CommitRecordTest, APairOutsideTheGameDirectoryIsRefused) {
  TempDir elsewhere;
  testing::WriteTextFile(elsewhere.File("passwd"), "not to be cut");
  record.pair.texts = elsewhere.File("passwd");
  record.pair.textsLength = 0;
  ASSERT_EQ(WriteCommitRecord(record), 1);
  EXPECT_NE(InterruptedSaveNote(game.path()).find("cannot be read"), std::string::npos);
  SetFatalHandler(testing::ThrowOnFatal);
  std::string out =
      testing::OutputOf([] { EXPECT_THROW(RecoverInterruptedSave(), testing::FatalStop); });
  SetFatalHandler(nullptr);
  EXPECT_NE(out.find("of an interrupted save is damaged; nothing was changed"), std::string::npos)
      << out;
  EXPECT_EQ(testing::ReadTextFile(elsewhere.File("passwd")), "not to be cut");
}

// The recovery puts the old file back from where the record says it is and
// gives the pair its old length and bytes, then removes the record.
TEST_F(CommitRecordTest, RecoveryUndoesALandedFile) {
  // As after the exchange: the old file under the temporary name.
  ASSERT_EQ(::renameat2(AT_FDCWD, game.File("pdata.hst.quillmore-Ab12Cd").c_str(), AT_FDCWD,
                        game.File("pdata.hst").c_str(), RENAME_EXCHANGE),
            0);
  testing::WriteFile(game.File("messpnt.ext"),
                     {1, 0, 1, 0, 1, 0, 0, 0, 3, 0, 2, 0, 4, 0, 0, 0, 9, 0});
  testing::WriteFile(game.File("mess.ext"), {46, 46, 26, 50, 50, 26, 26});
  std::string out = testing::OutputOf([] { RecoverInterruptedSave(); });
  EXPECT_EQ(out,
            "Warning: An earlier run was stopped during its save; it is now undone: every file is "
            "as it was before that run, and its reports were not sent\n");
  EXPECT_EQ(testing::ReadTextFile(game.File("pdata.hst")), "old");
  EXPECT_FALSE(testing::FileExists(game.File("pdata.hst.quillmore-Ab12Cd")));
  EXPECT_TRUE(testing::ReadFile(game.File("messpnt.ext")) ==
              (Bytes{1, 0, 1, 0, 1, 0, 0, 0, 3, 0, 9, 9}));
  EXPECT_TRUE(testing::ReadFile(game.File("mess.ext")) == (Bytes{46, 46, 26}));
  EXPECT_FALSE(testing::FileExists(game.File(kCommitRecordName)));
  EXPECT_EQ(testing::OutputOf([] { RecoverInterruptedSave(); }), "") << "nothing left to do";
}

// A record naming a file outside the game directory is acted on only when
// the run (or root) wrote it, or the record's owner owns that file: one of
// another user could make a root run rename files anywhere.
TEST_F(CommitRecordTest, AnotherUsersRecordNamingFilesOutsideIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the record to another user needs root";
  TempDir elsewhere;
  testing::WriteTextFile(elsewhere.File("pdata.hst"), "root's");
  testing::WriteTextFile(elsewhere.File("pdata.hst.quillmore-Ab12Cd"), "planted");
  record.files[0].target = elsewhere.File("pdata.hst");
  record.files[0].temporary = elsewhere.File("pdata.hst.quillmore-Ab12Cd");
  record.files[0].backup = elsewhere.File("pdata.hst.quillmore-aB67cD");
  Fingerprint(record.files[0], elsewhere.File("pdata.hst.quillmore-Ab12Cd"),
              elsewhere.File("pdata.hst"));
  ASSERT_EQ(WriteCommitRecord(record), 1);
  ASSERT_EQ(::chown(game.File(kCommitRecordName).c_str(), 65534, 65534), 0);
  SetFatalHandler(testing::ThrowOnFatal);
  std::string out =
      testing::OutputOf([] { EXPECT_THROW(RecoverInterruptedSave(), testing::FatalStop); });
  SetFatalHandler(nullptr);
  EXPECT_EQ(out, "Error: the commit record '" + game.File(kCommitRecordName) +
                     "' of an interrupted save names '" + elsewhere.File("pdata.hst") +
                     "', outside the game directory, which its owner does not own; nothing was "
                     "changed\n");
  EXPECT_EQ(testing::ReadTextFile(elsewhere.File("pdata.hst")), "root's");
  EXPECT_TRUE(testing::FileExists(game.File(kCommitRecordName)));
  // Files of the record's owner are that user's to put back.
  for (const char* name : {"pdata.hst", "pdata.hst.quillmore-Ab12Cd"}) {
    ASSERT_EQ(::chown(elsewhere.File(name).c_str(), 65534, 65534), 0);
  }
  testing::OutputOf([] { RecoverInterruptedSave(); });
  EXPECT_EQ(testing::ReadTextFile(elsewhere.File("pdata.hst")), "planted");
}

// A record the previous version of the program wrote (these bytes, for a
// pdata.hst of 1,003 bytes replaced by one of 77, and a pair holding one
// message): the record is written the same, and recovered as it was.
TEST(CommitRecordOfThePreviousVersion, IsWrittenTheSameAndRecovered) {
  TempDir game;
  SetGameDirectory(game.path());
  auto pattern = [](std::size_t n, unsigned step) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * step + 7);
    return bytes;
  };
  testing::WriteFile(game.File("pdata.hst"), pattern(1003, 131));
  testing::WriteFile(game.File("pdata.hst.quillmore-Ab12Cd"), pattern(77, 29));
  testing::WriteFile(game.File("messpnt.ext"), {1, 0, 1, 0, 1, 0, 0, 0, 3, 0, 9, 9});
  testing::WriteFile(game.File("mess.ext"), {46, 46, 26});
  CommitRecord record;
  CommitRecordFile& file = record.files.emplace_back();
  file.target = game.File("pdata.hst");
  file.temporary = game.File("pdata.hst.quillmore-Ab12Cd");
  file.backup = game.File("pdata.hst.quillmore-aB67cD");
  file.existed = true;
  Fingerprint(file, file.target, file.temporary);
  record.pair = {true, game.File("mess.ext"), game.File("messpnt.ext"), 3, 12, 10, {}, 1, 3};
  ASSERT_EQ(WriteCommitRecord(record), 1);
  const Bytes previous = {
      81,  77,  67,  79,  77,  77,  73,  84,  1,   0,   0,   0,   1,   0,  0,  0,  0,  9,   0,
      0,   0,   112, 100, 97,  116, 97,  46,  104, 115, 116, 1,   235, 3,  0,  0,  0,  0,   0,
      0,   16,  228, 195, 131, 31,  147, 45,  146, 77,  0,   0,   0,   0,  0,  0,  0,  144, 116,
      238, 7,   255, 36,  93,  242, 65,  98,  49,  50,  67,  100, 97,  66, 54, 55, 99, 68,  1,
      0,   8,   0,   0,   0,   109, 101, 115, 115, 46,  101, 120, 116, 0,  11, 0,  0,  0,   109,
      101, 115, 115, 112, 110, 116, 46,  101, 120, 116, 3,   0,   0,   0,  0,  0,  0,  0,   12,
      0,   0,   0,   0,   0,   0,   0,   10,  0,   0,   0,   0,   0,   0,  0,  1,  0,  3,   0,
      2,   0,   0,   0,   9,   9,   170, 55,  24,  182, 123, 31,  186, 183};
  EXPECT_TRUE(testing::ReadFile(game.File(kCommitRecordName)) == previous);
  // The previous version's record, left by a save stopped after its rename.
  testing::WriteFile(game.File(kCommitRecordName), previous);
  ASSERT_EQ(
      ::renameat2(AT_FDCWD, file.temporary.c_str(), AT_FDCWD, file.target.c_str(), RENAME_EXCHANGE),
      0);
  testing::WriteFile(game.File("messpnt.ext"),
                     {1, 0, 1, 0, 1, 0, 0, 0, 3, 0, 2, 0, 4, 0, 0, 0, 9, 0});
  testing::WriteFile(game.File("mess.ext"), {46, 46, 26, 50, 50, 26, 26});
  EXPECT_EQ(testing::OutputOf([] { RecoverInterruptedSave(); }),
            "Warning: An earlier run was stopped during its save; it is now undone: every file is "
            "as it was before that run, and its reports were not sent\n");
  EXPECT_TRUE(testing::ReadFile(file.target) == pattern(1003, 131));
  EXPECT_FALSE(testing::FileExists(file.temporary));
  EXPECT_TRUE(testing::ReadFile(game.File("messpnt.ext")) ==
              (Bytes{1, 0, 1, 0, 1, 0, 0, 0, 3, 0, 9, 9}));
  EXPECT_TRUE(testing::ReadFile(game.File("mess.ext")) == (Bytes{46, 46, 26}));
  EXPECT_FALSE(testing::FileExists(game.File(kCommitRecordName)));
  SetGameDirectory(".");
}

// The fingerprint of a file tells its contents apart at every size, also
// across the pieces it is read in.
TEST(CommitRecordFingerprint, SameBytesSameSumAnyChangedByteAnother) {
  TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{65536},
                           std::size_t{65536 * 2 + 13}}) {
    Bytes bytes = testing::RandomBytes(size, static_cast<unsigned>(size));
    testing::WriteFile(dir.File("a"), bytes);
    testing::WriteFile(dir.File("b"), bytes);
    int64_t sizeA = -1, sizeB = -1;
    uint64_t sumA = 0, sumB = 0;
    ASSERT_EQ(FingerprintFile(dir.File("a"), sizeA, sumA), 1);
    ASSERT_EQ(FingerprintFile(dir.File("b"), sizeB, sumB), 1);
    EXPECT_EQ(sizeA, static_cast<int64_t>(size));
    EXPECT_EQ(sumA, sumB) << size;
    for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      if (size == 0) break;
      Bytes changed = bytes;
      changed[at] ^= 1;
      testing::WriteFile(dir.File("b"), changed);
      ASSERT_EQ(FingerprintFile(dir.File("b"), sizeB, sumB), 1);
      EXPECT_NE(sumA, sumB) << "size " << size << ", byte " << at;
    }
  }
}

}  // namespace
}  // namespace quillmore
