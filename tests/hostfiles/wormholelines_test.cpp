#include "hostfiles/wormholelines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace quillmore {
namespace {

// The general reader over the line the load cuts from text: up to and with
// its first line feed.
struct GeneralResult {
  int converted;
  bool outOfRange;
  bool canonical;
  WormholeRecord record;
};

GeneralResult ReadGenerally(const std::string& text) {
  std::string line =
      text.substr(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
  GeneralResult result{};
  result.canonical = true;
  result.converted =
      ScanWormholeLine(line.c_str(), result.record, result.outOfRange, result.canonical);
  return result;
}

void ExpectSameRecord(const WormholeRecord& a, const WormholeRecord& b) {
  for (int16_t WormholeRecord::*member :
       {&WormholeRecord::endAX, &WormholeRecord::endAY, &WormholeRecord::endBX,
        &WormholeRecord::endBY, &WormholeRecord::mass, &WormholeRecord::endASecondX,
        &WormholeRecord::endASecondY, &WormholeRecord::endBSecondX, &WormholeRecord::endBSecondY}) {
    EXPECT_EQ(a.*member, b.*member);
  }
  // Bit for bit: the float the general reader makes, exactly.
  EXPECT_EQ(std::memcmp(&a.stability, &b.stability, sizeof a.stability), 0);
}

// Checks the usual reader on one text of the usual length against the
// general one; true when the usual reader took it.
bool CheckAgainstGeneral(const std::string& text) {
  SCOPED_TRACE(::testing::PrintToString(text));
  EXPECT_EQ(text.size(), kUsualWormholeLineLength);
  WormholeRecord record{};
  record.mass = 77;
  bool outOfRange = false;
  const WormholeRecord before = record;
  // The line alone, and followed by more text (a blank: what is past the
  // line is never judged).
  const bool taken = ScanUsualWormholeLine(text.data(), text.size(), 0, record, outOfRange);
  WormholeRecord followed{};
  bool followedOutOfRange = false;
  const std::string more = "#" + text + " ";
  EXPECT_EQ(ScanUsualWormholeLine(more.data(), more.size(), 1, followed, followedOutOfRange),
            taken);
  if (taken) ExpectSameRecord(followed, record);
  EXPECT_EQ(followedOutOfRange, outOfRange);
  if (!taken) {
    // Declined: nothing written, the general reader goes on from here.
    ExpectSameRecord(record, before);
    EXPECT_FALSE(outOfRange);
    return false;
  }
  const GeneralResult general = ReadGenerally(text);
  EXPECT_EQ(general.converted, kWormholeFieldCount);
  EXPECT_TRUE(general.canonical);
  EXPECT_EQ(outOfRange, general.outOfRange);
  ExpectSameRecord(record, general.record);
  return true;
}

// The save's line for the values, as the C library prints it.
std::string WritersLine(const int16_t (&values)[9], float stability) {
  char line[200];
  std::snprintf(line, sizeof line, "%4hd %4hd %4hd %4hd %5hd %5.1f %4hd %4hd %4hd %4hd\n",
                values[0], values[1], values[2], values[3], values[4],
                static_cast<double>(stability), values[5], values[6], values[7], values[8]);
  return line;
}

// The save's lines of non-negative values that fit their columns: the
// usual reader takes every one, as the general reader reads it.
std::vector<std::string> UsualLines() {
  std::mt19937 random(52);
  std::vector<std::string> lines;
  const int16_t edges[] = {0, 1, 9, 10, 99, 100, 999, 1000, 9999};
  const float stabilities[] = {0.0f,   0.05f,  0.15f,  0.95f,  9.95f,    10.0f,
                               12.35f, 99.95f, 100.0f, 999.9f, 0.04999f, 55.55f};
  for (int i = 0; i < 4000; ++i) {
    int16_t values[9];
    for (int16_t& v : values) {
      v = i % 3 == 0 ? edges[random() % std::size(edges)] : static_cast<int16_t>(random() % 10000);
    }
    // Masses of five columns too, some beyond the 16-bit range as text can
    // hold them only through a mutation below.
    if (i % 5 == 0) values[4] = static_cast<int16_t>(10000 + random() % 22768);
    float stability = i % 4 == 0 ? stabilities[random() % std::size(stabilities)]
                                 : std::uniform_real_distribution<float>(0.0f, 999.9f)(random);
    lines.push_back(WritersLine(values, stability));
  }
  return lines;
}

TEST(WormholeLinesTest, TheSavesUsualLinesAreTakenAsTheGeneralReaderReadsThem) {
  for (const std::string& line : UsualLines()) {
    ASSERT_EQ(line.size(), kUsualWormholeLineLength) << line;
    ASSERT_TRUE(CheckAgainstGeneral(line));
  }
}

// Every column of usual lines changed to each byte that could confuse a
// reader: what the usual reader takes is what the general reader reads as
// the writer's text, and the rest it declines.
TEST(WormholeLinesTest, ChangedColumnsAreTakenOnlyAsTheGeneralReaderAgrees) {
  const char bytes[] = {' ',  '0',  '1',    '5',    '9',    '-',    '+',    '.',    '\t',   '\n',
                        '\r', '\0', 'e',    'E',    'x',    'p',    '/',    ':',    '#',    '\v',
                        ',',  'a',  '\x7f', '\x80', '\xb0', '\xb9', '\xa0', '\xff', '\x10', '\x1a'};
  std::vector<std::string> lines = UsualLines();
  lines.resize(60);
  // Lines with short numbers, where blanks and zeros meet.
  lines.push_back("   0    0    0    0     1   0.0    0    0    0    0\n");
  lines.push_back("   5   10  100 1000    50  50.5   15  150 1500 9999\n");
  lines.push_back("9999 9999 9999 9999 32767 999.9 9999 9999 9999 9999\n");
  int taken = 0;
  int declined = 0;
  for (const std::string& line : lines) {
    for (std::size_t column = 0; column < line.size(); ++column) {
      for (char byte : bytes) {
        if (line[column] == byte) continue;
        std::string changed = line;
        changed[column] = byte;
        (CheckAgainstGeneral(changed) ? taken : declined) += 1;
      }
    }
  }
  // Both ways occur: the check above is about both.
  EXPECT_GT(taken, 1000);
  EXPECT_GT(declined, 10000);
}

// Hand-picked texts: what the usual reader must decline (the general
// reader then keeps today's handling) and what it takes.
TEST(WormholeLinesTest, UnusualTextsAreDeclined) {
  struct Case {
    const char* text;
    bool taken;
  };
  const Case cases[] = {
      {"   1    2    3    4     5   6.0    7    8    9   10\n", true},
      {"   1    2    3    4 99999   6.0    7    8    9   10\n", true},  // out of range
      {"   1    2    3    4 32768   6.0    7    8    9   10\n", true},
      {"0001    2    3    4     5   6.0    7    8    9   10\n", false},  // leading zeros
      {"  01    2    3    4     5   6.0    7    8    9   10\n", false},
      {"   1    2    3    4 01234   6.0    7    8    9   10\n", false},
      {"   1    2    3    4  0123   6.0    7    8    9   10\n", false},
      {"   1    2    3    4     5  06.0    7    8    9   10\n", false},
      {"   1    2    3    4     5 000.5    7    8    9   10\n", false},
      {"   1    2    3    4     5   0.5    7    8    9 0010\n", false},
      {"  -1    2    3    4     5   6.0    7    8    9   10\n", false},  // signs
      {"   1    2    3    4    -5   6.0    7    8    9   10\n", false},
      {"   1    2    3    4    +5   6.0    7    8    9   10\n", false},
      {"   1    2    3    4     5  -6.0    7    8    9   10\n", false},
      {"   1    2    3    4     5  +6.0    7    8    9   10\n", false},
      {"   1    2    3    4     5  6.05    7    8    9   10\n", false},  // other texts
      {"   1    2    3    4     5  6e00    7    8    9   10\n", false},
      {"   1    2    3    4     5 0x1p3    7    8    9   10\n", false},
      {"   1    2    3    4     5   inf    7    8    9   10\n", false},
      {"   1    2    3    4     5     6    7    8    9   10\n", false},
      {"   1    2    3    4     5   6.0    7    8    9  10 \n", false},
      {"   1    2    3    4     5   6.0    7    8    9   10\r", false},
      {"   1    2    3    4     5   6.0    7    8    9   10 ", false},
      {"   1 2       3    4     5   6.0    7    8    9   10\n", false},  // moved fields
      {"\t  1    2    3    4     5   6.0    7    8    9   10\n", false},
      {"   1    2    3    4     5   6.0    7    8    9   1\n\n", false},
      {"    1    2    3    4    5   6.0    7    8    9   10\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CheckAgainstGeneral(c.text), c.taken);
  }
}

}  // namespace
}  // namespace quillmore
