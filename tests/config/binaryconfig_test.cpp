#include "config/binaryconfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/hostconfig.h"
#include "config/hostoptions.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;

std::size_t ElementSize(const BinaryConfigField& field) {
  return field.encoding == BinaryEncoding::kNumber32 ? 4 : 2;
}

std::size_t FieldEnd(const BinaryConfigField& field) {
  return field.offset + field.count * ElementSize(field);
}

// Every value of every option, strings as their bytes.
using Snapshot = std::vector<std::vector<int64_t>>;

Snapshot TakeSnapshot() {
  Snapshot snapshot(kHostOptionCount);
  for (int option = 0; option < kHostOptionCount; ++option) {
    const HostOption& row = HostOptionAt(option);
    if (row.type == kOptionString) {
      for (const char* c = HostOptionString(row.name); *c != '\0'; ++c) {
        snapshot[option].push_back(*c);
      }
      continue;
    }
    for (int k = 0; k < row.count; ++k) snapshot[option].push_back(HostOptionValue(option, k));
  }
  return snapshot;
}

// A 336-byte file with an in-range value for every field, mostly different
// from the defaults, and the values each option must then hold.
struct SampleFile {
  Bytes bytes = Bytes(336, 0);
  std::vector<std::vector<int64_t>> fieldValues;  // per field row, all option elements
};

SampleFile MakeSample(const Snapshot& defaults) {
  SampleFile sample;
  for (std::size_t i = 0; i < BinaryConfigFieldMap.size(); ++i) {
    const BinaryConfigField& field = BinaryConfigFieldMap[i];
    int option = FindHostOption(field.option);
    const HostOption& row = HostOptionAt(option);
    std::vector<int64_t> values;
    for (int k = 0; k < field.count; ++k) {
      int64_t value;
      if (field.encoding == BinaryEncoding::kFlag16) {
        // Any non-zero flag is Yes: 2 shows it.
        value = defaults[option][0] ? 0 : 1;
        testing::PutLE16(sample.bytes, field.offset + 2 * k, value ? 2 : 0);
      } else {
        int64_t low = std::max<int64_t>(row.minimum, 0);
        int64_t span = row.maximum - low + 1;
        value = low + (static_cast<int64_t>(k) * 7 + static_cast<int64_t>(i) * 3 + 1) % span;
        if (value == defaults[option][k]) value = low + (value - low + 1) % span;
        if (std::string(field.option) == "ScanRange") value = 250;
        std::size_t at = field.offset + ElementSize(field) * k;
        if (field.encoding == BinaryEncoding::kNumber16) {
          testing::PutLE16(sample.bytes, at, static_cast<uint16_t>(value));
        } else {
          testing::PutLE32(sample.bytes, at, static_cast<uint32_t>(value));
        }
      }
      values.push_back(value);
    }
    // One value in the file stands for all elements (FillFromLast).
    while (values.size() < static_cast<std::size_t>(row.count)) values.push_back(values.back());
    sample.fieldValues.push_back(values);
  }
  return sample;
}

// The snapshot an import of the first n bytes of the sample must give.
Snapshot ExpectedAfterImport(const Snapshot& defaults, const SampleFile& sample, std::size_t n) {
  Snapshot expected = defaults;
  std::vector<bool> imported(kHostOptionCount, false);
  for (std::size_t i = 0; i < BinaryConfigFieldMap.size(); ++i) {
    if (FieldEnd(BinaryConfigFieldMap[i]) <= n) {
      int option = FindHostOption(BinaryConfigFieldMap[i].option);
      expected[option] = sample.fieldValues[i];
      imported[option] = true;
    }
  }
  // A default that refers to another option copies its final value
  // (NativeTaxRate follows an imported ColonistTaxRate).
  for (int option = 0; option < kHostOptionCount; ++option) {
    const HostOption& row = HostOptionAt(option);
    if (imported[option] || row.defaultText[0] != '$') continue;
    expected[option] = expected[FindHostOption(row.defaultText + 1)];
    expected[option].resize(row.count);
  }
  return expected;
}

// Names the options whose values differ.
std::string Differences(const Snapshot& actual, const Snapshot& expected) {
  std::string names;
  for (int option = 0; option < kHostOptionCount; ++option) {
    if (actual[option] != expected[option]) names += std::string(HostOptionAt(option).name) + " ";
  }
  return names;
}

