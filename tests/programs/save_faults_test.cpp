// A failure at any point of the save, and a full disk: the save is all or
// nothing, so every host file keeps its old contents, and no temporary file
// is left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/programs/game_fixture.h"

namespace quillmore::testing {
namespace {

// Every file is its old or its new version; nothing else is in the directory.
void ExpectOldOrNew(const std::string& directory, const std::map<std::string, FileSnapshot>& old,
                    const std::map<std::string, FileSnapshot>& updated) {
  auto now = WithoutLog(SnapshotDirectory(directory));
  for (const auto& [name, file] : now) {
    ASSERT_TRUE(old.count(name) || updated.count(name)) << "unexpected file " << name;
    bool isOld = old.count(name) && old.at(name).contents == file.contents;
    bool isNew = updated.count(name) && updated.at(name).contents == file.contents;
    EXPECT_TRUE(isOld || isNew) << name << " is neither its old nor its new version";
  }
  for (const auto& [name, file] : old) EXPECT_TRUE(now.count(name)) << name << " vanished";
}

TEST(SaveFaults, AFaultAtEveryPointOfTheSaveKeepsEachFileWhole) {
  TempDir original;
  WriteGame(original);
  WriteTextFile(original.File("quillmore.src"), SettingsText(true, true, false));
  auto old = WithoutLog(SnapshotDirectory(original.path()));
  TempDir clean;
  CopyDirectory(original.path(), clean.path());
  ASSERT_EQ(RunAddon(clean.path()).status, 0);
  auto updated = WithoutLog(SnapshotDirectory(clean.path()));
  ASSERT_FALSE(updated.at("pdata.hst").contents == old.at("pdata.hst").contents);

  int faults = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("fault at operation " + std::to_string(k));
    ASSERT_LT(k, 1000);
    TempDir game;
    CopyDirectory(original.path(), game.path());
    ProgramResult result =
        RunAddon(game.path(), {}, "quillmore-faults", {"QUILLMORE_FAULT_AT=" + std::to_string(k)});
    if (result.err.find("fault injected") == std::string::npos) {
      EXPECT_EQ(result.status, 0) << result.out;
      ExpectOldOrNew(game.path(), old, updated);
      EXPECT_TRUE(Contents(WithoutLog(SnapshotDirectory(game.path()))) == Contents(updated));
      break;
    }
    ++faults;
    if (result.status == 0) {
      // Past the commit point only an old copy's removal remains: one that
      // fails is a warning, and the next run removes the copy.
      EXPECT_NE(result.out.find("the next run removes it\n"), std::string::npos) << result.out;
      auto now = WithoutLog(SnapshotDirectory(game.path()));
      std::erase_if(now, [](const auto& file) {
        return file.first.find(".quillmore-") != std::string::npos;
      });
      EXPECT_TRUE(Contents(now) == Contents(updated));
      ASSERT_EQ(RunAddon(game.path()).status, 0);
      ExpectOldOrNew(game.path(), old, updated);
      continue;
    }
    EXPECT_EQ(result.status, 255);
    // A replacement that cannot even be opened (its mode not set) ends the
    // run at once; every other failure goes through the sequence.
    bool notOpened = result.out.find("' for writing: Input/output error\n") != std::string::npos;
    EXPECT_TRUE(notOpened ||
                result.out.find("Error: Unable to successfully write game data files\n"
                                "Error:  Cannot save host data.\n") != std::string::npos)
        << result.out;
    ExpectOldOrNew(game.path(), old, updated);
    EXPECT_TRUE(Contents(WithoutLog(SnapshotDirectory(game.path()))) == Contents(old))
        << "a failed save changes no file";
    ASSERT_LT(k, 10000);
  }
  EXPECT_GE(faults, 5) << "every written file has several fault points";
  RecordProperty("fault_points", faults);
}

// The tables of the ships, starbases and minefields are read back from
// their files when the save must write them (here each has a byte more
// than its records): a read that fails there is told with the file's name
// and the system's reason, and the save fails with every file as it was.
TEST(SaveFaults, AReadBackThatFailsAtTheSaveChangesNoFile) {
  TempDir original;
  WriteGame(original);
  WriteTextFile(original.File("quillmore.src"), SettingsText(true, true, false));
  const char* const kKept[] = {"ship.hst", "bdata.hst", "mines.hst", "extmines.hst"};
  for (const char* name : kKept) {
    Bytes bytes = ReadFile(original.File(name));
    bytes.push_back(0);
    WriteFile(original.File(name), bytes);
  }
  auto old = Contents(WithoutLog(SnapshotDirectory(original.path())));
  std::set<std::string> toldAtSave;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("read fault at " + std::to_string(k));
    TempDir game;
    CopyDirectory(original.path(), game.path());
    ProgramResult result =
        RunAddon(game.path(), {}, "quillmore-faults",
                 {"QUILLMORE_FAULT_KIND=read", "QUILLMORE_FAULT_AT=" + std::to_string(k)});
    if (result.err.find("fault injected") == std::string::npos) {
      EXPECT_EQ(result.status, 0) << result.out;
      break;
    }
    EXPECT_EQ(result.status, 255) << result.out;
    EXPECT_TRUE(Contents(WithoutLog(SnapshotDirectory(game.path()))) == old)
        << "a failed read changes no file";
    if (result.out.find("Error: Unable to successfully write game data files\n") ==
        std::string::npos) {
      continue;  // a read of the load
    }
    for (const char* name : kKept) {
      std::string told = std::string("Error: Can't read file '") + name + "'\nError: '" +
                         game.File(name) + "': Input/output error\n";
      if (result.out.find(told) != std::string::npos) toldAtSave.insert(name);
    }
  }
  EXPECT_EQ(toldAtSave.size(), std::size(kKept)) << "each file is read back at the save";

