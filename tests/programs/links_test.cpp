// Symbolic links and owners, tried on the built add-on: a link to nothing is
// an error, never a missing file; run as root over a game of another user,
// the add-on follows a link only when the link's owner is root or owns the
// file it points to, and the files it creates belong to the game's owner.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/programs/game_fixture.h"
#include "tests/support/messagefiles.h"

namespace quillmore::testing {
namespace {

// The game's owner in the tests run as root: an ordinary user.
constexpr int kOwner = 1000;

// What a directory holds: the bytes of each file, the text of each link.
std::map<std::string, std::string> EntriesOf(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else {
      // A digest keeps a failure's report short.
      std::string bytes = ReadTextFile(entry.path().string());
      entries[name] = "file of " + std::to_string(bytes.size()) + " bytes, digest " +
                      std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  return entries;
}

std::map<std::string, std::string> WithoutLog(std::map<std::string, std::string> entries) {
  entries.erase("quillmore.log");
  return entries;
}

struct stat StatusOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Gives a directory and everything in it (links themselves included) to uid.
void GiveTo(const std::string& directory, int uid) {
  ASSERT_EQ(::chown(directory.c_str(), uid, uid), 0);
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
  }
}

// Replaces name in directory by a symbolic link to target, owned by uid.
void PlantLink(const std::string& directory, const std::string& name, const std::string& target,
               int uid) {
  std::string path = directory + "/" + name;
  std::filesystem::remove(path);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0);
}

// A copy of the built add-on that every user may run, in a place every user
// may reach (the checkout itself may be open to root alone).
class ReachableAddon {
 public:
  ReachableAddon() {
    std::filesystem::copy_file(ProgramPath("quillmore"), path());
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(path().c_str(), 0755);
  }
  std::string path() const { return dir_.File("quillmore"); }
  ProgramResult Run(const std::string& game, int uid) const {
    ChildSetup setup;
    if (uid != static_cast<int>(::geteuid())) setup = ChildSetup{uid, uid, 0};
    return RunProgram(setup, path(), {"-p", "main", game}, game);
  }

 private:
  TempDir dir_;
};

// A sample game with a message pair that already holds a message.
void WriteGameWithPair(const TempDir& dir) {
  WriteGame(dir);
  WriteFile(dir.File("messpnt.ext"), {1, 0, 1, 0, 1, 0, 0, 0, 3, 0});
  WriteFile(dir.File("mess.ext"), {46, 46, 26});
}

// A file of the game (or the log) linked to a file of another place. A
// link to nothing ends the run before it changes anything, whoever runs it:
// the link stays as it is, its target is not created, and the message
// names both.
TEST(Links, ALinkToNothingIsAnError) {
  struct Case {
    const char* name;
    bool targetDirectoryExists;  // else the link points into a share not mounted
  };
  const Case cases[] = {
      {"extmines.hst", false}, {"cloakc.hst", true},    {"messpnt.ext", false},
      {"mess.ext", true},      {"quillmore.log", true},
  };
  std::vector<int> users = {static_cast<int>(::geteuid())};
  if (::geteuid() == 0) users.push_back(kOwner);
  ReachableAddon addon;
  for (int uid : users) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " run by uid " + std::to_string(uid));
      TempDir game, share;
      WriteGameWithPair(game);
      std::string target =
          c.targetDirectoryExists ? share.File(c.name) : share.File("unmounted/") + c.name;
      PlantLink(game.path(), c.name, target, uid);
      if (uid != static_cast<int>(::geteuid())) {
        GiveTo(game.path(), uid);
        GiveTo(share.path(), uid);
      }
      auto before = EntriesOf(game.path());
      ProgramResult result = addon.Run(game.path(), uid);
      EXPECT_EQ(result.status, 255) << result.out;
      EXPECT_NE(result.out.find("Error: '" + game.File(c.name) + "' is a symbolic link to '" +
                                target + "', which does not exist\n"),
                std::string::npos)
          << result.out;
      EXPECT_FALSE(std::filesystem::exists(target)) << "created through the link";
      if (std::string(c.name) == "quillmore.log") {
        EXPECT_EQ(EntriesOf(game.path()), before) << "nothing at all, no log";
      } else {
        EXPECT_EQ(WithoutLog(EntriesOf(game.path())), WithoutLog(before));
      }
    }
  }
}

constexpr char kRefusal[] =
    " (owned by uid 1000) to a file owned by uid 0: run as root, a link is followed only when "
    "its owner is root or owns the file it points to\n";

