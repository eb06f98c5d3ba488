// The lookup rule: the paths tried, their order, where a lookup stops and
// the path it names, against the rule written out plainly.
#include "runtime/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace quillmore {
namespace {

std::string Upper(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// Every path the rule may try for name in place, in its order: in each
// directory of place the name as given, then upper-cased when that differs.
std::vector<std::string> PlainPaths(const std::string& name, FilePlace place) {
  std::vector<std::string> directories;
  if (place != FilePlace::Root) directories.push_back(GameDirectory());
  if (place != FilePlace::Game) directories.push_back(RootDirectory());
  std::vector<std::string> paths;
  for (const std::string& directory : directories) {
    paths.push_back(directory + "/" + name);
    if (Upper(name) != name) paths.push_back(directory + "/" + Upper(name));
  }
  return paths;
}

class LookupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetGameDirectory(".");
    SetRootDirectory(".");
  }
};

// Each path tried in turn: accepted, refused as absent (ENOENT, ENOTDIR) or
// refused as there (EACCES) at every point of the rule, in every place.
TEST_F(LookupTest, TriesThePathsOfTheRuleInOrderAndStopsWhereItShould) {
  const char* names[] = {"pdata.hst", "PDATA.HST", "Race.Nm", "123", "a"};
  const FilePlace places[] = {FilePlace::Game, FilePlace::Root, FilePlace::Either};
  const std::pair<const char*, const char*> directories[] = {{"game", "root"}, {".", "."}};
  for (const auto& [game, root] : directories) {
    SetGameDirectory(game);
    SetRootDirectory(root);
    for (const char* name : names) {
      for (FilePlace place : places) {
        const std::vector<std::string> plain = PlainPaths(name, place);
        // stop: the index of the path that ends the lookup (plain.size(): none).
        for (std::size_t stop = 0; stop <= plain.size(); ++stop) {
          for (bool accept : {true, false}) {
            if (stop == plain.size() && !accept) continue;
            for (int absentError : {ENOENT, ENOTDIR}) {
              SCOPED_TRACE(std::string(name) + " in " + game + "/" + root + ", stop " +
                           std::to_string(stop) + (accept ? " found" : " refused"));
              std::vector<std::string> tried;
              Lookup lookup = LookUp(name, place, [&](const std::string& path) {
                tried.push_back(path);
                if (tried.size() - 1 == stop) {
                  if (accept) return true;
                  errno = EACCES;
                  return false;
                }
                errno = absentError;
                return false;
              });
              std::size_t ends = std::min(stop + 1, plain.size());
              EXPECT_EQ(tried, std::vector<std::string>(plain.begin(), plain.begin() + ends));
              if (stop == plain.size()) {
                EXPECT_EQ(lookup.end, Lookup::End::Absent);
                // The last directory's path, upper-cased.
                std::string last = place == FilePlace::Game ? GameDirectory() : RootDirectory();
                EXPECT_EQ(lookup.path, last + "/" + Upper(name));
              } else {
                EXPECT_EQ(lookup.end, accept ? Lookup::End::Found : Lookup::End::Failed);
                EXPECT_EQ(lookup.path, plain[stop]);
              }
            }
          }
        }
      }
    }
  }
}

// In one directory the same, with the directory given.
TEST_F(LookupTest, LooksInOneDirectoryAsInAPlace) {
  std::vector<std::string> tried;
  Lookup lookup = LookUpIn("elsewhere", "mess.ext", [&](const std::string& path) {
    tried.push_back(path);
    errno = ENOENT;
    return false;
  });
  EXPECT_EQ(tried, (std::vector<std::string>{"elsewhere/mess.ext", "elsewhere/MESS.EXT"}));
  EXPECT_EQ(lookup.end, Lookup::End::Absent);
  EXPECT_EQ(lookup.path, "elsewhere/MESS.EXT");
  lookup = LookUpIn("elsewhere", "mess.ext", [&](const std::string& path) {
    errno = ENOENT;
    return path == "elsewhere/MESS.EXT";
  });
  EXPECT_EQ(lookup.end, Lookup::End::Found);
  EXPECT_EQ(lookup.path, "elsewhere/MESS.EXT");
}

// An attempt may take the path it accepts; the one it refuses comes back
// as it was, so the next path is made from it as ever.
TEST_F(LookupTest, AnAttemptMayTakeThePathItAccepts) {
  std::vector<std::string> tried;
  std::string taken;
  Lookup lookup = LookUpIn("elsewhere", "mess.ext", [&](std::string& path) {
    tried.push_back(path);
    if (path != "elsewhere/MESS.EXT") {
      errno = ENOENT;
      return false;
    }
    taken = std::move(path);
    return true;
  });
  EXPECT_EQ(tried, (std::vector<std::string>{"elsewhere/mess.ext", "elsewhere/MESS.EXT"}));
  EXPECT_EQ(lookup.end, Lookup::End::Found);
  EXPECT_EQ(taken, "elsewhere/MESS.EXT");
}

}  // namespace
}  // namespace quillmore
