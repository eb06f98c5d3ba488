/*
 * Turns the command line into sample options and runs the whole program around them.
 * RunSampleProgram has the arguments split by ReadHelperCommand, lets TakeSampleCommand turn the
 * result into a SampleCommand, asks HostFilesIn about files already present and then calls
 * WriteSampleGame. The rows of kNumberOptions carry the upper limit and the store function of each
 * numeric option, so parsing, the error text and the assignment all work from one table. Nothing
 * is written to the directory before the command is accepted and the check for present files has
 * passed or been waived by force.
 */
#include "sample/samplecommand.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace quillmore {
namespace {

constexpr const char* kUsageText =
    "usage: quillmore-sample [options] DIRECTORY\n"
    "Writes a complete sample game into DIRECTORY (created when missing).\n"
    "  --seed N             seed of the game, 0 to 4294967295 (default 1)\n"
    "  --planets N          planets with a record, 0 to 500 (default 500)\n"
    "  --ships N            ships, 0 to 999 (default 300)\n"
    "  --minefields N       minefields, 0 to 10000 (default 200)\n"
    "  --wormholes N        wormholes, 0 to 100 (default 5)\n"
    "  --aux-extra-bytes N  extra auxiliary data for benchmarks (default 0)\n"
    "  --turn N             turn number, 1 to 65535 (default 25)\n"
    "  --all-owned          every planet has an owner\n"
    "  --max                the largest game: 500 planets all owned, 999 ships,\n"
    "                       10000 minefields, 100 wormholes, 4 MiB extra\n"
    "                       auxiliary data; other options change it\n"
    "  --force              replace the host files DIRECTORY already holds\n"
    "  -h, --help           this text\n"
    "  -v, --version        the version\n";

enum SampleOptionId {
  kSeed,
  kPlanets,
  kShips,
  kMinefields,
  kWormholes,
  kAuxExtra,
  kTurn,
  kAllOwned,
  kMax,
  kForce
};

constexpr CommandOption kOptions[] = {
    {kSeed, "--seed", 0, "a number"},
    {kPlanets, "--planets", 0, "a number"},
    {kShips, "--ships", 0, "a number"},
    {kMinefields, "--minefields", 0, "a number"},
    {kWormholes, "--wormholes", 0, "a number"},
    {kAuxExtra, "--aux-extra-bytes", 0, "a number"},
    {kTurn, "--turn", 0, "a number"},
    {kAllOwned, "--all-owned", 0, nullptr},
    {kMax, "--max", 0, nullptr},
    {kForce, "--force", 0, nullptr},
    kHelpRow,
    kVersionRow,
};

constexpr HelperProgram kProgram{"quillmore-sample", kUsageText, kOptions};

// The ranges of the options that take a number, and where they go.
struct NumberOption {
  int id;
  unsigned long long maximum;
  // Narrows the value to the type of its field; ParseNumber has by then refused whatever exceeds
  // maximum, so the casts lose nothing.
  void (*store)(SampleOptions& options, unsigned long long value);
};
constexpr NumberOption kNumberOptions[] = {
    {kSeed, 4294967295ull,
     [](SampleOptions& o, unsigned long long v) { o.seed = static_cast<uint32_t>(v); }},
    {kPlanets, kSampleMaxPlanets,
     [](SampleOptions& o, unsigned long long v) { o.planets = static_cast<int>(v); }},
    {kShips, kSampleMaxShips,
     [](SampleOptions& o, unsigned long long v) { o.ships = static_cast<int>(v); }},
    {kMinefields, kSampleMaxMinefields,
     [](SampleOptions& o, unsigned long long v) { o.minefields = static_cast<int>(v); }},
    {kWormholes, kSampleMaxWormholes,
     [](SampleOptions& o, unsigned long long v) { o.wormholes = static_cast<int>(v); }},
    {kAuxExtra, kSampleAuxExtraLimit,
     [](SampleOptions& o, unsigned long long v) { o.auxExtraBytes = static_cast<std::size_t>(v); }},
    {kTurn, 65535,
     [](SampleOptions& o, unsigned long long v) { o.turn = static_cast<uint16_t>(v); }},
};

// A decimal number of at most 20 digits, nothing else.
bool ParseNumber(const char* text, unsigned long long maximum, unsigned long long& value) {
  std::size_t length = std::strlen(text);
  if (length == 0 || length > 20) return false;
  value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Tests before multiplying, so value can neither pass maximum nor overflow. With maximum 500,
    // the text 501 arrives here with value 50 and digit 1, and 50 > 499 / 10 = 49 refuses it. The
    // unsigned subtraction needs a maximum of at least 9.
    if (value > (maximum - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

const char* OptionName(int id) {
  for (const CommandOption& row : kOptions)
    if (row.id == id) return row.name;
  return "";
}

// lstat does not follow symbolic links, so a link whose target is gone still counts as a file in
// the way.
bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

const HelperProgram& SampleProgram() { return kProgram; }

int TakeSampleCommand(const ParsedCommand& parsed, SampleCommand& command, std::string& error) {
  struct Setting {
    const NumberOption* option;
    unsigned long long value;
  };
  // Numbers are set aside here and stored only after the loop, because --max may come later on the
  // line and replaces the whole set of options.
  std::vector<Setting> settings;
  bool maximal = false;
  bool allOwned = false;
  // Clears what an earlier use left in command; on a refusal it may be partly filled, so the
  // caller should look at error only.
  command = SampleCommand{};
  for (const GivenOption& given : parsed.options) {
    if (given.id == kMax) {
      maximal = true;
    } else if (given.id == kAllOwned) {
      allOwned = true;
    } else if (given.id == kForce) {
      command.force = true;
    } else {
      for (const NumberOption& option : kNumberOptions) {
        if (option.id != given.id) continue;
        unsigned long long number = 0;
        if (!ParseNumber(given.value, option.maximum, number)) {
          error = std::string("option '") + OptionName(option.id) + "' takes a number from 0 to " +
                  std::to_string(option.maximum) + ", not '" + given.value + "'";
          return 0;
        }
        // The pointer stays valid, as kNumberOptions is a static table. A repeated option adds a
        // second setting, and the later one wins when they are stored in order.
        settings.push_back(Setting{&option, number});
      }
    }
  }
  if (parsed.operands.empty()) {
    error = "no directory given";
    return 0;
  }
  if (parsed.operands.size() > 1) {
    error = std::string("more than one directory given ('") + parsed.operands[0] + "' and '" +
            parsed.operands[1] + "')";
    return 0;
  }
  command.directory = parsed.operands[0];
  if (command.directory.empty()) {
    error = "the directory name is empty";
    return 0;
  }
  // The starting point has to be set before the single options: --ships 10 with --max gives the
  // largest game with 10 ships in either order.
  command.options = maximal ? MaximalSampleOptions() : SampleOptions();
  if (allOwned) command.options.allPlanetsOwned = true;
  for (const Setting& setting : settings) setting.option->store(command.options, setting.value);
  // Also catches what the upper limits above let through, such as a turn of 0.
  return CheckSampleOptions(command.options, error);
}

// Lists at most one spelling per name, the lower-case one first; a mixed-case spelling is not
// looked for.
std::vector<std::string> HostFilesIn(const std::string& directory) {
  std::vector<std::string> found;
  for (const std::string& name : SampleFileNames()) {
    std::string upper = name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (Exists(directory + "/" + name))
      found.push_back(name);
    else if (Exists(directory + "/" + upper))
      found.push_back(upper);
  }
  return found;
}

int RunSampleProgram(int argc, const char* const* argv) {
  ParsedCommand parsed;
  int status = ReadHelperCommand(kProgram, argc, argv, parsed);
  // A status of 0 or more ends the program here; a negative one means that parsed is ready to use.
  if (status >= 0) return status;
  SampleCommand command;
  std::string error;
  if (!TakeSampleCommand(parsed, command, error)) return RefuseCommand(kProgram, error);
  if (!command.force) {
    std::vector<std::string> present = HostFilesIn(command.directory);
    if (!present.empty()) {
      std::string names = "'" + present[0] + "'";
      // Three files found read as the first name and 2 more.
      if (present.size() > 1) names += " and " + std::to_string(present.size() - 1) + " more";
      std::fprintf(stderr, "%s: '%s' already holds host files (%s); give --force to replace them\n",
                   kProgram.name, command.directory.c_str(), names.c_str());
      return kSampleWriteFailed;
    }
  }
  const SampleOptions& options = command.options;
  if (!WriteSampleGame(command.directory, options, &error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram.name, error.c_str());
    return kSampleWriteFailed;
  }
  std::printf(
      "Sample game written to '%s': seed %u, turn %u, %d planets%s, %d ships, %d minefields, "
      "%d wormholes, %zu extra auxiliary bytes.\n",
      command.directory.c_str(), options.seed, options.turn, options.planets,
      options.allPlanetsOwned ? " (all owned)" : "", options.ships, options.minefields,
      options.wormholes, options.auxExtraBytes);
  return kSampleWritten;
}

}  // namespace quillmore
