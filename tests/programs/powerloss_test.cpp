// A power cut at any point of a run, tried on the built add-on. A kill keeps
// what reached the page cache; a power cut keeps only what was synced. The
// run is recorded by quillmore-trace, every state a power cut could leave is
// rebuilt from the record (tests/support/crashstates.h: at every cut point,
// each of the last few operations not yet durable lost or kept, and only
// what was durable), and in each state:
//   - reports are visible (counted in "messpnt.ext") only when every host
//     file the run changes holds its new bytes, and they are the run's;
//   - the next run succeeds, and afterwards the game is exactly that of one
//     clean run or of two (the interrupted save undone and made again, or
//     finished and followed by a run of its own): every host file from the
//     same run, each report of the interrupted run delivered exactly once,
//     nothing left behind.
// The quick set (two operations lost or kept) runs by default;
// QUILLMORE_POWERLOSS_FULL=1 runs the longer one (four). A state is rebuilt
// in the directory the run used, with the record's names, hard links and
// bytes; its files are new files (other inode numbers and times).
#include <cstdio>
#include <cstdlib>

#include "tests/programs/game_fixture.h"
#include "tests/support/crashstates.h"
#include "tests/support/messagefiles.h"

namespace quillmore::testing {
namespace {

using Files = std::map<std::string, std::string>;
// A report as a player receives it.
using Report = std::pair<uint16_t, std::string>;

constexpr const char* kLog = "quillmore.log";
// Unsynced operations lost or kept at each cut point: the quick set, the longer one.
constexpr int kQuickWindow = 2;
constexpr int kFullWindow = 4;
constexpr const char* kPointers = "messpnt.ext";
constexpr const char* kTexts = "mess.ext";

bool IsPair(const std::string& name) { return name == kPointers || name == kTexts; }

Files ReadFiles(const std::string& directory) {
  Files files;
  for (const auto& [name, file] : WithoutLog(SnapshotDirectory(directory))) {
    files[name] = std::string(file.contents.begin(), file.contents.end());
  }
  return files;
}

void WriteFiles(const std::string& directory, const Files& files) {
  for (const auto& [name, bytes] : files) {
    WriteFile(directory + "/" + name, Bytes(bytes.begin(), bytes.end()));
  }
}

// The count at the head of "messpnt.ext" (0 without one).
unsigned CountOf(const Files& files) {
  auto found = files.find(kPointers);
  if (found == files.end() || found->second.size() < 2) return 0;
  const std::string& bytes = found->second;
  return static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
}

// The reports the pair in directory holds; none without a pair.
std::vector<Report> ReportsIn(const std::string& directory, std::string& problem) {
  std::vector<Report> reports;
  problem.clear();
  if (!FileExists(directory + "/" + kPointers) && !FileExists(directory + "/" + kTexts)) {
    return reports;
  }
  MessageFiles pair = ReadMessageFiles(directory);
  if (!pair.ok) {
    problem = pair.problem;
    return reports;
  }
  for (const StoredMessage& message : pair.messages)
    reports.emplace_back(message.receiver, message.text);
  return reports;
}

// How many times block appears, whole and in order, in reports.
std::size_t Occurrences(const std::vector<Report>& reports, const std::vector<Report>& block) {
  if (block.empty() || block.size() > reports.size()) return 0;
  std::size_t found = 0;
  for (std::size_t at = 0; at + block.size() <= reports.size(); ++at) {
    if (std::equal(block.begin(), block.end(), reports.begin() + static_cast<std::ptrdiff_t>(at)))
      ++found;
  }
  return found;
}

SampleOptions SmallGame() {
  SampleOptions options;
  options.planets = 60;
  options.ships = 10;
  options.minefields = 5;
  options.wormholes = 1;
  return options;
}

// The game, and what one clean run and two clean runs make of it.
struct Reference {
  Files old, once, twice;
  std::vector<std::string> changed;  // host files one run changes (the pair aside)
  std::vector<Report> oldReports, firstReports, secondReports;
  unsigned oldCount = 0;