// Run as root over a game of uid 1000, the owner's links to files only root
// may read are refused before anything changes: the log's, a file read and
// written back, a file only read, a file of the message pair; so is a chain
// whose second link is the owner's.
TEST(Links, ARootRunRefusesTheOwnersLinksToRootsFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "a run as root over another user's game";
  struct Case {
    const char* name;
    bool chain;  // a root link in the game to the owner's link to root's file
  };
  const Case cases[] = {
      {"quillmore.log", false}, {"cloakc.hst", false}, {"xyplan.dat", false},
      {"mess.ext", false},      {"cloakc.hst", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.chain ? " through a chain" : ""));
    TempDir game, vault, store;
    WriteGameWithPair(game);
    GiveTo(game.path(), kOwner);
    GiveTo(store.path(), kOwner);
    // Root's file holds what the game's would, so only the rule can stop the run.
    std::string secret = vault.File(c.name);
    std::filesystem::path own = game.File(c.name);
    if (std::filesystem::exists(own)) {
      std::filesystem::copy_file(own, secret);
    } else {
      WriteTextFile(secret, "root's own\n");
    }
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    std::string refused = game.File(c.name);
    if (c.chain) {
      refused = store.File("hop");
      ASSERT_EQ(::symlink(secret.c_str(), refused.c_str()), 0);
      ASSERT_EQ(::lchown(refused.c_str(), kOwner, kOwner), 0);
      PlantLink(game.path(), c.name, refused, 0);
    } else {
      PlantLink(game.path(), c.name, secret, kOwner);
    }
    const std::string secretBytes = ReadTextFile(secret);
    auto before = EntriesOf(game.path());
    ProgramResult result = RunAddon(game.path());
    EXPECT_EQ(result.status, 255) << result.out;
    EXPECT_NE(
        result.out.find("Error: refusing to follow symbolic link '" + refused + "'" + kRefusal),
        std::string::npos)
        << result.out;
    EXPECT_EQ(ReadTextFile(secret), secretBytes);
    struct stat info = StatusOf(secret);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
    if (std::string(c.name) == "quillmore.log") {
      EXPECT_EQ(EntriesOf(game.path()), before) << "nothing at all, no log";
      EXPECT_EQ(result.out.find("Error: "), result.out.rfind("Error: ")) << "said once";
    } else {
      EXPECT_EQ(WithoutLog(EntriesOf(game.path())), WithoutLog(before));
      EXPECT_EQ(StatusOf(game.File("quillmore.log")).st_uid, static_cast<uid_t>(kOwner));
    }
  }
}

// The links a root run follows: the owner's links to the owner's own files
// (the log, a file replaced) work as today, and so does a link root made.
TEST(Links, ARootRunFollowsTheOwnersLinksToTheOwnersFilesAndRootsLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "a run as root over another user's game";
  TempDir reference;
  WriteGameWithPair(reference);
  const std::string oldPlanets = ReadTextFile(reference.File("pdata.hst"));
  ASSERT_EQ(RunAddon(reference.path()).status, 0);
  const std::string newPlanets = ReadTextFile(reference.File("pdata.hst"));
  ASSERT_NE(newPlanets, oldPlanets);
  const std::string log = ReadTextFile(reference.File("quillmore.log"));
  ASSERT_FALSE(log.empty());
  for (int linkOwner : {kOwner, 0}) {
    SCOPED_TRACE("links of uid " + std::to_string(linkOwner));
    TempDir game, store;
    WriteGameWithPair(game);
    GiveTo(game.path(), kOwner);
    // The owner's store for the owner's links, a root-only place for root's.
    if (linkOwner == kOwner) GiveTo(store.path(), kOwner);
    int fileOwner = linkOwner;
    std::filesystem::copy_file(game.File("pdata.hst"), store.File("pdata.hst"));
    ASSERT_EQ(::chmod(store.File("pdata.hst").c_str(), 0640), 0);
    WriteTextFile(store.File("quillmore.log"), "an old log that is longer than nothing\n");
    for (const char* name : {"pdata.hst", "quillmore.log"}) {
      ASSERT_EQ(::chown(store.File(name).c_str(), fileOwner, fileOwner), 0);
      PlantLink(game.path(), name, store.File(name), linkOwner);
    }
    ProgramResult result = RunAddon(game.path());
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(ReadTextFile(store.File("pdata.hst")), newPlanets);
    EXPECT_EQ(ReadTextFile(store.File("quillmore.log")), log);
    for (const char* name : {"pdata.hst", "quillmore.log"}) {
      EXPECT_TRUE(std::filesystem::is_symlink(game.File(name))) << name;
      struct stat info = StatusOf(store.File(name));
      EXPECT_EQ(info.st_uid, static_cast<uid_t>(fileOwner)) << name;
      EXPECT_EQ(info.st_gid, static_cast<gid_t>(fileOwner)) << name;
    }
    EXPECT_EQ(StatusOf(store.File("pdata.hst")).st_mode & 07777, 0640u);
  }
}

