/*
 * Tests the remembered listing of one directory, which can tell that a name is missing without
 * asking the file system. ListLockedDirectory reads the names through an open descriptor, and
 * CertainlyAbsent then answers for full paths; false means only that the listing cannot rule the
 * name out. NoteNameMade and NoteNameGone keep the listing in step with the run's own changes. The
 * listing is shared by the whole process, so a test that makes one drops it again with
 * ForgetDirectoryListing, directly or in TearDown. AbsentFrom applies the same rule to a plain
 * vector and serves as the model.
 */
#include "runtime/directorylisting.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::TempDir;

// A name is absent only when no entry equals it ignoring ASCII case.
TEST(DirectoryListing, ANameIsAbsentOnlyWhenNoEntryMatchesItUpToCase) {
  const std::vector<std::string> entries = {"pdata.hst", "MESS.EXT", "Quillmore.Log"};
  struct Case {
    const char* name;
    bool absent;
  } cases[] = {
      {"pdata.hst", false},     {"PDATA.HST", false},   {"Pdata.Hst", false},
      {"mess.ext", false},      {"MESS.EXT", false},    {"quillmore.log", false},
      {"QUILLMORE.LOG", false}, {"messpnt.ext", true},  {"pdata.hs", true},
      {"pdata.hstx", true},     {"shiplist.txt", true}, {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AbsentFrom(entries, c.name), c.absent) << c.name;
  }
  EXPECT_TRUE(AbsentFrom({}, "pdata.hst"));
  // A name outside ASCII may fold into any name: nothing is absent beside it
  // (the Kelvin sign, U+212A, folds into "k").
  EXPECT_FALSE(AbsentFrom({"pdata.hst",
                           "\xe2\x84\xaa"
                           "ey"},
                          "shiplist.txt"));
  EXPECT_FALSE(AbsentFrom({"caf\xc3\xa9"}, "mess.ext"));
}

// Puts a file, a subdirectory and a symbolic link into the directory before opening the
// descriptor, so that a listing read from it includes them. fd_ starts at -1 because gtest runs
// TearDown even when an ASSERT stops SetUp early, and close must then be skipped.
class ListedDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteTextFile(dir_.File("PDATA.HST"), "x");
    ASSERT_EQ(::mkdir(dir_.File("shiplist.txt").c_str(), 0755), 0);
    // The link's target does not exist, so a lookup that follows links would fail although the
    // name is taken.
    ASSERT_EQ(::symlink("nowhere", dir_.File("HullFunc.txt").c_str()), 0);
    fd_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    ForgetDirectoryListing();
    if (fd_ >= 0) ::close(fd_);
  }
  TempDir dir_;
  int fd_ = -1;
};

TEST_F(ListedDirectory, AnswersOnlyForNamesOfTheListedDirectory) {
  ListLockedDirectory(dir_.path(), fd_);
  // Present up to case: a file, a directory, a dangling link.
  for (const char* name :
       {"pdata.hst", "PDATA.HST", "shiplist.txt", "SHIPLIST.TXT", "hullfunc.txt", "HULLFUNC.TXT"}) {
    EXPECT_FALSE(CertainlyAbsent(dir_.File(name))) << name;
  }
  EXPECT_TRUE(CertainlyAbsent(dir_.File("mess.ext")));
  EXPECT_TRUE(CertainlyAbsent(dir_.File("quillmore.lock")));
  // Paths that are not a name of the listed directory are never answered.
  TempDir other;
  EXPECT_FALSE(CertainlyAbsent(other.File("mess.ext")));
  EXPECT_FALSE(CertainlyAbsent(dir_.File("shiplist.txt/inner")));
  EXPECT_FALSE(CertainlyAbsent(dir_.path() + "/"));
  // The directory's path is a prefix of this one, but the next character is not a slash, so this
  // names a sibling directory.
  EXPECT_FALSE(CertainlyAbsent(dir_.path() + "x/mess.ext"));
  EXPECT_FALSE(CertainlyAbsent("mess.ext"));

  std::vector<std::string> names;
  EXPECT_TRUE(ListedNamesContaining(dir_.path(), ".HST", names));
  EXPECT_EQ(names, std::vector<std::string>{"PDATA.HST"});
  names.clear();
  // A directory that is not listed gives false and no names; a listed one without matches gives
  // true and no names.
  EXPECT_FALSE(ListedNamesContaining(other.path(), ".HST", names));
  EXPECT_TRUE(names.empty());
}

