/*
 * Checks the host configuration from the option table up to the values a finished load leaves
 * behind. The built table is compared with a transcribed text table, whose rows also give the
 * expected defaults through a separate calculation. Most parsing tests write sconfig.src, and
 * sometimes shiplist.txt, into a temporary game directory, run LoadHostConfigText, compare what it
 * printed and read the options back through the typed accessors. The option values, the marks for
 * assigned options, the message label and the map area are state of the running runtime, so the
 * order of loads, direct setter calls and restarts within a test matters. A last test feeds random
 * files and accepts either a complete load or a fatal stop.
 */
#include "config/hostconfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/hostoptions.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/playeroptions.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

// One row of the transcribed option table in tests/config/host_options_table.txt.
struct TableRow {
  // The type stays as the words of the table, the same words HostOptionTypeName returns, so it can
  // be compared without translating it to an enumerator.
  std::string name, type;
  int count;
  int64_t minimum, maximum;
  // True when a default list may be shorter than count, its last value then standing for the
  // remaining elements.
  bool fill;
  // Holds one of three forms: "$Name" for a reference, a comma list of numbers and keywords, or,
  // for a string option, the text itself.
  std::string defaultText;
};

// Empty pieces between two separators are kept, so cells keep their positions. Empty text gives no
// parts at all.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline reports nothing after a final separator, so "a|" would give one part. The added empty
  // part keeps a row with an empty last cell at its full seven cells.
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

// Strips spaces alone; a tab or other blank stays in the text. Text made up of spaces gives an
// empty string.
std::string Trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // Both positions are inclusive, hence the + 1: in "  ab " the first is 2 and the last is 3,
  // which gives a length of 2.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<TableRow> ReadTranscribedTable() {
  std::string text = testing::ReadTextFile(std::string(QUILLMORE_SOURCE_DIR) +
                                           "/tests/config/host_options_table.txt");
  std::vector<TableRow> rows;
  for (const std::string& line : Split(text, '\n')) {
    // The empty part that Split adds after the file's last newline is dropped here together with
    // blank and comment lines.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells = Split(line, '|');
    // EXPECT_EQ records the failure but does not leave the function, so the check after it is
    // needed to keep cells[6] within bounds.
    EXPECT_EQ(cells.size(), 7u) << line;
    if (cells.size() != 7) continue;
    // std::stoi and std::stoll throw on a cell that does not begin with a number, which fails the
    // calling test instead of yielding a zero.
    rows.push_back({cells[0], cells[1], std::stoi(cells[2]), std::stoll(cells[3]),
                    std::stoll(cells[4]), cells[5] == "yes", cells[6]});
  }
  return rows;
}

