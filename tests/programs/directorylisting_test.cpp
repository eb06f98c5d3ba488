// A run answers the names it looks for in vain from one listing of the game
// directory, taken under its lock. Whatever the directory holds under those
// names (upper-case files, a directory, dangling or foreign links, stale
// temporaries, a commit record), the run gives the same console, status,
// log and files as a run without a listing: one whose directory flock fails
// (the lock-file fallback), which probes every name.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/programs/transaction_fixture.h"

namespace quillmore::testing {
namespace {

constexpr char kLockFile[] = "quillmore.lock";

// text with the programs' paths and the directory's written "@".
std::string Normalised(const std::string& text, const std::string& directory) {
  const std::string paths[] = {ProgramPath("quillmore-faults"), ProgramPath("quillmore"),
                               directory};
  std::string normalised;
  for (std::size_t at = 0; at < text.size();) {
    const std::string* found = nullptr;
    for (const std::string& path : paths) {
      if (text.compare(at, path.size(), path) == 0) {
        found = &path;
        break;
      }
    }
    if (found != nullptr) {
      normalised.push_back('@');
      at += found->size();
    } else {
      normalised.push_back(text[at++]);
    }
  }
  return normalised;
}

// Every name of the directory with its mode (the kind of file), owner and
// what it holds: a file's bytes, a link's target (paths normalised).
std::map<std::string, std::string> Holdings(const std::string& directory) {
  std::map<std::string, std::string> holdings;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string path = entry.path().string();
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) continue;
    std::string& held = holdings[entry.path().filename().string()];
    held.append(std::to_string(info.st_mode)).append(" ").append(std::to_string(info.st_uid));
    if (S_ISREG(info.st_mode)) {
      Bytes bytes = ReadFile(path);
      held.append(" ").append(Normalised(std::string(bytes.begin(), bytes.end()), directory));
    } else if (S_ISLNK(info.st_mode)) {
      held.append(" ").append(Normalised(std::filesystem::read_symlink(path).string(), directory));
    }
  }
  return holdings;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;
};

Outcome RunOnce(const TempDir& dir, bool listed) {
  ProgramResult result =
      listed ? RunAddon(dir.path())
             : RunAddon(dir.path(), {}, "quillmore-faults", {"QUILLMORE_FAULT_KIND=lockfail"});
  std::string err = result.err;
  if (!listed) {
    // The fault tool's own line.
    std::size_t line = err.find("fault injected");
    if (line != std::string::npos) err.erase(line, err.find('\n', line) + 1 - line);
  }
  return {result.status, Normalised(result.out, dir.path()), Normalised(err, dir.path()),
          Holdings(dir.path())};
}

struct Case {
  const char* what;
  bool pair;  // the game has a message pair before the run
  std::function<void(const TempDir& dir)> setup;
};

void Rename(const TempDir& dir, const char* from, const char* to) {
  ASSERT_EQ(::rename(dir.File(from).c_str(), dir.File(to).c_str()), 0) << from;
}

void MakeDirectory(const TempDir& dir, const char* name) {
  ASSERT_EQ(::mkdir(dir.File(name).c_str(), 0755), 0) << name;
}

void Link(const TempDir& dir, const std::string& target, const char* name) {
  ASSERT_EQ(::symlink(target.c_str(), dir.File(name).c_str()), 0) << name;
}

// Leaves the game as a run killed during its save leaves it: with its
// commit record (the first operation after which one is there).
void Interrupt(const TempDir& dir) {
  for (int at = 0; at < 200; ++at) {
    TempDir scratch;
    CopyDirectory(dir.path(), scratch.path());
    RunAddon(scratch.path(), {}, "quillmore-faults",
             {"QUILLMORE_FAULT_KIND=kill", "QUILLMORE_FAULT_AT=" + std::to_string(at)});
    if (FileExists(scratch.File("quillmore.commit"))) {
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::filesystem::remove(entry.path());
      }
      CopyDirectory(scratch.path(), dir.path());
      return;
    }
  }
  FAIL() << "no point of the save leaves a commit record";
}