// A root run over a game of uid 1000 that has no log, no message pair and
// no cloak file yet: everything it creates is the owner's, so the owner's
// next run (and the host, as the owner) can write to all of it.
TEST(Links, FilesARootRunCreatesBelongToTheGamesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "a run as root over another user's game";
  TempDir game;
  WriteGame(game);
  for (const char* name : {"cloakc.hst", "mess.ext", "messpnt.ext", "quillmore.log"}) {
    std::filesystem::remove(game.File(name));
  }
  GiveTo(game.path(), kOwner);
  ProgramResult result = RunAddon(game.path());
  ASSERT_EQ(result.status, 0) << result.out;
  for (const char* name : {"cloakc.hst", "mess.ext", "messpnt.ext", "quillmore.log"}) {
    ASSERT_TRUE(FileExists(game.File(name))) << name;
  }
  for (const auto& entry : std::filesystem::directory_iterator(game.path())) {
    struct stat info = StatusOf(entry.path().string());
    EXPECT_EQ(info.st_uid, static_cast<uid_t>(kOwner)) << entry.path();
    EXPECT_EQ(info.st_gid, static_cast<gid_t>(kOwner)) << entry.path();
  }
  MessageFiles first = ReadMessageFiles(game.path());
  ASSERT_TRUE(first.ok) << first.problem;
  ASSERT_GT(first.count, 0);
  ReachableAddon addon;
  ProgramResult owners = addon.Run(game.path(), kOwner);
  EXPECT_EQ(owners.status, 0) << owners.out;
  MessageFiles second = ReadMessageFiles(game.path());
  ASSERT_TRUE(second.ok) << second.problem;
  EXPECT_GT(second.count, first.count) << "the owner's run appended its reports";
}

// A link the owner plants while the save is under way is met when the save
// opens the file: the run stops there, the staged files are dropped, and
// every host file and the message pair stay as the run found them.
TEST(Links, ALinkMetDuringTheSaveLeavesEveryFileAsFound) {
  struct Case {
    bool dangling;
    const char* label;
  };
  for (const Case& c : {Case{true, "a link to nothing"}, Case{false, "the owner's link"}}) {
    SCOPED_TRACE(c.label);
    if (!c.dangling && ::geteuid() != 0) continue;  // the owner rule is for root runs
    TempDir game, vault;
    WriteGameWithPair(game);
    // Two bytes beyond its entries: a file the save writes anew, not one it
    // leaves in place.
    Bytes cloak = ReadFile(game.File("cloakc.hst"));
    cloak.insert(cloak.end(), {0, 0});
    WriteFile(game.File("cloakc.hst"), cloak);
    std::string target = vault.File("unmounted/cloakc.hst");
    std::vector<std::string> environment = {"QUILLMORE_PLANT_PATH=" + game.File("cloakc.hst")};
    if (!c.dangling) {
      GiveTo(game.path(), kOwner);
      target = vault.File("cloakc.hst");
      std::filesystem::copy_file(game.File("cloakc.hst"), target);
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
      environment.push_back("QUILLMORE_PLANT_OWNER=" + std::to_string(kOwner));
    }
    environment.push_back("QUILLMORE_PLANT_TARGET=" + target);
    const std::string targetBytes = c.dangling ? "" : ReadTextFile(target);
    auto before = WithoutLog(EntriesOf(game.path()));
    ProgramResult result = RunAddon(game.path(), {}, "quillmore-plantlink", environment);
    ASSERT_NE(result.err.find("link planted"), std::string::npos) << result.err;
    EXPECT_EQ(result.status, 255) << result.out;
    std::string message = c.dangling
                              ? "Error: '" + game.File("cloakc.hst") + "' is a symbolic link to '" +
                                    target + "', which does not exist\n"
                              : "Error: refusing to follow symbolic link '" +
                                    game.File("cloakc.hst") + "'" + kRefusal;
    EXPECT_NE(result.out.find(message), std::string::npos) << result.out;
    auto after = WithoutLog(EntriesOf(game.path()));
    EXPECT_EQ(after.at("cloakc.hst"), "link to " + target);
    after.erase("cloakc.hst");
    before.erase("cloakc.hst");
    EXPECT_EQ(after, before) << "every other file, the pair and no temporary file";
    if (c.dangling) {
      EXPECT_FALSE(std::filesystem::exists(target));
    } else {
      EXPECT_EQ(ReadTextFile(target), targetBytes);
    }
  }
}

}  // namespace
}  // namespace quillmore::testing