class BinaryConfigTest : public testing::GameDirectoryTest {
 protected:
  void SetUp() override {
    GameDirectoryTest::SetUp();
    SetBinaryConfigUsed(false);
    defaults = TakeSnapshot();
  }
  // Writes "hconfig.hst", imports it and returns what was printed.
  std::string Import(const Bytes& bytes, int expectedResult = 1) {
    testing::WriteFile(dir_.File("hconfig.hst"), bytes);
    int result = -1;
    std::string out = testing::OutputOf([&] { result = LoadHostConfigBinary(); });
    EXPECT_EQ(result, expectedResult);
    return out;
  }
  Snapshot defaults;
};

// The map covers the documented layout: 81 fields, the gaps at bytes 12, 36,
// 60, 84, 108 and 190, nothing from 336 on, and each field fits its option.
TEST_F(BinaryConfigTest, FieldMapCoversTheFileLayout) {
  ASSERT_EQ(BinaryConfigFieldMap.size(), 81u);
  std::set<std::size_t> covered;
  std::set<std::string> options;
  for (const BinaryConfigField& field : BinaryConfigFieldMap) {
    SCOPED_TRACE(field.option);
    int option = FindHostOption(field.option);
    ASSERT_GE(option, 0);
    EXPECT_TRUE(options.insert(field.option).second);
    const HostOption& row = HostOptionAt(option);
    EXPECT_TRUE(field.count == row.count || (field.count == 1 && row.fillFromLast));
    switch (field.encoding) {
      case BinaryEncoding::kFlag16:
        EXPECT_EQ(row.type, kOptionBoolean);
        break;
      case BinaryEncoding::kNumber16:
        EXPECT_EQ(row.type, kOptionU16);
        break;
      case BinaryEncoding::kNumber32:
        EXPECT_EQ(row.type, kOptionU32);
        break;
    }
    for (std::size_t b = field.offset; b < FieldEnd(field); ++b) {
      EXPECT_TRUE(covered.insert(b).second) << "byte " << b << " used twice";
    }
  }
  std::set<std::size_t> gaps;
  for (std::size_t b = 0; b < 336; ++b) {
    if (!covered.count(b)) gaps.insert(b);
  }
  EXPECT_EQ(gaps, (std::set<std::size_t>{12, 13, 36, 37, 60, 61, 84, 85, 108, 109, 190, 191}));
  EXPECT_LE(*covered.rbegin(), 335u);
}

TEST_F(BinaryConfigTest, FullFileSetsEveryFieldOption) {
  SampleFile sample = MakeSample(defaults);
  SetHostOptionU16("NumShips", 999);  // not in the file: back to its default
  EXPECT_EQ(Import(sample.bytes), "");
  EXPECT_TRUE(BinaryConfigUsed());
  EXPECT_EQ(Differences(TakeSnapshot(), ExpectedAfterImport(defaults, sample, 336)), "");
  for (int p = 0; p < 11; ++p) {
    EXPECT_EQ(HostOptionU16("ScanRange", p), 250);
    EXPECT_EQ(HostOptionU16("NativeTaxRate", p), HostOptionU16("ColonistTaxRate", p));
  }
  EXPECT_EQ(HostOptionU16("NumShips"), 500);
}

// Every length short of the full layout takes exactly the fields that fit.
TEST_F(BinaryConfigTest, EveryTruncatedFileTakesTheFieldsThatFit) {
  SampleFile sample = MakeSample(defaults);
  for (std::size_t n = 0; n <= sample.bytes.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Import(Bytes(sample.bytes.begin(), sample.bytes.begin() + n)), "");
    EXPECT_EQ(Differences(TakeSnapshot(), ExpectedAfterImport(defaults, sample, n)), "");
    if (n == 200) {
      // HissEffectRate ends at byte 200; RobFailureOdds starts there.
      EXPECT_EQ(HostOptionU16("HissEffectRate"), sample.bytes[198] | sample.bytes[199] << 8);
      EXPECT_EQ(HostOptionU16("RobFailureOdds"), 1);  // its default
    }
  }
}

TEST_F(BinaryConfigTest, UnusedBytesHaveNoEffect) {
  SampleFile sample = MakeSample(defaults);
  Import(sample.bytes);
  Snapshot clean = TakeSnapshot();
  Bytes noisy = sample.bytes;
  for (std::size_t gap : {12, 36, 60, 84, 108, 190}) {
    noisy[gap] = 0xff;
    noisy[gap + 1] = 0xff;
  }
  noisy.resize(700, 0xff);
  EXPECT_EQ(Import(noisy), "");
  EXPECT_EQ(Differences(TakeSnapshot(), clean), "");
}

