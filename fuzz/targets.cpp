// The fuzz targets: one per reader of outside input. Each target hands the
// input to the reader as files held in memory (the message pair: as files of
// a private game directory), runs the reader (and, where there is one, the
// writer, into that directory) and asks nothing but that the process survives:
// the sanitizers report every overrun and undefined behaviour. A fatal stop
// (an out-of-range option, a missing required file) becomes a normal return.
#include "fuzz/targets.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "addon/reports.h"
#include "addon/settings.h"
#include "addon/taxes.h"
#include "config/binaryconfig.h"
#include "config/hostconfig.h"
#include "config/hullfunc.h"
#include "gamedata/components.h"
#include "gamedata/gamestate.h"
#include "gamedata/minefields.h"
#include "gamedata/planetmap.h"
#include "gamedata/planets.h"
#include "gamedata/racenames.h"
#include "gamedata/ships.h"
#include "gamedata/starbases.h"
#include "gamedata/tonnage.h"
#include "hostfiles/auxdata.h"
#include "hostfiles/cloak.h"
#include "hostfiles/messagereader.h"
#include "hostfiles/messages.h"
#include "hostfiles/wormholes.h"
#include "runtime/cleanup.h"
#include "runtime/commitrecord.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "runtime/memoryinputs.h"
#include "runtime/savetransaction.h"
#include "runtime/sequence.h"
#include "runtime/turnstamp.h"
#include "sample/samplegame.h"

