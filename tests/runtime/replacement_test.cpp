// The replacement of a file, on its own: what it knows of the old and new
// contents' sums, against the files themselves.
#include "runtime/replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/commitrecord.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::TempDir;

struct Piece {
  std::size_t from;
  std::size_t n;
};

// The replacement's sums are the files' where it had every byte in hand
// (the new bytes in order, the compare's reads of the old plus the rest
// read once), and unknown, never wrong, where it had not.
TEST(ReplacementSums, AreTheFilesSumsWhereTheBytesPassedThrough) {
  TempDir dir;
  const std::string path = dir.File("a.hst");
  const Bytes old = testing::RandomBytes(150001, 9);
  auto changedAt = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 1;
    return bytes;
  };
  const Bytes changed = changedAt(old, 70000);
  Bytes longer = changedAt(old, 3);
  longer.insert(longer.end(), old.begin(), old.begin() + 5003);
  const Bytes small = testing::RandomBytes(101, 10);
  struct Case {
    const char* name;
    const Bytes& old;
    Bytes fresh;
    std::vector<Piece> writes;  // in this order, each at its own offset
    bool newKnown;
  };
  const Case cases[] = {
      {"in order, changed in the second piece", old, changed, {{0, 150001}}, true},
      {"in order, odd pieces", old, changed, {{0, 7}, {7, 65536}, {65543, 84458}}, true},
      {"the first bytes twice", old, changed, {{0, 150001}, {0, 10}}, false},
      {"out of order", old, changed, {{100, 149901}, {0, 100}}, false},
      {"a prefix of the old", old, Bytes(old.begin(), old.begin() + 99999), {{0, 99999}}, true},
      {"changed in the first word", old, changedAt(old, 3), {{0, 150001}}, true},
      {"changed in the last byte", old, changedAt(old, 150000), {{0, 150001}}, true},
      {"changed right after a piece", old, changedAt(old, 16384), {{0, 150001}}, true},
      {"equal pieces, then a changed one",
       old,
       changedAt(old, 140000),
       {{0, 65536}, {65536, 65536}, {131072, 18929}},
       true},
      {"changed, then written on",
       old,
       changedAt(old, 5),
       {{0, 9}, {9, 100000}, {100009, 49992}},
       true},
      {"longer than the old", old, longer, {{0, 155004}}, true},
      {"longer, in odd pieces", old, longer, {{0, 150001}, {150001, 5003}}, true},
      {"a small file", small, changedAt(small, 50), {{0, 101}}, true},
      {"a small file made longer",
       small,
       Bytes(old.begin(), old.begin() + 40000),
       {{0, 40000}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(path, c.old);
    Replacement replacement;
    ASSERT_TRUE(replacement.Open(path));
    for (const Piece& piece : c.writes) {
      ASSERT_TRUE(replacement.Write(c.fresh.data() + piece.from, piece.n,
                                    static_cast<int64_t>(piece.from)));
    }
    ASSERT_EQ(replacement.Finish(), Replacement::Result::Ready);
    ReplacementSums sums = replacement.sums();
    EXPECT_TRUE(sums.existed);
    EXPECT_EQ(sums.newKnown, c.newKnown);
    EXPECT_TRUE(sums.oldKnown) << "the old file is read where the compare did not see it";
    int64_t size = -1;
    uint64_t sum = 0;
    ASSERT_EQ(FingerprintFile(path, size, sum), 1);
    EXPECT_EQ(sums.oldSize, size);
    EXPECT_EQ(sums.oldSum, sum);
    ASSERT_EQ(FingerprintFile(replacement.temporary(), size, sum), 1);
    EXPECT_EQ(size, static_cast<int64_t>(c.fresh.size()));
    if (c.newKnown) {
      EXPECT_EQ(sums.newSize, size);
      EXPECT_EQ(sums.newSum, sum);
    }
    replacement.Abandon();
  }
}

// A replaced file keeps its owner and group, also where the directory's
// set-group-id bit would give a new file the directory's group, and where
// the owner is another user's.
TEST(Replacement, KeepsTheTargetsOwnerAndGroupInASetGroupIdDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  constexpr uid_t kOther = 1000;
  constexpr gid_t kDirectoryGroup = 1001;
  TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), static_cast<uid_t>(-1), kDirectoryGroup), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 02775), 0);
  struct Case {
    uid_t owner;
    gid_t group;
  };
  const Case cases[] = {{0, ::getegid()}, {kOther, ::getegid()}, {0, 1002}, {kOther, 1002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "owner " << c.owner << ", group " << c.group);
    const std::string path = dir.File("a.hst");
    testing::WriteFile(path, testing::RandomBytes(100, 11));
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
    const Bytes fresh = testing::RandomBytes(100, 12);
    Replacement replacement;
    ASSERT_TRUE(replacement.Open(path));
    ASSERT_TRUE(replacement.Write(fresh.data(), fresh.size(), 0));
    ASSERT_EQ(replacement.Finish(), Replacement::Result::Ready);
    ASSERT_TRUE(replacement.RenameNow());
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_gid, c.group);
    EXPECT_EQ(testing::ReadFile(path), fresh);
  }
}

}  // namespace
}  // namespace quillmore