// Compares names exactly, including case, unlike FindHostOption. The result points into rows and
// holds only as long as that vector is not changed.
const TableRow* FindRow(const std::vector<TableRow>& rows, const std::string& name) {
  for (const TableRow& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The values a default gives, worked out from the transcribed table alone:
// lists are completed from their last value, references copy the referenced
// option's default values, keywords give their documented numbers.
std::vector<int64_t> ExpectedDefault(const std::vector<TableRow>& rows, const TableRow& row) {
  std::vector<int64_t> values;
  // Callers deal with string rows themselves, so a leading '$' here means a reference and not
  // text.
  if (row.defaultText[0] == '$') {
    const TableRow* referenced = FindRow(rows, row.defaultText.substr(1));
    EXPECT_NE(referenced, nullptr) << row.name;
    if (referenced == nullptr) return values;
    // The referenced row may itself be a reference, so the call follows the chain until it meets a
    // plain list. The table must not contain a circle of references, or this would not end.
    values = ExpectedDefault(rows, *referenced);
    // An option with fewer elements takes the leading values: eleven values copied to a
    // one-element option leave just the first.
    values.resize(static_cast<std::size_t>(row.count));
    return values;
  }
  // Keywords are matched in exactly this spelling and tried before numbers; a word that is neither
  // makes std::stoll throw.
  const std::map<std::string, int64_t> keywords = {{"No", 0},      {"Yes", 1},        {"Allies", 2},
                                                   {"English", 0}, {"Compatible", 1}, {"PAL", 0}};
  for (const std::string& cell : Split(row.defaultText, ',')) {
    std::string word = Trim(cell);
    auto keyword = keywords.find(word);
    values.push_back(keyword != keywords.end() ? keyword->second : std::stoll(word));
  }
  // A list of the wrong length is accepted only for a row that fills. With 200,100 and eleven
  // elements, element 0 is 200 and elements 1 to 10 become 100.
  EXPECT_TRUE(values.size() == static_cast<std::size_t>(row.count) || row.fill) << row.name;
  while (values.size() < static_cast<std::size_t>(row.count)) values.push_back(values.back());
  return values;
}

// The stored value of element k through the accessor of the option's type.
int64_t StoredValue(const TableRow& row, int k) {
  const char* name = row.name.c_str();
  // HostOptionU16 asserts on an option of another type, so the accessor has to be picked by the
  // row's type.
  if (row.type == "unsigned 16 bit" || row.type == "scoring method") return HostOptionU16(name, k);
  if (row.type == "signed 16 bit") return HostOptionS16(name, k);
  // The cast brings back the sign: a stored 2147483649 is compared as -2147483647, the form in
  // which the table writes it.
  if (row.type == "unsigned 32 bit") return static_cast<int32_t>(HostOptionU32(name, k));
  return HostOptionInt(name, k);
}

// Stored form of an expected number: 16-bit fields keep the low 16 bits.
int64_t AsStored(const TableRow& row, int64_t value) {
  // A negative default in an unsigned field reads back as its 16-bit remainder, so -5 is expected
  // as 65531. Signed 16-bit options need no change, since StoredValue reads them with their sign.
  if (row.type == "unsigned 16 bit" || row.type == "scoring method") {
    return static_cast<uint16_t>(value);
  }
  return value;
}

// A started runtime over an empty temporary game directory.
class HostConfigTest : public testing::GameDirectoryTest {
 protected:
  // Loads the text configuration from the given file contents ("sconfig.src"
  // always, "shiplist.txt" when given) and returns what was printed.
  std::string Load(const std::string& sconfig, const char* shiplist = nullptr) {
    // A null shiplist writes nothing and removes nothing, so a shiplist.txt from an earlier call
    // in the same test stays in the directory.
    testing::WriteTextFile(dir_.File("sconfig.src"), sconfig);
    if (shiplist != nullptr) testing::WriteTextFile(dir_.File("shiplist.txt"), shiplist);
    int result = 0;
    std::string out = testing::OutputOf([&] { result = LoadHostConfigText(); });
    // Refused assignments do not change the result: a load that found sconfig.src returns 1 even
    // when it printed errors. A missing sconfig.src gives 0, as MissingSconfigChangesNothing
    // checks.
    EXPECT_EQ(result, 1);
    return out;
  }
};

TEST_F(HostConfigTest, TranscribedTableHas301UniqueOptions) {
  std::vector<TableRow> rows = ReadTranscribedTable();
  EXPECT_EQ(rows.size(), 301u);
  std::set<std::string> names;
  for (const TableRow& row : rows) {
    // Names are compared in upper case because the lookup ignores case, so two names differing
    // only in case could not both be found.
    std::string upper = row.name;
    // The cast to unsigned char is required because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(names.insert(upper).second) << row.name << " given twice";
  }
  EXPECT_EQ(kHostOptionCount, 301);
}

// Every built row agrees with its transcribed row, and the built table has no
// option the transcription lacks.
TEST_F(HostConfigTest, BuiltTableMatchesTheTranscriptionRowByRow) {
  std::vector<TableRow> rows = ReadTranscribedTable();
  // Collects option indexes, not names. As the lookup must yield 301 different indexes and
  // kHostOptionCount is 301, no built option is left without a transcribed row.
  std::set<int> seen;
  for (const TableRow& row : rows) {
    int option = FindHostOption(row.name.c_str());
    // Stops the test on a name that is not found, since -1 must not be passed on to HostOptionAt.
    ASSERT_GE(option, 0) << row.name;
    seen.insert(option);
    const HostOption& built = HostOptionAt(option);
    // The lookup ignores case, so only this comparison shows that the built name has the same
    // spelling as the transcribed one.
    EXPECT_STREQ(built.name, row.name.c_str());
    EXPECT_EQ(HostOptionTypeName(built.type), row.type) << row.name;
    EXPECT_EQ(built.count, row.count) << row.name;
    EXPECT_EQ(built.minimum, row.minimum) << row.name;
    EXPECT_EQ(built.maximum, row.maximum) << row.name;
    EXPECT_EQ(built.fillFromLast, row.fill) << row.name;
    EXPECT_EQ(built.defaultText, row.defaultText) << row.name;
  }
  EXPECT_EQ(seen.size(), 301u);
}

TEST_F(HostConfigTest, DefaultsGiveTheTranscribedValues) {
  std::vector<TableRow> rows = ReadTranscribedTable();
  for (const TableRow& row : rows) {
    // The default of a string option is its text, commas and all, so it must not go through
    // ExpectedDefault, which would split it.
    if (row.type == "string") {
      EXPECT_EQ(HostOptionString(row.name.c_str()), row.defaultText);
      continue;
    }
    std::vector<int64_t> expected = ExpectedDefault(rows, row);
    for (int k = 0; k < row.count; ++k) {
      EXPECT_EQ(StoredValue(row, k), AsStored(row, expected[k])) << row.name << " element " << k;
    }
  }
  // These literal values do not depend on the transcribed table or on ExpectedDefault, so a
  // mistake shared by both would still show here.
  EXPECT_STREQ(HostOptionString("GameName"), "Sarvo Game");
  EXPECT_EQ(HostOptionU16("NativeTaxRate", 0), 200);
  EXPECT_EQ(HostOptionU16("NativeTaxRate", 10), 100);
  // Players count from 1 to 11 while elements count from 0, so by default player p, at element p -
  // 1, has race p.
  for (int p = 1; p <= 11; ++p) EXPECT_EQ(PlayerRaceOf(p), p);
}

TEST_F(HostConfigTest, TypeNamesAndBlockLayout) {
  // The position in this array is the numeric value of the option type, so reordering the
  // enumerators breaks the test even when their names are unchanged.
  const char* names[] = {
      "unsigned 16 bit", "signed 16 bit", "unsigned 32 bit", "boolean",  "language",
      "scoring method",  "string",        "build queue",     "tristate", "None"};
  for (int type = 0; type <= 9; ++type) EXPECT_STREQ(HostOptionTypeName(type), names[type]);
  // Fields lie inside the block, aligned, and no two overlap.
  std::map<std::size_t, std::size_t> extents;
  for (int option = 0; option < kHostOptionCount; ++option) {
    const HostOption& row = HostOptionAt(option);
    std::size_t width = static_cast<std::size_t>(HostOptionElementWidth(row.type));
    std::size_t offset = HostOptionOffset(option);
    // A field of width w must start at a multiple of w, so that it can be accessed as an aligned
    // number of that size.
    EXPECT_EQ(offset % width, 0u) << row.name;
    EXPECT_LE(offset + width * row.count, HostConfigBlockSize()) << row.name;
    // The map sorts the fields by offset whatever their order in the option table, which lets the
    // loop below compare neighbours only.
    extents[offset] = offset + width * row.count;
  }
  // Two options starting at the same offset would share one key and lower the count, an overlap
  // the loop below could not see.
  ASSERT_EQ(extents.size(), 301u);
  std::size_t end = 0;
  for (const auto& [start, stop] : extents) {
    // A start beyond the previous end is allowed, since alignment may leave a gap; a start before
    // it means two fields share bytes.
    EXPECT_GE(start, end);
    end = stop;
  }
}

TEST_F(HostConfigTest, OldNamesAndCaseStandForTheCurrentOptions) {
  const std::pair<const char*, const char*> oldNames[] = {
      {"CPEnableRumor", "AllowAnonymousMessages"},
      {"RaceTaxRate", "ColonistTaxRate"},
      {"CPNumMinefields", "NumMinefields"},
      {"NativeClansRange", "NewNativesPopulationRange"},
      {"NativeTypeFrequencies", "NewNativesRaceRate"},
      {"NativeGovFrequencies", "NewNativesGovernmentRate"},
  };
  for (const auto& [old, current] : oldNames) {
    EXPECT_GE(FindHostOption(current), 0);
    // Comparing indexes proves that both names lead to the same field. The check before it rules
    // out two failed lookups passing as equal with -1.
    EXPECT_EQ(FindHostOption(old), FindHostOption(current)) << old;
  }
  EXPECT_EQ(FindHostOption("racetaxrate"), FindHostOption("ColonistTaxRate"));
  EXPECT_EQ(FindHostOption("SCANRANGE"), FindHostOption("ScanRange"));
  // A prefix, an extended name, empty text and a null pointer all miss with -1; the lookup does
  // not accept abbreviations, unlike the language values.
  EXPECT_EQ(FindHostOption("ScanRang"), -1);
  EXPECT_EQ(FindHostOption("ScanRanges"), -1);
  EXPECT_EQ(FindHostOption(""), -1);
  EXPECT_EQ(FindHostOption(nullptr), -1);
  for (int option = 0; option < kHostOptionCount; ++option) {
    // Each current name must lead back to its own index, so neither an old name nor another option
    // may hide it.
    EXPECT_EQ(FindHostOption(HostOptionAt(option).name), option);
  }
}

// The lookup against a plain one: every current and old name compared with
// each candidate character by character, only a to z folded. Candidates:
// every name in assorted cases, with a character changed, added or taken
// away, with bytes that fold to a letter in their low seven bits, and
// random texts.
int PlainFind(const std::string& name) {
  // Subtracting 32 maps 'a' (97) to 'A' (65). Neighbours such as '`' and '{' and bytes above 127
  // stay as they are, so they cannot match a letter.
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  auto same = [&](const char* known) {
    std::size_t i = 0;
    for (; known[i] != '\0' && i < name.size(); ++i) {
      if (fold(known[i]) != fold(name[i])) return false;
    }
    // Both texts must end together. For "ScanRang" the loop stops with the 'e' of "ScanRange"
    // still to come, so the prefix is no match.
    return known[i] == '\0' && i == name.size();
  };
  for (int option = 0; option < kHostOptionCount; ++option) {
    if (same(HostOptionAt(option).name)) return option;
  }
  // Old names are tried after all current ones and yield the index of the option they stand for,
  // not their own position.
  for (int i = 0; i < kOldOptionNameCount; ++i) {
    if (same(OldOptionName(i))) return OldOptionTarget(i);
  }
  return -1;
}

TEST_F(HostConfigTest, LookupMatchesThePlainComparisonOverNamesAndNearNames) {
  std::vector<std::string> names;
  for (int option = 0; option < kHostOptionCount; ++option)
    names.push_back(HostOptionAt(option).name);
  for (int i = 0; i < kOldOptionNameCount; ++i) names.push_back(OldOptionName(i));
  // The fixed seed gives the same candidates on every run, so a failure can be repeated.
  std::mt19937 random(99);
  std::vector<std::string> candidates;
  // '@', '[', '`' and '{' lie directly beside the letter ranges, where a careless fold goes wrong.
  // Bytes such as '\xc1' equal a letter once the top bit is dropped, here 'A'.
  const char odd[] = {'@', '[', '`', '{', '\x7f', '\xc1', '\xe1', '\xfa', '\xdb', ' ', '_', '0'};
  for (const std::string& name : names) {
    std::string lower = name;
    std::string upper = name;
    std::string mixed = name;
    for (std::size_t i = 0; i < name.size(); ++i) {
      lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
      // Even positions become upper case and odd ones lower case, so "ScanRange" turns into
      // "ScAnRaNgE".
      mixed[i] = i % 2 ? lower[i] : upper[i];
    }
    // No candidate is presumed to miss: an altered name could happen to be another valid one, and
    // PlainFind gives the answer in either case.
    candidates.insert(candidates.end(), {name, lower, upper, mixed, name + "s", "x" + name,
                                         name.substr(1), name.substr(0, name.size() - 1)});
    // One character replaced: by its case partner's neighbours and by bytes
    // whose low seven bits are a letter.
    for (int k = 0; k < 4; ++k) {
      std::string changed = name;
      std::size_t at = random() % name.size();
      changed[at] = odd[random() % sizeof odd];
      candidates.push_back(changed);
      changed = name;
      // Sets the top bit and keeps the low seven, so 'S' (0x53) becomes 0xd3. A lookup that masks
      // bytes to seven bits would wrongly accept it.
      changed[at] = static_cast<char>(static_cast<unsigned char>(name[at]) | 0x80);
      candidates.push_back(changed);
    }
  }
  for (int k = 0; k < 2000; ++k) {
    std::string text(random() % 40, ' ');
    // Gives 1 to 255 and leaves out zero, because c_str() would end at a zero byte for
    // FindHostOption while PlainFind still saw the whole text.
    for (char& c : text) c = static_cast<char>(1 + random() % 255);
    candidates.push_back(text);
  }
  // Far longer than the random texts, which end at 39 characters, to check that the lookup copes
  // with great length.
  candidates.push_back(std::string(200, 'A'));
  for (const std::string& candidate : candidates) {
    ASSERT_EQ(FindHostOption(candidate.c_str()), PlainFind(candidate)) << candidate;
  }
}

// One assignment text, then the option element to look at, its value and
// what the load prints.
struct AssignmentCase {
  const char* text;
  // The option to inspect, which need not be the one assigned: setting RaceTaxRate is checked
  // through NativeTaxRate, whose default follows it.
  const char* option;
  int element;
  // The value as HostOptionValue returns it, so -5 in an unsigned 16-bit field is expected as
  // 65531. After a refused assignment this is the default.
  int64_t expected;
  // Everything the load prints, compared exactly; an empty text means the load must be silent.
  const char* output;
};

TEST_F(HostConfigTest, AssignmentsStoreOrRefuseWithTheirMessages) {
  // A single value fills all elements and a short list repeats its last one, unless the option
  // does not fill: PlayerRace with three values is refused and keeps its default. The first
  // accepted assignment wins, so RaceTaxRate = 150 holds against a later ColonistTaxRate = 50,
  // while a refused one does not count and RecycleRate = 60 after x is taken. Numbers too large
  // for 32 bits are cut to the limit before the range check. Unknown names and lines without a
  // proper assignment are passed over silently.
  const AssignmentCase cases[] = {
      {"ScanRange = 250", "ScanRange", 10, 250, ""},
      {"ScanRange = 100,200 # players 3 on", "ScanRange", 10, 200, ""},
      {"ScanRange = 100,200\t7", "ScanRange", 2, 7, ""},
      {"PlayerRace = 1,2,3", "PlayerRace", 2, 3,
       "Error: sconfig.src: too few values in assignment to 'PlayerRace'\n"},
      {"PlayerRace = 1,2,3", "PlayerRace", 3, 4,
       "Error: sconfig.src: too few values in assignment to 'PlayerRace'\n"},
      {"ScanRange = , ,", "ScanRange", 0, 300,
       "Error: sconfig.src: too few values in assignment to 'ScanRange'\n"},
      {"RecycleRate = 5 999", "RecycleRate", 0, 75,
       "Error: sconfig.src: too many values in assignment to 'RecycleRate'\n"},
      {"RecycleRate = 0x10", "RecycleRate", 0, 75,
       "Error: sconfig.src: invalid value '0x10' in assignment to 'RecycleRate'\n"},
      {"RecycleRate = 5k", "RecycleRate", 0, 75,
       "Error: sconfig.src: invalid value '5k' in assignment to 'RecycleRate'\n"},
      {"RecycleRate = -", "RecycleRate", 0, 75,
       "Error: sconfig.src: invalid value '-' in assignment to 'RecycleRate'\n"},
      {"RecycleRate = +7", "RecycleRate", 0, 7, ""},
      {"MaxPlanetaryIncome = 99999999999999999999", "MaxPlanetaryIncome", 0, 2147483647, ""},
      {"SBQBoostExpX100 = -5", "SBQBoostExpX100", 10, 65531, ""},
      {"WrmMassAdd = -10000", "WrmMassAdd", 0, -10000, ""},
      {"AllowEatingSupplies = allies", "AllowEatingSupplies", 0, 1, ""},
      {"AllowEatingSupplies = ext", "AllowEatingSupplies", 0, 1, ""},
      {"AllowHiss = n", "AllowHiss", 0, 0, ""},
      {"AllowHiss = maybe", "AllowHiss", 0, 1,
       "Error: sconfig.src: invalid boolean value for option 'AllowHiss'\n"},
      {"AllowBuildFighters = yes,no", "AllowBuildFighters", 10, 0, ""},
      {"CPEnableAllies = External", "CPEnableAllies", 0, 3, ""},
      {"BuildPointReport = No", "BuildPointReport", 0, 0, ""},
      {"AllowShipNames = External", "AllowShipNames", 0, 1,
       "Error: sconfig.src: invalid value for option 'AllowShipNames'\n"},
      {"AllowShipNames = sometimes", "AllowShipNames", 0, 1,
       "Error: sconfig.src: invalid value for option 'AllowShipNames'\n"},
      {"Language = est", "Language", 11, 7, ""},
      {"Language = e", "Language", 0, 0, "Error: sconfig.src: invalid language 'e'\n"},
      {"Language = german,newen", "Language", 11, 8, ""},
      {"BuildQueue = P", "BuildQueue", 0, 0, "Error: sconfig.src: invalid build queue mode 'P'\n"},
      {"BuildQueue = fifo", "BuildQueue", 0, 1, ""},
      {"BuildQueue = PBP", "BuildQueue", 0, 2, ""},
      {"ScoringMethod = none", "ScoringMethod", 0, 0, ""},
      {"ScoringMethod = best", "ScoringMethod", 0, 1,
       "Error: sconfig.src: invalid scoring method 'best'\n"},
      {"RaceTaxRate = 150\nColonistTaxRate = 50", "ColonistTaxRate", 10, 150, ""},
      {"RaceTaxRate = 150", "NativeTaxRate", 10, 150, ""},
      {"RecycleRate = x\nRecycleRate = 60", "RecycleRate", 0, 60,
       "Error: sconfig.src: invalid value 'x' in assignment to 'RecycleRate'\n"},
      {"Bogus = 5\njust words\n= 3\nRecycleRate =\nRecycleRate = 9", "RecycleRate", 0, 9, ""},
      // References.
      {"NativeTaxRate = $ColonistTaxRate\nColonistTaxRate = 50", "NativeTaxRate", 0, 50,
       "Error: sconfig.src: option 'ColonistTaxRate' was not yet set\n"},
      {"SensorRange = 120,130\nDarkSenseRange = $SensorRange", "DarkSenseRange", 0, 120, ""},
      {"RaceTaxRate = 80\nNativeTaxRate = $racetaxrate", "NativeTaxRate", 5, 80, ""},
      {"SensorRange = $DarkSenseRange", "SensorRange", 0, 200,
       "Error: sconfig.src: option 'SensorRange' and 'DarkSenseRange' have incompatible types\n"
       "Error: sconfig.src:   SensorRange : unsigned 16 bit x 11\n"
       "Error: sconfig.src:   DarkSenseRange : unsigned 16 bit x 1\n"},
      {"ConfigLevel = $RecycleRate", "ConfigLevel", 0, 0,
       "Error: sconfig.src: option 'ConfigLevel' and 'RecycleRate' have incompatible types\n"
       "Error: sconfig.src:   ConfigLevel : unsigned 16 bit x 1\n"
       "Error: sconfig.src:   RecycleRate : unsigned 16 bit x 1\n"},
      {"AllowHiss = $cpnumminefields", "AllowHiss", 0, 1,
       "Error: sconfig.src: option 'AllowHiss' and 'cpnumminefields' have incompatible types\n"
       "Error: sconfig.src:   AllowHiss : boolean x 1\n"
       "Error: sconfig.src:   NumMinefields : unsigned 16 bit x 1\n"},
      {"AllowMinefields = No\nAllowWebMines = $AllowMinefields # comment", "AllowWebMines", 0, 0,
       ""},
      {"AllowMinefields = No\nAllowWebMines = $AllowMinefields x", "AllowWebMines", 0, 0,
       "Error: sconfig.src: syntax error in reference for option 'AllowWebMines'\n"},
      {"ScanRange = $Bogus", "ScanRange", 0, 300,
       "Error: sconfig.src: unknown option name 'Bogus'\n"},
      {"ScanRange = $", "ScanRange", 0, 300, "Error: sconfig.src: unknown option name ''\n"},
  };
  for (const AssignmentCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Each load begins from the defaults, so the cases do not affect one another although they
    // share one runtime.
    std::string out = Load(std::string(c.text) + "\n");
    EXPECT_EQ(out, c.output);
    int option = FindHostOption(c.option);
    ASSERT_GE(option, 0);
    // HostOptionValue takes the option index and works for every type in the list, so the cases
    // need no accessor of their own.
    EXPECT_EQ(HostOptionValue(option, c.element), c.expected);
  }
}

TEST_F(HostConfigTest, StringsAreTakenWholeAndCut) {
  // In a string value '#' is part of the text, whereas in a number list it begins a comment.
  EXPECT_EQ(Load("GameName = My game # test\n"), "");
  EXPECT_STREQ(HostOptionString("GameName"), "My game # test");

  // GameName holds 32 bytes including the terminator, so 31 of the 40 characters remain. The
  // direct assignment warns about the cut, unlike the copy by reference below.
  std::string longName(40, 'x');
  EXPECT_EQ(Load("GameName = " + longName + "\n"),
            "Warning: sconfig.src: assignment to 'GameName' exceeds string length\n");
  EXPECT_EQ(HostOptionString("GameName"), std::string(31, 'x'));

  // A longer string copied into a shorter one keeps count - 1 characters
  // silently; a shorter one leaves nothing of the earlier value behind.
  EXPECT_EQ(Load("ExperienceLevelNames = " + std::string(100, 'y') +
                 "\nGameName = $ExperienceLevelNames\n"),
            "");
  EXPECT_EQ(HostOptionString("GameName"), std::string(31, 'y'));
  EXPECT_EQ(Load("ExperienceLevelNames = Short\nGameName = $ExperienceLevelNames\n"), "");
  EXPECT_STREQ(HostOptionString("GameName"), "Short");

  // The shorter string cannot stand for the longer one.
  EXPECT_EQ(Load("GameName = Short\nExperienceLevelNames = $GameName\n"),
            "Error: sconfig.src: option 'ExperienceLevelNames' and 'GameName' have incompatible "
            "types\n"
            "Error: sconfig.src:   ExperienceLevelNames : string x 255\n"
            "Error: sconfig.src:   GameName : string x 32\n");
  // The refused reference leaves the default in place, not an empty string or part of the shorter
  // one.
  EXPECT_STREQ(HostOptionString("ExperienceLevelNames"),
               "Recruit,Soldier,Experienced,Elite,Ultra Elite");
}

TEST_F(HostConfigTest, ParseOptionValueSkipsLeadingControlCharacters) {
  int recycle = FindHostOption("RecycleRate");
  // Called without a load, the parser itself has to pass over the leading tab, carriage return and
  // 0x1a byte before it reads 42.
  ASSERT_EQ(ParseOptionValue(recycle, "\x1a\t\r 42", 0), 1);
  EXPECT_EQ(HostOptionU16("RecycleRate"), 42);
  int name = FindHostOption("GameName");
  ASSERT_EQ(ParseOptionValue(name, " \x1a Game", 0), 1);
  EXPECT_STREQ(HostOptionString("GameName"), "Game");
  // A refused number list leaves the field alone.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ParseOptionValue(FindHostOption("ScanRange"), "1,2,three", 0), 0);
  ::testing::internal::GetCapturedStdout();
  // The valid 1 and 2 before the bad word were not stored either: the field is written only once
  // the whole list has been accepted.
  EXPECT_EQ(HostOptionU16("ScanRange", 0), 300);
}

TEST_F(HostConfigTest, DefaultReferencesResolveOnDemand) {
  // Clears the marks of the options, which after a start count as assigned through their defaults.
  // Without it the first reference below would be accepted.
  ClearOptionAssigned();
  int native = FindHostOption("NativeTaxRate");
  int colonist = FindHostOption("ColonistTaxRate");
  ASSERT_EQ(ParseOptionValue(colonist, "7", 0), 1);  // stored but not marked assigned
  // The label becomes the prefix of the messages, so it is set before the expected text is
  // compared.
  SetHostConfigLabel("sconfig.src");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ParseOptionValue(native, "$ColonistTaxRate", 0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error: sconfig.src: option 'ColonistTaxRate' was not yet set\n");
  EXPECT_FALSE(OptionAssigned(colonist));
  // With resolveDefaults the referenced default is applied first.
  EXPECT_EQ(ParseOptionValue(native, "$ColonistTaxRate", 1), 1);
  // Resolving the reference marks the referenced option, but parsing does not mark its own target;
  // NativeTaxRate therefore still counts as unset.
  EXPECT_TRUE(OptionAssigned(colonist));
  EXPECT_FALSE(OptionAssigned(native));
  // The unmarked 7 is overwritten by the default, and the reference then copies the new values,
  // not the 7.
  EXPECT_EQ(HostOptionU16("ColonistTaxRate", 0), 200);
  EXPECT_EQ(HostOptionU16("NativeTaxRate", 0), 200);
  EXPECT_EQ(HostOptionU16("NativeTaxRate", 1), 100);
}

TEST_F(HostConfigTest, AssignHandlerContract) {
  // Null name and value stand for a line that holds no assignment; the handler reports it as dealt
  // with.
  EXPECT_EQ(AssignHostOption(nullptr, nullptr, "# comment\n"), 1);
  ClearOptionAssigned();
  char name[] = "RecycleRate";
  char value[] = "33";
  EXPECT_EQ(AssignHostOption(name, value, "RecycleRate = 33\n"), 1);
  char again[] = "44";
  // A second assignment returns 0 and leaves the 33 in place, since the first one marked the
  // option. An unknown name returns 0 as well.
  EXPECT_EQ(AssignHostOption(name, again, "RecycleRate = 44\n"), 0);
  EXPECT_EQ(HostOptionU16("RecycleRate"), 33);
  char unknown[] = "NoSuchOption";
  EXPECT_EQ(AssignHostOption(unknown, value, "NoSuchOption = 33\n"), 0);
}

TEST_F(HostConfigTest, SconfigComesBeforeTheShipListSection) {
  // In sconfig.src the lines before the first section count, as do those under %sarvo, while
  // ScanRange = 5 under %other is ignored. In shiplist.txt only the % SARVO section counts, so
  // ScanRange becomes 71 and not 62, and RecycleRate = 70 comes too late because sconfig.src
  // already set 50.
  std::string out = Load(
      "RecycleRate = 50\n"
      "%other\n"
      "ScanRange = 5\n"
      "%sarvo\n"
      "SensorRange = 60\n",
      "RecycleRate = 61\n"
      "ScanRange = 62\n"
      "% SARVO\n"
      "RecycleRate = 70\n"
      "ScanRange = 71\n"
      "DarkSenseRange = $SensorRange\n"
      "Language = e\n"
      "%hullfunc\n"
      "MineScanRange = 5\n");
  // The message carries the name of the second file, and the repeated RecycleRate is dropped
  // without one.
  EXPECT_EQ(out, "Error: shiplist.txt: invalid language 'e'\n");
  EXPECT_EQ(HostOptionU16("RecycleRate"), 50);
  EXPECT_EQ(HostOptionU16("ScanRange", 4), 71);
  EXPECT_EQ(HostOptionU16("SensorRange", 4), 60);
  // The reference in shiplist.txt is accepted because SensorRange was set in sconfig.src: the
  // marks carry over from one file to the next.
  EXPECT_EQ(HostOptionU16("DarkSenseRange"), 60);
  EXPECT_EQ(HostOptionU16("MineScanRange", 4), 60);  // default $SensorRange
}

TEST_F(HostConfigTest, EachLoadStartsFromTheDefaults) {
  EXPECT_EQ(Load("RecycleRate = 50\nGameName = First\n"), "");
  EXPECT_EQ(HostOptionU16("RecycleRate"), 50);
  EXPECT_EQ(Load("# nothing\n"), "");
  EXPECT_EQ(HostOptionU16("RecycleRate"), 75);
  EXPECT_STREQ(HostOptionString("GameName"), "Sarvo Game");
}

TEST_F(HostConfigTest, MissingSconfigChangesNothing) {
  testing::WriteTextFile(dir_.File("shiplist.txt"), "%sarvo\nRecycleRate = 10\n");
  // A value that is neither the default nor in a file shows that a load without sconfig.src
  // returns before it applies the defaults.
  SetHostOptionU16("NumShips", 999);
  EXPECT_EQ(LoadHostConfigText(), 0);
  EXPECT_EQ(HostOptionU16("NumShips"), 999);
  // The ship list is not read on its own: its RecycleRate = 10 has no effect.
  EXPECT_EQ(HostOptionU16("RecycleRate"), 75);
}

TEST_F(HostConfigTest, AccessorsAndTheirWidths) {
  EXPECT_EQ(Load("SBQBoostExpX100 = -200\nSBQBuildChangePenalty = -2147483647\n"), "");
  // The same 16 bits read both ways: -200 + 65536 is 65336 unsigned, and the signed accessor gives
  // -200 again.
  EXPECT_EQ(HostOptionU16("SBQBoostExpX100", 3), 65336);
  EXPECT_EQ(HostOptionS16("SBQBoostExpX100", 3), -200);
  // The 32-bit counterpart: 4294967296 - 2147483647 is 2147483649.
  EXPECT_EQ(HostOptionU32("SBQBuildChangePenalty", 10), 2147483649u);
  EXPECT_EQ(HostOptionInt("SBQBuildChangePenalty", 10), -2147483647);
  EXPECT_TRUE(HostOptionBool("CrystalsPreferDeserts"));
  // CPEnableAllies can hold more than yes and no, 3 for External among others, yet the boolean
  // accessor accepts it.
  EXPECT_TRUE(HostOptionBool("CPEnableAllies"));
  SetHostOptionU16("NumShips", 999);
  EXPECT_EQ(HostOptionU16("NUMSHIPS"), 999);
  EXPECT_EQ(HostOptionU32("ExperienceLevels", 9), 6000u);
}

TEST_F(HostConfigTest, AccessorPreconditions) {
  // The assertion message goes to standard output.
  EXPECT_DEATH((dup2(2, 1), HostOptionU16("NoSuchOption")), "Assertion failed");
  // A 32-bit option must not be read through the 16-bit accessor; the wrong type fails the
  // assertion instead of cutting the value.
  EXPECT_DEATH((dup2(2, 1), HostOptionU16("MaxPlanetaryIncome")), "Assertion failed");
  // ScanRange has elements 0 to 10, so 11 is the first index out of bounds.
  EXPECT_DEATH((dup2(2, 1), HostOptionU16("ScanRange", 11)), "Assertion failed");
  EXPECT_DEATH((dup2(2, 1), HostOptionString("ScanRange")), "Assertion failed");
  // MapPointIsInside needs a running runtime, so it is stopped for the next check and started
  // again afterwards to leave the fixture as it was.
  RuntimeStop();
  EXPECT_DEATH((dup2(2, 1), MapPointIsInside(0, 0)), "Assertion failed");
  RuntimeStart();
}

// Values outside the range end the run with the range message.
TEST_F(HostConfigTest, OutOfRangeNumbersEndTheRun) {
  // The messages are regular expressions, hence the escaped dots and brackets. In the last case
  // -99999999999 is first cut to -2147483648, which is still one below the minimum, so the message
  // shows the cut number.
  const std::pair<const char*, const char*> cases[] = {
      {"RecycleRate = 101",
       "Error: sconfig\\.src: value 101 outside allowed range \\[0, 100\\] in assignment to "
       "'RecycleRate'"},
      {"PlayerRace = 0,2,3,4,5,6,7,8,9,10,11",
       "Error: sconfig\\.src: value 0 outside allowed range \\[1, 12\\] in assignment to "
       "'PlayerRace'"},
      {"SBQBoostExpX100 = 201",
       "Error: sconfig\\.src: value 201 outside allowed range \\[-200, 200\\] in assignment to "
       "'SBQBoostExpX100'"},
      {"SBQBuildChangePenalty = -99999999999",
       "Error: sconfig\\.src: value -2147483648 outside allowed range \\[-2147483647, "
       "2147483647\\] in assignment to 'SBQBuildChangePenalty'"},
  };
  for (const auto& [text, message] : cases) {
    testing::WriteTextFile(dir_.File("sconfig.src"), std::string(text) + "\n");
    // The load runs in a child process, so its exit with 255 does not end the test. Descriptor 1
    // is joined to 2 there because the message is matched against standard error.
    EXPECT_EXIT(
        {
          dup2(2, 1);  // the message goes to standard output
          LoadHostConfigText();
        },
        ::testing::ExitedWithCode(255), message);
  }
}

// The map area for each ordering of the rectangle's corners.
TEST_F(HostConfigTest, WrapRectangleEdges) {
  struct Point {
    int16_t x, y;
    int inside;
  };
  // The lower edges belong to the area and the upper ones do not: 1000 and 2999 are inside, 999
  // and 3000 are outside.
  const Point points[] = {
      {1000, 1000, 1}, {2999, 2999, 1}, {1500, 2000, 1}, {999, 2000, 0},    {3000, 2000, 0},
      {2000, 999, 0},  {2000, 3000, 0}, {3000, 3000, 0}, {-1000, -1000, 0},
  };
  // All four orders name the same square, so the corners must be sorted for each axis on its own,
  // not swapped as pairs.
  for (const char* rectangle : {"1000,1000,3000,3000", "3000,3000,1000,1000", "3000,1000,1000,3000",
                                "1000,3000,3000,1000"}) {
    SCOPED_TRACE(rectangle);
    Load(std::string("AllowWraparoundMap = Yes\nWraparoundRectangle = ") + rectangle + "\n");
    for (const Point& point : points) {
      EXPECT_EQ(MapPointIsInside(point.x, point.y), point.inside) << point.x << "," << point.y;
    }
  }
  Load("WraparoundRectangle = 3000,3000,1000,1000\n");  // the map does not wrap
  // Without wrapping the rectangle has no effect, and even -1000,-1000 counts as inside.
  for (const Point& point : points) EXPECT_EQ(MapPointIsInside(point.x, point.y), 1);
}

TEST_F(HostConfigTest, MapAreaFollowsEachLoadAndGoesWithTheRun) {
  EXPECT_EQ(MapPointIsInside(0, 0), 1);  // first call derives from the defaults
  Load("AllowWraparoundMap = Yes\n");
  // The area worked out by the call above must be dropped by the load; if it were kept, 0,0 would
  // still count as inside.
  EXPECT_EQ(MapPointIsInside(0, 0), 0);
  EXPECT_EQ(MapPointIsInside(1000, 1000), 1);
  // The area is part of the configuration, which the runtime frames: it
  // takes no clean-up of its own.
  auto noop = [] {};
  EXPECT_EQ(RegisterCleanup(noop), 1);
  RuntimeStop();
  RuntimeStart();
  EXPECT_EQ(MapPointIsInside(0, 0), 1);  // a new run with default options
  EXPECT_EQ(RegisterCleanup(noop), 1);
}

// What a load noted of its files goes with the run: a new start of the
// runtime finds the text configuration's label, no binary configuration and
// no ship list kept for the hull functions.
TEST_F(HostConfigTest, ANewStartForgetsWhatTheLastRunLoaded) {
  Load("AllowWraparoundMap = Yes\n", "%sarvo\nAllowHiss = No\n");
  SetBinaryConfigUsed(true);
  SetHostConfigLabel("hconfig.hst");
  // Makes sure that the states to be forgotten really were in place, since the checks after the
  // restart would otherwise prove nothing.
  ASSERT_FALSE(HostOptionBool("AllowHiss"));
  ASSERT_TRUE(BinaryConfigUsed());
  RuntimeStop();
  RuntimeStart();
  EXPECT_FALSE(BinaryConfigUsed());
  EXPECT_STREQ(HostConfigLabel(), "sconfig.src");
  // Starts as true so that the false below must have been written by TakeShipList.
  bool lookedFor = true;
  HostStream shipList = TakeShipList(lookedFor);
  EXPECT_FALSE(lookedFor);
  EXPECT_FALSE(shipList);
  EXPECT_EQ(MapPointIsInside(0, 0), 1);
  // A fresh start applies the defaults and marks them as assigned, so the option is back at Yes
  // and already counts as set.
  EXPECT_TRUE(OptionAssigned(FindHostOption("AllowHiss")));
  EXPECT_TRUE(HostOptionBool("AllowHiss"));
}

TEST_F(HostConfigTest, ArbitraryFilesEndInMessagesOrAFatalStop) {
  // Must outlive the pieces array, which keeps a pointer to its characters.
  const std::string longPiece(300, 'z');  // longer than a line read
  // The first ten are option names.
  const char* pieces[] = {"RecycleRate",
                          "ScanRange",
                          "GameName",
                          "Language",
                          "AllowHiss",
                          "CPEnableAllies",
                          "BuildQueue",
                          "NativeTaxRate",
                          "SBQBoostExpX100",
                          "ExperienceLevelNames",
                          "$ColonistTaxRate",
                          "$GameName",
                          "$",
                          " = ",
                          "=",
                          ",",
                          "#",
                          "%sarvo",
                          "%other",
                          "\n",
                          "\r",
                          "\t",
                          "\x1a",
                          "-",
                          "+",
                          "99999999999",
                          "12",
                          "101",
                          "-5",
                          "0",
                          "yes",
                          "est",
                          "PBP",
                          "External",
                          "allies",
                          "x",
                          longPiece.c_str()};
  // A fixed seed keeps the 400 pairs of files the same on every run.
  std::mt19937 random(20261218);
  int completed = 0, stops = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text[2];
    for (std::string& file : text) {
      int lines = static_cast<int>(random() % 12);
      for (int line = 0; line < lines; ++line) {
        // Half the lines are assignments of a few pieces to an option name.
        if (random() % 2 == 0) file += std::string(pieces[random() % 10]) + " = ";
        // May be zero, which gives empty lines and assignments without a value.
        int n = static_cast<int>(random() % 4);
        for (int i = 0; i < n; ++i) {
          if (random() % 6 == 0) {
            // Can be any byte, including zero and those above 127, which no entry of pieces
            // supplies.
            file += static_cast<char>(random() % 256);
          } else {
            file += pieces[random() % std::size(pieces)];
          }
        }
        file += '\n';
      }
    }
    testing::WriteTextFile(dir_.File("sconfig.src"), text[0]);
    testing::WriteTextFile(dir_.File("shiplist.txt"), text[1]);
    // The handler throws out of the load in place of ending the process. It is removed after each
    // round, so it has to be set again here.
    SetFatalHandler(testing::ThrowOnFatal);  // a fatal stop ends one input, not the test
    ::testing::internal::CaptureStdout();
    bool stopped = false;
    try {
      // Even a file full of refused lines must return 1; only a fatal stop may keep the load from
      // finishing.
      EXPECT_EQ(LoadHostConfigText(), 1);
    } catch (const testing::FatalStop&) {
      stopped = true;
    }
    ::testing::internal::GetCapturedStdout();
    SetFatalHandler(nullptr);
    if (stopped) {
      ++stops;
      // The throw cut the load short, so the promise about accepted values does not apply and the
      // checks below are passed over.
      continue;
    }
    ++completed;
    // A finished load leaves every option with a value it accepts.
    for (int option = 0; option < kHostOptionCount; ++option) {
      const HostOption& row = HostOptionAt(option);
      if (row.type == kOptionString) {
        // The length must stay below count to leave room for the terminator.
        EXPECT_LT(std::strlen(HostOptionString(row.name)), row.count);
        continue;
      }
      for (int k = 0; k < row.count; ++k) {
        int64_t value = HostOptionValue(option, k);
        // An unsigned field with a negative minimum holds the low 16 bits, so -5 comes back as
        // 65531 and has to regain its sign before the range check.
        if (row.type == kOptionU16 && row.minimum < 0) value = static_cast<int16_t>(value);
        int64_t low = row.minimum, high = row.type == kOptionLanguage ? 9 : row.maximum;
        EXPECT_TRUE(value >= low && value <= high) << row.name << " " << value;
      }
    }
  }
  // Both ends were reached.
  EXPECT_GT(completed, 0);
  EXPECT_GT(stops, 0);
}

}  // namespace
}  // namespace quillmore
