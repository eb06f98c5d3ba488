#include "sample/samplecommand.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace quillmore {
namespace {

constexpr const char* kProgram = "quillmore-sample";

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
    "  -h, --help           this text\n";

// The options that take a number, with their ranges.
struct NumberOption {
  const char* name;
  unsigned long long maximum;
  void (*store)(SampleOptions& options, unsigned long long value);
};
constexpr NumberOption kNumberOptions[] = {
    {"--seed", 4294967295ull,
     [](SampleOptions& o, unsigned long long v) { o.seed = static_cast<uint32_t>(v); }},
    {"--planets", kSampleMaxPlanets,
     [](SampleOptions& o, unsigned long long v) { o.planets = static_cast<int>(v); }},
    {"--ships", kSampleMaxShips,
     [](SampleOptions& o, unsigned long long v) { o.ships = static_cast<int>(v); }},
    {"--minefields", kSampleMaxMinefields,
     [](SampleOptions& o, unsigned long long v) { o.minefields = static_cast<int>(v); }},
    {"--wormholes", kSampleMaxWormholes,
     [](SampleOptions& o, unsigned long long v) { o.wormholes = static_cast<int>(v); }},
    {"--aux-extra-bytes", kSampleAuxExtraLimit,
     [](SampleOptions& o, unsigned long long v) { o.auxExtraBytes = static_cast<std::size_t>(v); }},
    {"--turn", 65535,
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
    if (value > (maximum - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

struct Setting {
  const NumberOption* option;
  unsigned long long value;
};

}  // namespace

const char* SampleUsage() { return kUsageText; }

int ParseSampleCommandLine(int argc, const char* const* argv, SampleOptions& options,
                           std::string& directory, bool& help, std::string& error) {
  bool maximal = false;
  bool allOwned = false;
  std::vector<Setting> settings;
  help = false;
  directory.clear();
  bool directorySeen = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      help = true;
      return 1;
    }
    if (argument == "--max") {
      maximal = true;
      continue;
    }
    if (argument == "--all-owned") {
      allOwned = true;
      continue;
    }
    if (argument.size() > 1 && argument[0] == '-') {
      std::string name = argument.substr(0, argument.find('='));
      const NumberOption* option = nullptr;
      for (const NumberOption& candidate : kNumberOptions)
        if (name == candidate.name) option = &candidate;
      if (!option) {
        error = "unknown option '" + argument + "'";
        return 0;
      }
      std::string value;
      if (name.size() < argument.size()) {
        value = argument.substr(name.size() + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        error = "option '" + name + "' needs a number";
        return 0;
      }
      unsigned long long number = 0;
      if (!ParseNumber(value.c_str(), option->maximum, number)) {
        error = "option '" + name + "' takes a number from 0 to " +
                std::to_string(option->maximum) + ", not '" + value + "'";
        return 0;
      }
      settings.push_back(Setting{option, number});
      continue;
    }
    if (directorySeen) {
      error = "more than one directory given ('" + directory + "' and '" + argument + "')";
      return 0;
    }
    if (argument.empty()) {
      error = "the directory name is empty";
      return 0;
    }
    directory = argument;
    directorySeen = true;
  }
  if (!directorySeen) {
    error = "no directory given";
    return 0;
  }
  options = maximal ? MaximalSampleOptions() : SampleOptions();
  if (allOwned) options.allPlanetsOwned = true;
  for (const Setting& setting : settings) setting.option->store(options, setting.value);
  if (!CheckSampleOptions(options, error)) return 0;
  return 1;
}

int RunSampleProgram(int argc, const char* const* argv) {
  SampleOptions options;
  std::string directory;
  std::string error;
  bool help = false;
  if (!ParseSampleCommandLine(argc, argv, options, directory, help, error)) {
    std::fprintf(stderr, "%s: %s\n%s", kProgram, error.c_str(), kUsageText);
    return kSampleBadUsage;
  }
  if (help) {
    std::fputs(kUsageText, stdout);
    return kSampleWritten;
  }
  if (!WriteSampleGame(directory, options, &error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kSampleWriteFailed;
  }
  std::printf(
      "Sample game written to '%s': seed %u, turn %u, %d planets%s, %d ships, %d minefields, "
      "%d wormholes, %zu extra auxiliary bytes.\n",
      directory.c_str(), options.seed, options.turn, options.planets,
      options.allPlanetsOwned ? " (all owned)" : "", options.ships, options.minefields,
      options.wormholes, options.auxExtraBytes);
  return kSampleWritten;
}

}  // namespace quillmore
