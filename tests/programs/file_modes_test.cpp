// The modes, owners and groups of the files a run replaces and makes, tried
// on the built add-on under several file mode creation masks: a replaced
// file keeps its own mode (set-id bits included), owner and group; a file
// the run makes has 0666 less the mask, also where the directory has a
// default ACL, and (for a root run) the game directory's owner and group.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/programs/game_fixture.h"

namespace quillmore::testing {
namespace {

constexpr int kNobody = 65534;

// A default ACL giving everyone everything: files made in the directory
// would take their modes from it, not from the mask.
bool SetOpenDefaultAcl(const std::string& directory) {
  auto entry = [](Bytes& acl, uint16_t tag, uint16_t permissions) {
    AppendLE16(acl, tag);
    AppendLE16(acl, permissions);
    AppendLE32(acl, 0xffffffffu);
  };
  Bytes acl;
  AppendLE32(acl, 2);   // the format's version
  entry(acl, 0x01, 7);  // the owner
  entry(acl, 0x04, 7);  // the group
  entry(acl, 0x20, 7);  // others
  return ::setxattr(directory.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
}

struct Owners {
  const char* name;
  int runAs;      // -1: as the test
  int gameOwner;  // -1: the test's user
};

TEST(FileModes, ReplacedAndMadeFilesHaveTheirModesOwnersAndGroups) {
  bool root = ::geteuid() == 0;
  TempDir original;
  WriteGame(original);
  const Bytes oldPlanets = ReadFile(original.File("pdata.hst"));
  std::vector<Owners> owners = {{"the user's own game", -1, -1}};
  if (root) {
    owners.push_back({"a root run over another user's game", -1, kNobody});
    owners.push_back({"that user's own run", kNobody, kNobody});
  }
  bool aclTried = false;
  for (const Owners& who : owners) {
    for (bool acl : {false, true}) {
      for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        for (mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0664}, mode_t{02775}}) {
          char modes[40];
          std::snprintf(modes, sizeof modes, ", mask %04o, mode %04o", static_cast<unsigned>(mask),
                        static_cast<unsigned>(mode));
          SCOPED_TRACE(std::string(who.name) + (acl ? ", default ACL" : "") + modes);
          TempDir dir;
          CopyDirectory(original.path(), dir.path());
          if (acl && !SetOpenDefaultAcl(dir.path())) {
            ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
            continue;
          }
          aclTried = aclTried || acl;
          uid_t uid = who.gameOwner < 0 ? ::geteuid() : static_cast<uid_t>(who.gameOwner);
          gid_t gid = who.gameOwner < 0 ? ::getegid() : static_cast<gid_t>(who.gameOwner);
          if (who.gameOwner >= 0) {
            ASSERT_EQ(::chown(dir.path().c_str(), uid, gid), 0);
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
              ASSERT_EQ(::chown(entry.path().c_str(), uid, gid), 0);
            }
          }
          ASSERT_EQ(::chmod(dir.File("pdata.hst").c_str(), mode), 0);
          mode_t before = ::umask(mask);
          ProgramResult result =
              RunProgram(ChildSetup{who.runAs, who.runAs, 0}, ProgramPath("quillmore"),
                         {"-p", "main", dir.path()}, dir.path());
          ::umask(before);
          ASSERT_EQ(result.status, 0) << result.out;
          ASSERT_FALSE(ReadFile(dir.File("pdata.hst")) == oldPlanets) << "the run replaced it";
          struct stat info;
          ASSERT_EQ(::stat(dir.File("pdata.hst").c_str(), &info), 0);
          // Set-id bits included: the system takes them from a
          // group-executable file a user other than root writes to, and the
          // run gives them back after its last write.
          EXPECT_EQ(info.st_mode & 07777, mode);
          EXPECT_EQ(info.st_uid, uid);
          EXPECT_EQ(info.st_gid, gid);
          for (const char* made : {"mess.ext", "messpnt.ext"}) {
            SCOPED_TRACE(made);
            ASSERT_EQ(::stat(dir.File(made).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
            EXPECT_EQ(info.st_uid, uid);
            EXPECT_EQ(info.st_gid, gid);
          }
        }
      }
    }
  }
  if (!aclTried) GTEST_SKIP() << "no default ACL on this filesystem: tried without";
}

}  // namespace
}  // namespace quillmore::testing