  // Reads that return fewer bytes than asked for, the reads back among
  // them, still give the whole files: the run saves what a clean run saves.
  TempDir clean;
  CopyDirectory(original.path(), clean.path());
  ASSERT_EQ(RunAddon(clean.path()).status, 0);
  auto updated = Contents(WithoutLog(SnapshotDirectory(clean.path())));
  for (int k = 0;; ++k) {
    SCOPED_TRACE("short read at " + std::to_string(k));
    TempDir game;
    CopyDirectory(original.path(), game.path());
    ProgramResult result =
        RunAddon(game.path(), {}, "quillmore-faults",
                 {"QUILLMORE_FAULT_KIND=short", "QUILLMORE_FAULT_AT=" + std::to_string(k)});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(Contents(WithoutLog(SnapshotDirectory(game.path()))) == updated);
    if (result.err.find("fault injected") == std::string::npos) break;
    ASSERT_LT(k, 1000);
  }
}

// Runs as root where a small filesystem can be mounted; skipped elsewhere.
TEST(SaveFaults, AFullDiskKeepsEachFileWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
  TempDir staging;
  WriteGame(staging);
  WriteTextFile(staging.File("quillmore.src"), SettingsText(true, true, false));
  TempDir clean;
  CopyDirectory(staging.path(), clean.path());
  ASSERT_EQ(RunAddon(clean.path()).status, 0);
  auto updated = WithoutLog(SnapshotDirectory(clean.path()));
  auto old = WithoutLog(SnapshotDirectory(staging.path()));

  std::uintmax_t total = 0;
  for (const auto& [name, file] : old) total += (file.contents.size() + 4095) / 4096 * 4096;
  TempDir mountPoint;
  // Room for the game and the log, not for a new copy of the planets file.
  std::string size = "size=" + std::to_string(total + 16 * 1024);
  if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "mounting a small filesystem was refused";
  }
  CopyDirectory(staging.path(), mountPoint.path());
  ProgramResult result = RunAddon(mountPoint.path());
  EXPECT_EQ(result.status, 255) << result.out;
  EXPECT_NE(result.out.find("Error:  Cannot save host data.\n"), std::string::npos) << result.out;
  ExpectOldOrNew(mountPoint.path(), old, updated);
  EXPECT_TRUE(Contents(WithoutLog(SnapshotDirectory(mountPoint.path()))) == Contents(old))
      << "a failed save changes no file";
  ::umount2(mountPoint.path().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace quillmore::testing