  std::string Version(const std::string& name, const Files& files) const {
    auto is = [&](const Files& set) {
      auto found = set.find(name);
      auto here = files.find(name);
      if (found == set.end() || here == files.end()) {
        return found == set.end() && here == files.end();
      }
      return found->second == here->second;
    };
    std::string state = files.count(name) ? "holds " : "is missing, ";
    if (is(old)) return state + "as before the run";
    if (is(once)) return state + "as after one run";
    if (is(twice)) return state + "as after two runs";
    return files.count(name) ? "holds bytes of no clean run" : "is missing";
  }
};

struct Scenario {
  const char* name;
  const char* tag;    // for the names of kept states
  bool existingPair;  // the reports are appended in place; else the pair is made
  bool cloakFile;     // without it, the run makes "cloakc.hst"
};

void MakeGame(const TempDir& dir, const Scenario& scenario) {
  WriteGame(dir, SmallGame());
  if (!scenario.cloakFile) std::filesystem::remove(dir.File("cloakc.hst"));
  if (scenario.existingPair) {
    WriteFile(dir.File(kPointers), {1, 0, 1, 0, 1, 0, 0, 0, 3, 0});
    WriteFile(dir.File(kTexts), {46, 46, 26});
  }
}

void MakeReference(const TempDir& original, Reference& reference) {
  reference.old = ReadFiles(original.path());
  TempDir clean;
  CopyDirectory(original.path(), clean.path());
  ProgramResult first = RunAddon(clean.path());
  ASSERT_EQ(first.status, 0) << first.out;
  reference.once = ReadFiles(clean.path());
  ProgramResult second = RunAddon(clean.path());
  ASSERT_EQ(second.status, 0) << second.out;
  reference.twice = ReadFiles(clean.path());
  std::string problem;
  TempDir view;
  WriteFiles(view.path(), reference.old);
  reference.oldReports = ReportsIn(view.path(), problem);
  ASSERT_EQ(problem, "");
  reference.oldCount = CountOf(reference.old);
  WriteFiles(view.path(), reference.once);
  std::vector<Report> once = ReportsIn(view.path(), problem);
  ASSERT_EQ(problem, "");
  WriteFiles(view.path(), reference.twice);
  std::vector<Report> twice = ReportsIn(view.path(), problem);
  ASSERT_EQ(problem, "");
  ASSERT_GT(once.size(), reference.oldReports.size());
  reference.firstReports.assign(
      once.begin() + static_cast<std::ptrdiff_t>(reference.oldReports.size()), once.end());
  reference.secondReports.assign(twice.begin() + static_cast<std::ptrdiff_t>(once.size()),
                                 twice.end());
  for (const auto& [name, bytes] : reference.once) {
    if (IsPair(name)) continue;
    auto was = reference.old.find(name);
    if (was == reference.old.end() || was->second != bytes) reference.changed.push_back(name);
  }
  ASSERT_FALSE(reference.changed.empty());
}

// The promises a state can break, with what the report calls them.
enum class Promise { VisibleEarly, NextRunFailed, MixedRuns, NotOnce, PairBytes, LeftBehind };
constexpr int kPromises = 6;
constexpr const char* kPromiseNames[kPromises] = {
    "reports visible before every changed file landed",
    "the next run did not succeed",
    "after the next run, host files from different runs",
    "after the next run, the interrupted run's reports not delivered exactly once",
    "after the next run, the pair holds bytes no clean run leaves (the reports as they should be)",
    "after the next run, files left behind or lost",
};

using Broken = std::vector<std::pair<Promise, std::string>>;

// Before any run: counted reports mean every changed file landed, and they
// are the run's.
void CheckVisible(const Reference& reference, const Files& state, const std::string& directory,
                  Broken& broken) {
  if (CountOf(state) <= reference.oldCount) return;
  std::string problem;
  std::vector<Report> reports = ReportsIn(directory, problem);
  std::string why;
  for (const std::string& name : reference.changed) {
    auto found = state.find(name);
    if (found == state.end() || found->second != reference.once.at(name)) {
      why += " '" + name + "' " + reference.Version(name, state) + ";";
    }
  }
  if (!problem.empty()) why += " the pair reads as damaged: " + problem + ";";
  if (problem.empty() && Occurrences(reports, reference.firstReports) != 1) {
    why += " the counted reports are not the run's;";
  }
  if (!why.empty()) {
    broken.emplace_back(Promise::VisibleEarly, "count " + std::to_string(CountOf(state)) +
                                                   " (was " + std::to_string(reference.oldCount) +
                                                   "):" + why);
  }
}

// After the next run: the game of one clean run or of two.
void CheckAfterNextRun(const Reference& reference, const std::string& directory, Broken& broken) {
  ProgramResult next = RunAddon(directory);
  if (next.status != 0) {
    broken.emplace_back(Promise::NextRunFailed,
                        "status " + std::to_string(next.status) + ":\n" + next.out + next.err);
    return;
  }
  Files now = ReadFiles(directory);
  if (now == reference.once || now == reference.twice) return;
  std::string extra, missing;
  std::set<std::string> names;
  for (const Files* files : {static_cast<const Files*>(&now), &reference.once, &reference.twice}) {
    for (const auto& [name, bytes] : *files) names.insert(name);
  }
  bool hostOnce = true, hostTwice = true;
  std::string versions;
  for (const std::string& name : names) {
    bool inOnce = reference.once.count(name) > 0, inTwice = reference.twice.count(name) > 0;
    if (!inOnce && !inTwice) {
      extra += " '" + name + "'";
      continue;
    }
    if (!now.count(name)) {
      missing += " '" + name + "'";
      continue;
    }
    if (IsPair(name)) continue;
    hostOnce = hostOnce && inOnce && now.at(name) == reference.once.at(name);
    hostTwice = hostTwice && inTwice && now.at(name) == reference.twice.at(name);
    if (reference.old.count(name) && reference.old.at(name) == reference.once.at(name) &&
        now.at(name) == reference.once.at(name)) {
      continue;  // a file no run changes
    }
    versions += " '" + name + "' " + reference.Version(name, now) + ";";
  }
  if (!extra.empty() || !missing.empty()) {
    broken.emplace_back(Promise::LeftBehind, (extra.empty() ? "" : "left behind:" + extra) +
                                                 (missing.empty() ? "" : " missing:" + missing));
  }
  if (!hostOnce && !hostTwice) broken.emplace_back(Promise::MixedRuns, versions);
  std::string problem;
  std::vector<Report> reports = ReportsIn(directory, problem);
  std::size_t times = Occurrences(reports, reference.firstReports);
  auto pairIs = [&](const Files& files) {
    for (const char* name : {kPointers, kTexts}) {
      if ((now.count(name) != files.count(name)) ||
          (now.count(name) && now.at(name) != files.at(name))) {
        return false;
      }
    }
    return true;
  };
  if ((hostOnce && pairIs(reference.once)) || (hostTwice && pairIs(reference.twice))) return;
  std::vector<Report> once = reference.oldReports, twice;
  once.insert(once.end(), reference.firstReports.begin(), reference.firstReports.end());
  twice = once;
  twice.insert(twice.end(), reference.secondReports.begin(), reference.secondReports.end());
  bool reportsRight =
      problem.empty() && ((hostOnce && reports == once) || (hostTwice && reports == twice));
  std::string why = problem.empty() ? "" : "the pair reads as damaged: " + problem + "; ";
  why += "the interrupted run's " + std::to_string(reference.firstReports.size()) +
         " reports appear " + std::to_string(times) + " times; the pair holds " +
         std::to_string(reports.size()) + " reports (one clean run leaves " +
         std::to_string(reference.oldReports.size() + reference.firstReports.size()) +
         ", two leave " +
         std::to_string(reference.oldReports.size() + reference.firstReports.size() +
                        reference.secondReports.size()) +
         ")";
  for (const char* name : {kPointers, kTexts}) {
    why += "; '" + std::string(name) + "' " +
           (now.count(name) ? std::to_string(now.at(name).size()) + " bytes" : "missing") +
           " (one run: " +
           (reference.once.count(name) ? std::to_string(reference.once.at(name).size()) : "-") +
           ", two: " +
           (reference.twice.count(name) ? std::to_string(reference.twice.at(name).size()) : "-") +
           ")";
  }
  broken.emplace_back(reportsRight ? Promise::PairBytes : Promise::NotOnce, why);
}

// The operations of the window: QUILLMORE_POWERLOSS_WINDOW=n chooses, else
// the longer set's or the quick set's.
int Window() {
  const char* chosen = std::getenv("QUILLMORE_POWERLOSS_WINDOW");
  if (chosen != nullptr && std::atoi(chosen) > 0) return std::atoi(chosen);
  const char* full = std::getenv("QUILLMORE_POWERLOSS_FULL");
  return full != nullptr && std::string(full) == "1" ? kFullWindow : kQuickWindow;
}

void CheckPowerLoss(const Scenario& scenario) {
  TempDir original;
  MakeGame(original, scenario);
  Reference reference;
  MakeReference(original, reference);
  if (::testing::Test::HasFatalFailure()) return;

  TempDir traced, records;
  CopyDirectory(original.path(), traced.path());
  std::string record = records.File("run.trace");
  ProgramResult run =
      RunAddon(traced.path(), {}, "quillmore-trace",
               {"QUILLMORE_TRACE_DIR=" + traced.path(), "QUILLMORE_TRACE_FILE=" + record});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_TRUE(ReadFiles(traced.path()) == reference.once) << "the traced run is a clean run";
  CrashTrace trace;
  std::string error;
  ASSERT_TRUE(ParseCrashTrace(ReadTextFile(record), traced.path(), trace, error)) << error;
  Files final = trace.FinalFiles();
  final.erase(kLog);
  ASSERT_TRUE(final == reference.once) << "the record holds every change of the run";

  // QUILLMORE_POWERLOSS_LIST=1 lists the record and every broken state.
  bool list = std::getenv("QUILLMORE_POWERLOSS_LIST") != nullptr;
  if (list) {
    std::size_t next = 0;
    for (std::size_t cut = 0; cut < trace.cuts.size(); ++cut) {
      for (; next < trace.cuts[cut].done; ++next) {
        std::printf("  operation %zu: %s\n", next + 1, trace.operations[next].label.c_str());
      }
      std::printf("cut %zu: %s\n", cut + 1, trace.cuts[cut].label.c_str());
    }
  }
  // QUILLMORE_POWERLOSS_KEEP=directory keeps each broken state there, as the
  // power cut left it.
  const char* keep = std::getenv("QUILLMORE_POWERLOSS_KEEP");
  int window = Window();
  CrashStates states = PowerLossStates(trace, window, {kLog});
  std::size_t brokenStates = 0;
  std::size_t counts[kPromises] = {};
  // States shown in full for each promise.
  std::size_t shown = list ? states.states.size() : 3;
  for (const CrashState& state : states.states) {
    Files files = states.Files(state);
    // Where the run was, as after a restart: what the game holds may name
    // its own directory.
    const std::string& dir = traced.path();
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::filesystem::remove_all(entry.path());
    }
    ASSERT_TRUE(states.Write(state, dir, error)) << error;
    Broken broken;
    CheckVisible(reference, files, dir, broken);
    std::string kept;
    if (keep != nullptr) {
      kept = std::string(keep) + "/" + scenario.tag + "-state-" + std::to_string(brokenStates + 1);
      std::filesystem::create_directories(kept);
      ASSERT_TRUE(states.Write(state, kept, error)) << error;
    }
    CheckAfterNextRun(reference, dir, broken);
    if (broken.empty()) {
      if (!kept.empty()) std::filesystem::remove_all(kept);
      continue;
    }
    ++brokenStates;
    for (const auto& [promise, why] : broken) {
      std::size_t& count = counts[static_cast<int>(promise)];
      if (count++ < shown) {
        ADD_FAILURE() << "power cut at " << states.Describe(trace, state)
                      << "\n  broken: " << kPromiseNames[static_cast<int>(promise)] << ": " << why
                      << (kept.empty() ? "" : "\n  the state is kept in " + kept);
      }
    }
  }
  std::string summary = std::string(scenario.name) + ": " + std::to_string(trace.cuts.size()) +
                        " cut points, " + std::to_string(trace.operations.size()) +
                        " operations, each of the last " + std::to_string(window) +
                        " unsynced operations lost or kept and only the synced kept: " +
                        std::to_string(states.built) + " states built, " +
                        std::to_string(states.states.size()) + " distinct states checked";
  std::printf("[ power-loss ] %s\n", summary.c_str());
  ::testing::Test::RecordProperty("states_checked", static_cast<int>(states.states.size()));
  std::string tally;
  for (int i = 0; i < kPromises; ++i) {
    if (counts[i] > 0)
      tally +=
          "\n  " + std::string(kPromiseNames[i]) + ": " + std::to_string(counts[i]) + " states";
  }
  EXPECT_EQ(brokenStates, 0u) << summary << "; broken in " << brokenStates << " states:" << tally;
  EXPECT_GT(trace.cuts.size(), 10u);
}

// Records written by hand, for the model of what a power cut keeps.
std::string NameEntry(uint64_t inode, const std::string& name) {
  return "N " + std::to_string(inode) + " " + std::to_string(name.size()) + ":" + name + "\n";
}
std::string DataEntry(uint64_t inode, const std::string& bytes) {
  return "D " + std::to_string(inode) + " " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
}
std::string CutEntry(const std::string& operation, const std::string& path) {
  return "H " + operation + " " + std::to_string(path.size()) + ":" + path + "\n";
}

std::set<Files> StatesOf(const std::string& record, int window, CrashTrace& trace,
                         CrashStates& states) {
  std::string error;
  EXPECT_TRUE(ParseCrashTrace(record, "/g", trace, error)) << error;
  states = PowerLossStates(trace, window, {"log"});
  std::set<Files> files;
  for (const CrashState& state : states.states) files.insert(states.Files(state));
  return files;
}

// A file replaced as it should be: the new bytes synced before the rename,
// the rename made durable by the directory's sync.
std::string Replacement(bool synced) {
  return NameEntry(1, "a") + DataEntry(1, "old") + NameEntry(3, "log") + "S\n" +
         CutEntry("Write", "/g/a") + NameEntry(2, "t") + DataEntry(2, "new") +
         DataEntry(3, "line") + CutEntry("Sync", "/g/t") + (synced ? "F 2\n" : "") +
         CutEntry("Rename", "/g/a") + NameEntry(0, "t") + NameEntry(2, "a") +
         CutEntry("SyncDirectory", "/g") + "Y\nE\n";
}

TEST(PowerLossModel, ASyncedReplacementIsOldOrNewAndNeverEmpty) {
  CrashTrace trace;
  CrashStates states;
  std::set<Files> found = StatesOf(Replacement(true), 2, trace, states);
  ASSERT_EQ(trace.cuts.size(), 5u);
  EXPECT_EQ(trace.cuts[2].label, "before Rename 'a'");
  EXPECT_EQ(trace.cuts[3].label, "before SyncDirectory the directory");
  std::set<Files> expected = {
      {{"a", "old"}},
      {{"a", "old"}, {"t", ""}},  // the new file's name kept, its bytes not yet synced
      {{"a", "old"}, {"t", "new"}},
      {{"a", "new"}},
  };
  EXPECT_TRUE(found == expected);
  EXPECT_TRUE(trace.FinalFiles() == (Files{{"a", "new"}, {"log", "line"}}));
  bool renameNamed = false;
  for (const CrashOperation& operation : trace.operations) {
    renameNamed = renameNamed || operation.label == "rename 't' over 'a'";
  }
  EXPECT_TRUE(renameNamed);
}

TEST(PowerLossModel, ARenameBeforeTheSyncMayLeaveAnEmptyFile) {
  CrashTrace trace;
  CrashStates states;
  std::set<Files> found = StatesOf(Replacement(false), 2, trace, states);
  EXPECT_TRUE(found.count(Files{{"a", ""}}));
  bool described = false;
  for (const CrashState& state : states.states) {
    if (states.Files(state) != Files{{"a", ""}}) continue;
    std::string text = states.Describe(trace, state);
    described = text.find("(write 't' (file 3) bytes 0 to 3 of 3) lost") != std::string::npos &&
                text.find("(rename 't' over 'a') kept") != std::string::npos &&
                text.find("cut 4 of 5 (before SyncDirectory the directory)") == 0;
    EXPECT_TRUE(described) << text;
  }
  EXPECT_TRUE(described);
}

// Names that share a file change together; a change on its own stands alone.
// Each write may be lost while a later one is kept.
TEST(PowerLossModel, ExchangesStayWholeAndWritesAreLostOneByOne) {
  std::string record = NameEntry(1, "a") + DataEntry(1, "abc") + NameEntry(2, "b") +
                       DataEntry(2, "x") + NameEntry(4, "c") + DataEntry(4, "c") + "S\n" +
                       CutEntry("Exchange", "/g/a") + NameEntry(0, "c") + NameEntry(2, "a") +
                       NameEntry(1, "b") + CutEntry("Write", "/g/b") + DataEntry(1, "abcdef") +
                       CutEntry("Write", "/g/b") + DataEntry(1, "abXdef") +
                       CutEntry("Truncate", "/g/b") + DataEntry(1, "ab") + "E\n";
  CrashTrace trace;
  CrashStates states;
  std::set<Files> found = StatesOf(record, 3, trace, states);
  ASSERT_EQ(trace.operations.size(), 5u);
  EXPECT_EQ(trace.operations[0].label, "unlink 'c'");
  EXPECT_EQ(trace.operations[1].label, "exchange 'a' and 'b'");
  std::set<std::string> inB;
  for (const Files& files : found) {
    // Never one name of the exchange without the other.
    EXPECT_EQ(files.at("a") == "x", files.at("b") != "x");
    inB.insert(files.at("b"));
  }
  // Before the exchange "b" is "x". At the last cut the three writes of
  // "b" are the window: each lost or kept, the exchange before them kept. A
  // kept overwrite whose append was lost reaches only as far as its own bytes.
  std::set<std::string> expected = {"x", "abc", "abcdef", "abXdef", "abX", "ab"};
  for (const std::string& bytes : expected) EXPECT_TRUE(inB.count(bytes)) << bytes;
  for (const std::string& bytes : inB) EXPECT_TRUE(expected.count(bytes)) << bytes;
}

TEST(PowerLossModel, AnUnfinishedRecordIsRefused) {
  std::string record = Replacement(true);
  CrashTrace trace;
  std::string error;
  EXPECT_FALSE(ParseCrashTrace(record.substr(0, record.size() - 2), "/g", trace, error));
  EXPECT_EQ(error, "the record ends before the end of the run");
  EXPECT_FALSE(ParseCrashTrace(record.substr(0, 40), "/g", trace, error));
}

// The reports appended in place to a pair that holds one; "pdata.hst"
// replaced and "cloakc.hst" made.
TEST(PowerLoss, AppendedReportsAndTwoReplacedFiles) {
  CheckPowerLoss({"appended pair, pdata.hst replaced, cloakc.hst made", "appended", true, false});
}

// No pair yet: "mess.ext" and "messpnt.ext" are made beside "pdata.hst".
TEST(PowerLoss, ANewPairBesideAReplacedFile) {
  CheckPowerLoss({"new pair, pdata.hst replaced", "new-pair", false, true});
}

}  // namespace
}  // namespace quillmore::testing