TEST_F(BinaryConfigTest, LargestThirtyTwoBitValueCountsAsTheSignedLimit) {
  SampleFile sample = MakeSample(defaults);
  testing::PutLE32(sample.bytes, 302, 4294967295u);  // MaxPlanetaryIncome
  EXPECT_EQ(Import(sample.bytes), "");
  EXPECT_EQ(HostOptionU32("MaxPlanetaryIncome"), 2147483647u);
}

TEST_F(BinaryConfigTest, OutOfRangeValuesEndTheRun) {
  SampleFile sample = MakeSample(defaults);
  Bytes meteor = sample.bytes;
  testing::PutLE32(meteor, 220 + 3 * 4, 4294967295u);  // MeteorShowerOreRanges element 4
  Bytes ground = sample.bytes;
  testing::PutLE16(ground, 14 + 2 * 4, 0);  // GroundKillFactor of player 5
  const std::pair<Bytes, const char*> cases[] = {
      {meteor,
       "Error: hconfig\\.hst: value 2147483647 outside allowed range \\[0, 32767\\] in "
       "assignment to 'MeteorShowerOreRanges'"},
      {ground,
       "Error: hconfig\\.hst: value 0 outside allowed range \\[1, 32767\\] in assignment to "
       "'GroundKillFactor'"},
      {Bytes(336, 0),
       "Error: hconfig\\.hst: value 0 outside allowed range \\[1, 32767\\] in assignment to "
       "'GroundKillFactor'"},
  };
  for (const auto& [bytes, message] : cases) {
    testing::WriteFile(dir_.File("hconfig.hst"), bytes);
    EXPECT_EXIT(
        {
          dup2(2, 1);  // the message goes to standard output
          LoadHostConfigBinary();
        },
        ::testing::ExitedWithCode(255), message);
  }
}

TEST_F(BinaryConfigTest, MissingFileChangesNothing) {
  SetHostOptionU16("NumShips", 999);
  EXPECT_EQ(LoadHostConfigBinary(), 0);
  EXPECT_FALSE(BinaryConfigUsed());
  EXPECT_EQ(HostOptionU16("NumShips"), 999);
}

// A refused value: the parser's message, the warning naming the option, the
// summary at the end; the option gets its default and the others still count.
TEST_F(BinaryConfigTest, RefusedValuesAreWarnedAndDefaulted) {
  const BinaryConfigField fields[] = {
      {BinaryEncoding::kFlag16, 1, 0, "RecycleRate"},
      {BinaryEncoding::kNumber16, 1, 2, "RandomMeteorRate"},
      {BinaryEncoding::kNumber16, 1, 4, "PlayerRace"},
  };
  const unsigned char bytes[] = {1, 0, 9, 0, 3, 0};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ImportHostConfigBinary(bytes, sizeof bytes, fields, 3), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error: hconfig.hst: invalid value 'Yes' in assignment to 'RecycleRate'\n"
            "Warning: HCONFIG.HST value for `RecycleRate' not accepted\n"
            "Error: hconfig.hst: too few values in assignment to 'PlayerRace'\n"
            "Warning: HCONFIG.HST value for `PlayerRace' not accepted\n"
            "Warning: hconfig.hst: some options had invalid values and were ignored\n");
  EXPECT_EQ(HostOptionU16("RecycleRate"), 75);
  EXPECT_EQ(HostOptionU16("RandomMeteorRate"), 9);
  EXPECT_EQ(HostOptionU16("PlayerRace", 10), 11);
}

// Arbitrary files of up to 600 bytes, mostly with small words so that many
// get past the first fields: a fatal range stop or a complete import.
TEST_F(BinaryConfigTest, ArbitraryFilesEndInAFatalStopOrACompleteImport) {
  std::mt19937 random(336);
  int completed = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes bytes(random() % 601);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      uint16_t word = random() % 8 == 0 ? static_cast<uint16_t>(random()) : 1 + random() % 9;
      testing::PutLE16(bytes, i, word);
    }
    if (bytes.size() % 2 == 1) bytes.back() = static_cast<unsigned char>(random());
    testing::WriteFile(dir_.File("hconfig.hst"), bytes);
    SetFatalHandler(testing::ThrowOnFatal);  // a fatal stop ends one input, not the test
    ::testing::internal::CaptureStdout();
    try {
      EXPECT_EQ(LoadHostConfigBinary(), 1);
      ++completed;
    } catch (const testing::FatalStop&) {
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    SetFatalHandler(nullptr);
    EXPECT_TRUE(BinaryConfigUsed() || out.find("outside allowed range") != std::string::npos);
  }
  EXPECT_GT(completed, 0);
}

}  // namespace
}  // namespace quillmore
