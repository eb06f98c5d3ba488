// Whole-program fixtures: a sample game in a temporary directory, runs of the
// built programs over it, and the comparisons the whole-program tests share.
#ifndef QUILLMORE_TESTS_PROGRAMS_GAME_FIXTURE_H_
#define QUILLMORE_TESTS_PROGRAMS_GAME_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sample/samplegame.h"
#include "tests/support/testing.h"

namespace quillmore::testing {

// The per-turn files a run reads and may write back.
inline const std::vector<std::string> kPerTurnFiles = {
    "pdata.hst", "ship.hst", "bdata.hst",   "mines.hst",  "extmines.hst",
    "gen.hst",   "tons.hst", "auxdata.hst", "cloakc.hst", "wormhole.txt"};

// The settings of a run, as the section of "quillmore.src".
inline std::string SettingsText(bool natives, bool colonists, bool messages) {
  auto yes = [](bool on) { return on ? "Yes" : "No"; };
  return std::string("% QUILLMORE\n") + "AdjustNativesTax = " + yes(natives) +
         "\nCheckIfColonistCollectAll = Yes\nNativesHappyMinimalLevel = 30\n" +
         "AdjustColonistTax = " + yes(colonists) + "\nColonistHappyMinimalLevel = 30\n" +
         "SendMessages = " + yes(messages) + "\n";
}

// Writes the sample game into dir (fails the test when it cannot).
inline void WriteGame(const TempDir& dir, SampleOptions options = SampleOptions{}) {
  std::string error;
  ASSERT_EQ(WriteSampleGame(dir.path(), options, &error), 1) << error;
}

inline ProgramResult RunAddon(const std::string& gameDirectory,
                              const std::vector<std::string>& extra = {},
                              const std::string& program = "quillmore",
                              const std::vector<std::string>& environment = {}) {
  std::vector<std::string> arguments = {"-p", "main"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(gameDirectory);
  return RunProgram(ProgramPath(program), arguments, gameDirectory, environment);
}

// The contents of every file of a snapshot.
inline std::map<std::string, Bytes> Contents(const std::map<std::string, FileSnapshot>& files) {
  std::map<std::string, Bytes> contents;
  for (const auto& [name, file] : files) contents[name] = file.contents;
  return contents;
}

inline void CopyDirectory(const std::string& from, const std::string& to) {
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    std::filesystem::copy(entry.path(), std::filesystem::path(to) / entry.path().filename(),
                          std::filesystem::copy_options::overwrite_existing);
  }
}

// Files of a snapshot other than the log.
inline std::map<std::string, FileSnapshot> WithoutLog(std::map<std::string, FileSnapshot> files) {
  files.erase("quillmore.log");
  return files;
}

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_PROGRAMS_GAME_FIXTURE_H_