// The notes change the listing alone: mess.ext is never created on disk and PDATA.HST is never
// unlinked, yet the answers change. They come from memory, so a creation or unlink that is not
// noted leaves them out of date.
TEST_F(ListedDirectory, NamesTheRunMakesCountAsPresentAndUnlinkedOnesLeave) {
  ListLockedDirectory(dir_.path(), fd_);
  EXPECT_TRUE(CertainlyAbsent(dir_.File("mess.ext")));
  NoteNameMade(dir_.File("mess.ext"));
  EXPECT_FALSE(CertainlyAbsent(dir_.File("mess.ext")));
  EXPECT_FALSE(CertainlyAbsent(dir_.File("MESS.EXT")));
  NoteNameMade(dir_.File("mess.ext"));
  NoteNameGone(dir_.File("mess.ext"));
  EXPECT_TRUE(CertainlyAbsent(dir_.File("mess.ext"))) << "noted once however often made";
  // Another spelling of a name stays: only the unlinked entry leaves.
  NoteNameGone(dir_.File("pdata.hst"));
  EXPECT_FALSE(CertainlyAbsent(dir_.File("pdata.hst")));
  NoteNameGone(dir_.File("PDATA.HST"));
  EXPECT_TRUE(CertainlyAbsent(dir_.File("pdata.hst")));
  // Outside the listed directory nothing is noted.
  TempDir other;
  NoteNameMade(other.File("made-elsewhere"));
  std::vector<std::string> names;
  ASSERT_TRUE(ListedNamesContaining(dir_.path(), "made-elsewhere", names));
  EXPECT_TRUE(names.empty());
}

// The listing answers as the plain rule does on the names it holds, as
// read and after the run made and unlinked names.
TEST(DirectoryListing, AnswersAsThePlainRuleOnTheNamesItHolds) {
  // The punctuation probes sit next to the letters in ASCII. The at sign (0x40) and the backquote
  // (0x60) differ by the same 0x20 bit as A and a, yet are different names, so folding must touch
  // letters only. Several probes have 7, 8, 9, 16 or 17 characters, and NEX differs from new only
  // in the last letter.
  const char* probes[] = {"pdata.hst",
                          "PDATA.HST",
                          "Pdata.hsT",
                          "pdata.hs",
                          "pdata.hstx",
                          "PDATA.HSTX",
                          "a",
                          "A",
                          "b",
                          "ab",
                          "zz",
                          "ZZ",
                          "zZ",
                          "_x",
                          "_X",
                          "[",
                          "`",
                          "{",
                          "@",
                          "mess.ext",
                          "MESS.EXT",
                          "messpnt",
                          "x.y.z",
                          "X.Y.Z",
                          "quillmore.log",
                          "QUILLMORE.LOG",
                          "0",
                          "~",
                          "abcdefgh",
                          "ABCDEFGh",
                          "abcdefg",
                          "abcdefghi",
                          "abcdefghijklmnop",
                          "abcdefghijklmnoP",
                          "ABCDEFGHIJKLMNOPQ",
                          "quillmore.commit.new",
                          "QUILLMORE.COMMIT.NEX",
                          "abcdefgh\x40",
                          "abcdefgh\x60"};
  struct Step {
    bool made;  // else gone
    const char* name;
  };
  // The second listing needs a file system that tells case apart, as it holds two spellings of the
  // same name. In the fifth, the non-ASCII name is never removed, so no probe may be reported
  // absent at any step.
  const std::vector<std::vector<std::string>> listings = {
      {"PDATA.HST", "Quillmore.Log", "a", "Zz", "_x", "x.y.z", "0"},
      {"pdata.hst", "PDATA.HST", "B", "b"},
      {"pdata.hst", "caf\xc3\xa9"},
      {"ABCDEFGH", "abcdefghijklmnop", "Quillmore.Commit.New", "abcdefgh\x40", "ABCDEFGHIJKLMNOPQ"},
      {"abcdefgh", "quillmore.commit.\xc3\xa9"},
      {},
  };
  // After the fourth step MESS.EXT is still listed, so mess.ext stays present until the ninth step
  // removes that spelling. In the third listing the eighth step removes the only non-ASCII name,
  // so absences can be reported again until the last step puts it back.
  const Step steps[] = {
      {true, "mess.ext"},   {true, "MESS.EXT"},   {true, "mess.ext"}, {false, "mess.ext"},
      {false, "PDATA.HST"}, {false, "pdata.hst"}, {true, "ab"},       {false, "caf\xc3\xa9"},
      {false, "MESS.EXT"},  {true, "~"},          {false, "absent"},  {true, "caf\xc3\xa9"},
  };
  for (const std::vector<std::string>& listing : listings) {
    TempDir dir;
    for (const std::string& name : listing) testing::WriteTextFile(dir.File(name.c_str()), "x");
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor is closed right after this call, so the later answers must come from what was
    // kept.
    ListLockedDirectory(dir.path(), fd);
    ::close(fd);
    std::vector<std::string> model = listing;
    auto expectPlainRule = [&](const char* after) {
      for (const char* probe : probes) {
        EXPECT_EQ(CertainlyAbsent(dir.File(probe)), AbsentFrom(model, probe))
            << probe << " after " << after << " in a listing of " << listing.size();
      }
    };
    expectPlainRule("the listing");
    for (const Step& step : steps) {
      if (step.made) {
        NoteNameMade(dir.File(step.name));
        if (std::find(model.begin(), model.end(), step.name) == model.end()) {
          model.emplace_back(step.name);
        }
      } else {
        NoteNameGone(dir.File(step.name));
        model.erase(std::remove(model.begin(), model.end(), step.name), model.end());
      }
      expectPlainRule(step.name);
    }
    std::vector<std::string> names;
    ASSERT_TRUE(ListedNamesContaining(dir.path(), "", names));
    std::sort(names.begin(), names.end());
    std::sort(model.begin(), model.end());
    // A directory read also returns the entries for the directory itself and its parent, so
    // equality requires the listing to leave them out. Both sides are sorted because directory
    // order is unspecified.
    EXPECT_EQ(names, model);
    ForgetDirectoryListing();
  }
}