namespace quillmore {
namespace {

struct FatalStop {};

std::string directory;
// The input files of a target that reads from memory; written files still
// go to the directory.
MemoryInputs memory;

void Put(const char* name, std::string_view bytes) {
  std::string path = directory + "/" + name;
  if (MemoryInputsInstalled()) {
    memory[path] = std::string(bytes);
    return;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

void Remove(const char* name) {
  std::string path = directory + "/" + name;
  memory.erase(path);
  ::unlink(path.c_str());
}

// Writes a file back as the save does: through a save transaction,
// committed when the writer succeeded.
template <class Writer, class... Args>
void WriteBack(Writer writer, Args&... args) {
  SaveTransaction save;
  if (writer(save, args...) == 1) save.Commit();
}

// Splits the input in two at a point given by its first two bytes.
std::pair<std::string_view, std::string_view> Split(std::string_view input) {
  if (input.size() < 2) return {input, {}};
  std::size_t at =
      (static_cast<unsigned char>(input[0]) | (static_cast<unsigned char>(input[1]) << 8)) %
      (input.size() - 1);
  input.remove_prefix(2);
  at = std::min(at, input.size());
  return {input.substr(0, at), input.substr(at)};
}

void Planets(std::string_view input) {
  Put("xyplan.dat", std::string(3000, '\0'));
  LoadPlanetCoordinates();
  Put("pdata.hst", input);
  uint16_t word = 0;
  if (LoadPlanetsFile(word)) WriteBack(SavePlanetsFile, word);
}

void Ships(std::string_view input) {
  Put("ship.hst", input);
  uint16_t word = 0;
  if (LoadShipsFile(word)) WriteBack(SaveShipsFile, word);
}

void Starbases(std::string_view input) {
  Put("bdata.hst", input);
  uint16_t leading = 0, trailing = 0;
  if (LoadStarbasesFile(leading, trailing)) WriteBack(SaveStarbasesFile, leading, trailing);
}

void Minefields(std::string_view input) {
  auto [mines, extension] = Split(input);
  Put("mines.hst", mines);
  Put("extmines.hst", extension);
  if (LoadMinefieldsFiles()) WriteBack(SaveMinefieldsFiles);
}

void GameState(std::string_view input) {
  Put("gen.hst", input);
  if (LoadGameStateFile()) WriteBack(SaveGameStateFile);
}

void Tonnage(std::string_view input) {
  Put("tons.hst", input);
  LoadTonnageScores();
  SaveTransaction save;
  SaveTonnageScores(save);
  save.Commit();
}

void Components(std::string_view input) {
  static const char* const kFiles[] = {"hullspec.dat", "truehull.dat", "engspec.dat",
                                       "torpspec.dat", "beamspec.dat"};
  for (const char* name : kFiles) Put(name, input);
  LoadHullSpecs();
  LoadTrueHulls();
  LoadEngineSpecs();
  LoadTorpedoSpecs();
  LoadBeamSpecs();
  for (int h = 1; h <= 105; ++h) {
    HullGetEngineCount(h);
    HullGetName(h);
  }
}

void MapFiles(std::string_view input) {
  Put("planet.nm", input);
  Put("xyplan.dat", input);
  Put("race.nm", input);
  LoadPlanetNames();
  LoadPlanetCoordinates();
  LoadRaceNames();
}

void TurnStamps(std::string_view input) {
  auto [next, last] = Split(input);
  Put("nextturn.hst", next);
  Put("lastturn.hst", last);
  ReadTurnStamps();
}

// The auxiliary data with a next-turn stamp equal to the file's own, so the
// reader gets past the header.
void AuxData(std::string_view input) {
  if (input.size() >= 22) Put("nextturn.hst", input.substr(2, 20));
  Put("auxdata.hst", input);
  ReadTurnStamps();
  if (LoadAuxData()) {
    LoadCloakState();
    LoadHullFunctions();
    WriteBack(SaveAuxData);
  }
}

void Cloak(std::string_view input) {
  Put("cloakc.hst", input);
  StartFreshAuxData();
  LoadCloakState();
  WriteBack(SaveCloakState);
}

void HostOptions(std::string_view input) {
  auto [sconfig, shiplist] = Split(input);
  Put("sconfig.src", sconfig);
  Put("shiplist.txt", shiplist);
  LoadHostConfigText();
  LoadHullFunctions();
}

void BinaryConfig(std::string_view input) {
  Put("hconfig.hst", input);
  LoadHostConfigBinary();
}

void Settings(std::string_view input) {
  Put("quillmore.src", input);
  LoadAddonSettings();
}

void HullFunctions(std::string_view input) {
  Remove("shiplist.txt");
  Put("hullfunc.txt", input);
  LoadHullFunctions();
}

void Wormholes(std::string_view input) {
  Put("wormhole.txt", input);
  if (LoadWormholes()) WriteBack(SaveWormholes);
}

void Messages(std::string_view input) {
  auto [pointers, texts] = Split(input);
  Put("messpnt.ext", pointers);
  Put("mess.ext", texts);
  std::vector<StoredMessage> messages;
  std::string error;
  ReadMessageFiles(directory, messages, error);
  CheckPlayerMessages({{3, "first\rsecond"}, {4, "third"}});
  QueuePlayerMessage(3, "first\rsecond");
  QueuePlayerMessage(4, "third");
  CloseMessageFiles();
}

// A commit record, sealed with its checksum so that the reader goes past
// it, read as the programs that only read the game read it (the recovery
// itself renames files: not on arbitrary input).
void CommitRecordInput(std::string_view input) {
  Put(kCommitRecordName, SealCommitRecord(input));
  InterruptedSaveNote(directory);
  Remove(kCommitRecordName);
}

// One file of a complete sample game replaced by the input (its first byte
// chooses which), then the whole run: both loads, the passes, the reports
// and the save.
void WholeRun(std::string_view input) {
  static const std::vector<std::string> files = SampleFileNames();
  // The sample game's files as read, once.
  static const MemoryInputs game = [] {
    std::string pristine = directory + "/pristine";
    std::string error;
    if (WriteSampleGame(pristine, SampleOptions{}, &error) != 1) std::abort();
    MemoryInputs held;
    for (const std::string& name : files) {
      FILE* file = std::fopen((pristine + "/" + name).c_str(), "rb");
      if (file == nullptr) std::abort();
      std::string bytes;
      char buffer[65536];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
      std::fclose(file);
      held[directory + "/" + name] = bytes;
    }
    return held;
  }();
  if (input.empty()) return;
  memory = game;
  // The pair the last input's reports went to starts afresh.
  Remove("mess.ext");
  Remove("messpnt.ext");
  const std::string& chosen = files[static_cast<unsigned char>(input[0]) % files.size()];
  Remove(chosen.c_str());
  Put(chosen.c_str(), input.substr(1));
  LoadAddonSettings();
  if (!LoadGlobalGameData() || !LoadGameData()) return;
  StartTaxAdjustments();
  auto discard = [](int32_t, const char*) { return 1; };
  SendAnnouncement(discard);
  AdjustNativeTaxes();
  AdjustColonistTaxes();
  SendPlayerReports(discard);
  SaveGameData();
}

struct Target {
  const char* name;
  void (*run)(std::string_view input);
  // Its inputs are read from memory; the message pair, read and written in
  // place, stays in files.
  bool inMemory = true;
};

constexpr Target kTargets[] = {
    {"planets", Planets},
    {"ships", Ships},
    {"starbases", Starbases},
    {"minefields", Minefields},
    {"gamestate", GameState},
    {"tonnage", Tonnage},
    {"components", Components},
    {"mapfiles", MapFiles},
    {"turnstamps", TurnStamps},
    {"auxdata", AuxData},
    {"cloak", Cloak},
    {"hostoptions", HostOptions},
    {"binaryconfig", BinaryConfig},
    {"settings", Settings},
    {"hullfunctions", HullFunctions},
    {"wormholes", Wormholes},
    {"messages", Messages, false},
    {"commitrecord", CommitRecordInput, false},
    {"wholerun", WholeRun},
};

const Target* Find(const char* name) {
  for (const Target& target : kTargets) {
    if (std::strcmp(target.name, name) == 0) return &target;
  }
  return nullptr;
}

}  // namespace

bool FuzzTargetExists(const char* name) { return Find(name) != nullptr; }

void PrepareFuzzing(bool quiet) {
  if (!directory.empty()) return;
  // Memory-backed where there is a place for it, as every target goes
  // through files and the writers sync each one: QUILLMORE_FUZZ_DIR, else
  // /dev/shm, else the temporary directory.
  const char* chosen = std::getenv("QUILLMORE_FUZZ_DIR");
  if (chosen == nullptr || *chosen == '\0') {
    const char* temporary = std::getenv("TMPDIR");
    chosen = ::access("/dev/shm", W_OK) == 0              ? "/dev/shm"
             : temporary != nullptr && *temporary != '\0' ? temporary
                                                          : "/tmp";
  }
  std::string pattern = std::string(chosen) + "/quillmore-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  directory = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
  if (quiet && std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

void RunFuzzTarget(const char* name, const uint8_t* data, std::size_t size) {
  const Target* target = Find(name);
  if (target == nullptr) std::abort();
  PrepareFuzzing(false);
  std::string savedGame = GameDirectory(), savedRoot = RootDirectory();
  SetGameDirectory(directory);
  SetRootDirectory(directory);
  SetFatalHandler([](int) { throw FatalStop{}; });
  RuntimeStart();
  memory.clear();
  if (target->inMemory) InstallMemoryInputs(&memory);
  try {
    target->run(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const FatalStop&) {
  }
  RuntimeStop();
  InstallMemoryInputs(nullptr);
  CloseMessageFiles();
  SetFatalHandler(nullptr);
  SetGameDirectory(savedGame);
  SetRootDirectory(savedRoot);
}

}  // namespace quillmore