TEST(DirectoryListingRun, ARunMeetsWhatTheDirectoryHoldsAsWithoutAListing) {
  bool root = ::geteuid() == 0;
  TempDir elsewhere;
  WriteTextFile(elsewhere.File("foreign.txt"), "% not a ship list\n");
  const Case cases[] = {
      {"nothing odd", true, [](const TempDir&) {}},
      {"a new message pair", false, [](const TempDir&) {}},
      {"upper-case files", true,
       [](const TempDir& dir) {
         Rename(dir, "pdata.hst", "PDATA.HST");
         Rename(dir, "mess.ext", "MESS.EXT");
         Rename(dir, "messpnt.ext", "MESSPNT.EXT");
         WriteTextFile(dir.File("QUILLMORE.LOG"), "an earlier log\n");
       }},
      {"mixed-case names", true,
       [](const TempDir& dir) {
         Rename(dir, "mess.ext", "Mess.Ext");
         WriteTextFile(dir.File("Quillmore.Log"), "an earlier log\n");
         WriteTextFile(dir.File("Quillmore.Lock"), "");
       }},
      {"a directory named like an input", true,
       [](const TempDir& dir) { MakeDirectory(dir, "shiplist.txt"); }},
      {"a directory named like the hull functions", true,
       [](const TempDir& dir) { MakeDirectory(dir, "HULLFUNC.TXT"); }},
      {"a directory named like the log", true,
       [](const TempDir& dir) { MakeDirectory(dir, "quillmore.log"); }},
      {"a directory named like a new pair file", false,
       [](const TempDir& dir) { MakeDirectory(dir, "MESSPNT.EXT"); }},
      {"a directory named like the commit record", true,
       [](const TempDir& dir) { MakeDirectory(dir, "quillmore.commit"); }},
      {"dangling links", false,
       [](const TempDir& dir) {
         Link(dir, dir.File("nothing"), "hullfunc.txt");
         Link(dir, dir.File("nothing-either"), "mess.ext");
         Link(dir, "nowhere", "QUILLMORE.LOG");
       }},
      {"a foreign link to the ship list", true,
       [&](const TempDir& dir) {
         Link(dir, elsewhere.File("foreign.txt"), "SHIPLIST.TXT");
         if (root) {
           ASSERT_EQ(::lchown(dir.File("SHIPLIST.TXT").c_str(), 65534, 65534), 0);
         }
       }},
      {"a lock file in place", true,
       [](const TempDir& dir) { WriteTextFile(dir.File(kLockFile), ""); }},
      {"stale temporaries", true,
       [](const TempDir& dir) {
         WriteTextFile(dir.File("pdata.hst.quillmore-Ab12Cd"), "stale");
         WriteTextFile(dir.File("mess.ext.quillmore-zz99ZZ"), "stale");
         WriteTextFile(dir.File("messpnt.ext.quillmore-q1w2e3"), "stale");
         WriteTextFile(dir.File("pdata.hst.quillmore-short"), "not a temporary");
         WriteTextFile(dir.File("quillmore.commit.new"), "a record that never got its name");
       }},
      {"a damaged commit record", true,
       [](const TempDir& dir) { WriteTextFile(dir.File("quillmore.commit"), "damaged"); }},
      {"an interrupted save", true, [](const TempDir& dir) { Interrupt(dir); }},
      {"an interrupted save of a new pair", false, [](const TempDir& dir) { Interrupt(dir); }},
  };
  Game withPair(false, true), withoutPair(false, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Game& game = c.pair ? withPair : withoutPair;
    TempDir listed, probed;
    game.CopyTo(listed);
    game.CopyTo(probed);
    c.setup(listed);
    c.setup(probed);
    // Two runs each: the second meets what the first left.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      Outcome withListing = RunOnce(listed, true);
      Outcome without = RunOnce(probed, false);
      // The fallback makes its lock file; a run whose flock holds does not.
      if (!withListing.files.count(kLockFile)) without.files.erase(kLockFile);
      EXPECT_EQ(withListing.status, without.status) << withListing.out;
      EXPECT_EQ(withListing.out, without.out);
      EXPECT_EQ(withListing.err, without.err);
      EXPECT_EQ(withListing.files, without.files);
    }
  }
}

}  // namespace
}  // namespace quillmore::testing