// A directory whose names take several reads of the listing's room is
// listed whole: every name made is listed, and only those.
TEST(DirectoryListing, ADirectoryLargerThanOneReadIsListedWhole) {
  TempDir dir;
  std::vector<std::string> made;
  for (int i = 0; i < 1500; ++i) {
    // Names are 47 to 50 characters long, about 74,000 bytes in all.
    std::string name = "entry-" + std::to_string(i) + std::string(40, 'x');
    testing::WriteTextFile(dir.File(name.c_str()), "");
    made.push_back(name);
  }
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ListLockedDirectory(dir.path(), fd);
  ::close(fd);
  std::vector<std::string> names;
  ASSERT_TRUE(ListedNamesContaining(dir.path(), "", names));
  std::sort(names.begin(), names.end());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(names, made);
  // Number 1499 is the last one made and must be found in another case; 1500 is one past it and
  // must be absent.
  EXPECT_FALSE(CertainlyAbsent(dir.File("ENTRY-1499" + std::string(40, 'X'))));
  EXPECT_TRUE(CertainlyAbsent(dir.File("entry-1500" + std::string(40, 'x'))));
  ForgetDirectoryListing();
}

TEST_F(ListedDirectory, WithoutAListingEverythingIsProbed) {
  // Depends on no listing being left over from an earlier test in the same process.
  EXPECT_FALSE(CertainlyAbsent(dir_.File("mess.ext"))) << "never listed";
  ListLockedDirectory(dir_.path(), fd_);
  ASSERT_TRUE(CertainlyAbsent(dir_.File("mess.ext")));
  ForgetDirectoryListing();
  EXPECT_FALSE(CertainlyAbsent(dir_.File("mess.ext"))) << "forgotten";
  std::vector<std::string> names;
  EXPECT_FALSE(ListedNamesContaining(dir_.path(), "", names));
  // A listing that cannot be read (getdents of a file fails) is none.
  int file = ::open(dir_.File("PDATA.HST").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // A failed read must not pass for an empty directory, since an empty listing would make every
  // name absent.
  ListLockedDirectory(dir_.path(), file);
  ::close(file);
  EXPECT_FALSE(CertainlyAbsent(dir_.File("mess.ext")));
}

}  // namespace
}  // namespace quillmore
