// The option defaults built while compiling are what the value parser makes
// of every default text at run time, and a default that refers to another
// option follows the value that option was given in the load.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillmore
