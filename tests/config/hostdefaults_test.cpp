// The option defaults built while compiling are what the value parser makes
// of every default text at run time, and a default that refers to another
// option follows the value that option was given in the load.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/hostconfig.h"
#include "config/hostoptions.h"
#include "runtime/cleanup.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

// Every element of every option as stored, strings as their text.
std::vector<std::string> StoredOptions() {
  std::vector<std::string> stored;
  for (int option = 0; option < kHostOptionCount; ++option) {
    const HostOption& row = HostOptionAt(option);
    std::string value = row.name;
    value += ':';
    if (row.type == kOptionString) {
      value += HostOptionString(row.name);
    } else {
      for (int k = 0; k < row.count; ++k) {
        value += ' ';
        value += std::to_string(HostOptionValue(option, k));
      }
    }
    stored.push_back(value);
  }
  return stored;
}

class HostDefaultsTest : public testing::GameDirectoryTest {};

TEST_F(HostDefaultsTest, BuiltDefaultsAreTheParsedDefaultTexts) {
  std::vector<std::string> built = StoredOptions();
  // Parsed at run time: the plain defaults first, then the references.
  std::string output = testing::OutputOf([] {
    ClearOptionAssigned();
    for (int pass = 0; pass < 2; ++pass) {
      for (int option = 0; option < kHostOptionCount; ++option) {
        const char* text = HostOptionAt(option).defaultText;
        if ((text[0] == '$') != (pass == 1)) continue;
        EXPECT_EQ(ParseOptionValue(option, text, 0), 1) << HostOptionAt(option).name;
        MarkOptionAssigned(option);
      }
    }
  });
  EXPECT_EQ(output, "");
  EXPECT_EQ(StoredOptions(), built);
}

TEST_F(HostDefaultsTest, ReferenceDefaultsFollowTheLoadedValue) {
  std::vector<std::string> defaults = StoredOptions();
  testing::WriteTextFile(File("sconfig.src"), "MineDecayRate = 7\nSensorRange = 123\n");
  ASSERT_EQ(LoadHostConfigText(), 1);
  EXPECT_EQ(HostOptionU16("WebMineDecayRate"), 7);
  EXPECT_EQ(HostOptionU16("DarkSenseRange"), 123);
  // The next load without them gives every default again.
  testing::WriteTextFile(File("sconfig.src"), "# nothing set\n");
  ASSERT_EQ(LoadHostConfigText(), 1);
  EXPECT_EQ(StoredOptions(), defaults);
}

// Applying the missing defaults at once gives what applying each default in
// table order gives, a reference taking its option's value (its default
// first when it had none): over blocks of arbitrary bytes, with assorted
// patterns of options already assigned.
TEST_F(HostDefaultsTest, DefaultsAppliedAtOnceAreTheDefaultsOneByOne) {
  const std::size_t size = HostConfigBlockSize();
  const unsigned char* defaults = HostOptionDefaultBlock();
  auto oneByOne = [&](std::vector<unsigned char>& block, bool* assigned) {
    auto plain = [&](int option) {
      const HostOption& row = HostOptionAt(option);
      std::size_t bytes = static_cast<std::size_t>(row.count) * HostOptionElementWidth(row.type);
      std::memcpy(block.data() + HostOptionOffset(option), defaults + HostOptionOffset(option),
                  bytes);
      assigned[option] = true;
    };
    for (int option = 0; option < kHostOptionCount; ++option) {
      if (assigned[option]) continue;
      const HostOption& row = HostOptionAt(option);
      if (row.defaultText[0] != '$') {
        plain(option);
        continue;
      }
      int source = FindHostOption(row.defaultText + 1);
      ASSERT_GE(source, 0) << row.name;
      if (!assigned[source]) plain(source);
      std::size_t bytes = static_cast<std::size_t>(row.count) * HostOptionElementWidth(row.type);
      std::memmove(block.data() + HostOptionOffset(option), block.data() + HostOptionOffset(source),
                   bytes);
      assigned[option] = true;
    }
  };
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int trial = 0; trial < 96; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<unsigned char> block(size);
    for (unsigned char& byte : block) byte = static_cast<unsigned char>(next());
    bool assigned[kHostOptionCount];
    // Nothing, everything, then ever sparser random patterns.
    for (int option = 0; option < kHostOptionCount; ++option) {
      // Past trial 63: stripes of one to 32 options, and one option alone.
      assigned[option] = trial == 0   ? false
                         : trial == 1 ? true
                         : trial < 64 ? next() % (trial % 5 + 2) == 0
                         : trial < 80 ? option / (trial - 63) % 2 == 1
                                      : option == (trial - 80) * 19;
    }
    std::vector<unsigned char> expected = block;
    bool expectedAssigned[kHostOptionCount];
    std::memcpy(expectedAssigned, assigned, sizeof assigned);
    oneByOne(expected, expectedAssigned);
    ApplyDefaultsWhereUnassigned(block.data(), assigned);
    EXPECT_EQ(block, expected);
    EXPECT_EQ(std::memcmp(assigned, expectedAssigned, sizeof assigned), 0);
  }
}

}  // namespace
}  // namespace quillmore
