// The formatter of the hot lines writes what snprintf writes, for the
// formats it takes itself and for those it hands on; numbers are read as
// strtol and strtof read them.
#include "runtime/textformat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/number_texts.h"

namespace quillmore {
namespace {

// Both results of one call, the text and the length, at several sizes.
template <class... T>
void ExpectAsPrintf(const char* format, T... values) {
  for (std::size_t size : {0u, 1u, 3u, 8u, 200u}) {
    char ours[200] = "untouched";
    char theirs[200] = "untouched";
    int ourLength = FormatText(ours, size, format, values...);
    int theirLength = std::snprintf(theirs, size, format, values...);
    EXPECT_EQ(ourLength, theirLength) << format << " size " << size;
    EXPECT_STREQ(ours, theirs) << format << " size " << size;
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

TEST(TextFormat, IntegersAsPrintfWritesThem) {
  const char* formats[] = {"%d",  "%3d",   "%-3d|", "%03d", "%2d %%", "%i",     "%u",
                           "%5u", "%-5u|", "%0d",   "%1d",  "%10d",   "%-010d|"};
  const int values[] = {0, 1, -1, 7, -7, 42, -42, 999, -999, 1000, INT_MAX, INT_MIN};
  for (const char* format : formats) {
    for (int value : values) {
      SCOPED_TRACE(value);
      ExpectAsPrintf(format, value);
    }
  }
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    int value = static_cast<int>(random());
    ExpectAsPrintf("Planet ID %3d natives new tax : %d %%", value % 600, value);
    ExpectAsPrintf("    %3d    %3d %% -> %2d %%", value % 501, value % 101, value % 99);
    ExpectAsPrintf("%ld %lld %zu %hd %hu", static_cast<long>(value) * 1000003,
                   static_cast<long long>(value) << 20, static_cast<std::size_t>(i),
                   static_cast<short>(value), static_cast<unsigned short>(value));
  }
}

TEST(TextFormat, TextAndCharacters) {
  ExpectAsPrintf("%s", "");
  ExpectAsPrintf("%s: parameter error at line %u", "quillmore.src", 7u);
  ExpectAsPrintf("[%5s|%-5s|%2s]", "ab", "cd", "long text");
  ExpectAsPrintf("%c%c%3c%-3c|", 'a', 'b', 'c', 'd');
  ExpectAsPrintf("no conversion at all");
  ExpectAsPrintf("%%");
}

// What it does not take is printf's all the same.
TEST(TextFormat, OtherFormatsGoToPrintf) {
  ExpectAsPrintf("%5.1f", 23.65);
  ExpectAsPrintf("%x %X %o", 255, 255, 8);
  ExpectAsPrintf("%.3s", "abcdef");
  ExpectAsPrintf("%+d % d", 5, 5);
  ExpectAsPrintf("%hhd", 300);
  ExpectAsPrintf("%5%");
}

#pragma GCC diagnostic pop

// What writer writes for value in width columns, and what "%*lld" writes.
using DecimalWriter = char* (*)(char*, long long, int);
void ExpectDecimalAsPrintf(DecimalWriter writer, long long value, int width) {
  char ours[64];
  char* end = writer(ours, value, width);
  char theirs[64];
  int length = std::snprintf(theirs, sizeof theirs, "%*lld", width, value);
  EXPECT_EQ(std::string(ours, static_cast<std::size_t>(end - ours)),
            std::string(theirs, static_cast<std::size_t>(length)))
      << value << " width " << width;
}

// A number on its own, as "%*lld" writes it: padded to the width, never cut.
TEST(TextFormat, DecimalsAsPrintfWritesThem) {
  std::vector<long long> values = {0,   1,   -1,  9,     -9,     10,        99,
                                   -99, 100, 500, 65535, -32768, LLONG_MAX, LLONG_MIN};
  std::mt19937_64 random(11);
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<long long>(random()) >> (i % 60));
  for (long long value = -20; value <= 10020; ++value) values.push_back(value);
  // Each side of every digit count, and of every count with a sign.
  for (long long power = 10; power <= LLONG_MAX / 10; power *= 10) {
    for (long long value : {power - 1, power, power + 1, power * 10 - 1})
      values.insert(values.end(), {value, -value});
  }
  for (long long value : values) {
    for (int width : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 19, 20, 21, 25})
      ExpectDecimalAsPrintf(PutDecimal, value, width);
  }
}

// The inline writer of the hot lines' numbers writes what printf writes,
// inside its range and beyond it.
TEST(TextFormat, ShortDecimalsAsPrintfWritesThem) {
  for (long long value = -1100; value <= 11000; ++value) {
    for (int width : {0, 1, 2, 3, 4, 5}) ExpectDecimalAsPrintf(PutShortDecimal, value, width);
  }
}

// A float in a fixed number of decimals, as "%*.*f" writes it: exact ties
// to the even digit, minus zero, the largest and smallest floats, the
// infinities and NaNs.
TEST(TextFormat, FixedDecimalsAsPrintfWritesThem) {
  const float kInfinity = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> values = {
      0.0f,        -0.0f,         0.05f,          0.15f,     0.25f,      0.35f,  12.35f,
      99.95f,      100.0f,        -0.25f,         -99.95f,   0.04999f,   1e-45f, 1e-38f,
      16777216.0f, 3.4028235e38f, -3.4028235e38f, kInfinity, -kInfinity, kNaN,   -kNaN};
  for (int quarter = 0; quarter <= 400; ++quarter) values.push_back(0.25f * quarter);
  std::mt19937 random(12);
  while (values.size() < 3000) {
    unsigned bits = static_cast<unsigned>(random());
    float value = 0.0f;
    if (values.size() % 2 == 0) {
      value = std::uniform_real_distribution<float>(-200.0f, 200.0f)(random);
    } else {
      std::memcpy(&value, &bits, sizeof value);  // any float at all
    }
    values.push_back(value);
  }
  for (float value : values) {
    for (int precision : {0, 1, 2, 7, 20}) {
      for (int width : {0, 5, 12}) {
        char ours[128];
        char* end = PutFixed(ours, value, precision, width);
        char theirs[128];
        int length = std::snprintf(theirs, sizeof theirs, "%*.*f", width, precision,
                                   static_cast<double>(value));
        ASSERT_EQ(std::string(ours, static_cast<std::size_t>(end - ours)),
                  std::string(theirs, static_cast<std::size_t>(length)))
            << value << " precision " << precision << " width " << width;
      }
    }
  }
}

// Texts a line of numbers can hold: signs, white space, no digits, values
// at and beyond the ends of the range, digits followed by other text.
const char* const kIntegerTexts[] = {
    "0",
    "7",
    "-7",
    "+7",
    "  42",
    "\t\n\v\f\r 9",
    "0042",
    "-0",
    "",
    " ",
    "-",
    "+",
    "+-5",
    "-+5",
    "--5",
    "x1",
    ".5",
    "12abc",
    "12 34",
    "1e5",
    "0x1F",
    "32767",
    "32768",
    "-32768",
    "-32769",
    "65537",
    "99999999999999999999",
    "-99999999999999999999",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "18446744073709551616",
    "000000000000000000000000001",
    "1234",
    "9999 1",
    "-1234",
    "+1234",
    "12345",
    "1234x",
    "123",
    "0000",
    "00001",
    " 1234",
    "  1234",
    "\t1234",
    " 12345",
    " -123",
};

// Each text read both ways gives the same end and the same bits (a NaN
// included: those are strtof's own).
template <class T>
void ExpectReadAsTheCLibraryReads(const std::vector<std::string>& texts,
                                  const char* (*ours)(const char*, T&),
                                  T (*theirs)(const char*, char**)) {
  for (const std::string& text : texts) {
    T ourValue{};
    const char* ourEnd = ours(text.c_str(), ourValue);
    char* theirEnd = nullptr;
    T theirValue = theirs(text.c_str(), &theirEnd);
    EXPECT_EQ(ourEnd, theirEnd) << '"' << text << '"';
    EXPECT_EQ(std::memcmp(&ourValue, &theirValue, sizeof ourValue), 0)
        << '"' << text << "\" " << ourValue << " " << theirValue;
  }
}

TEST(TextFormat, IntegersAreReadAsStrtolReadsThem) {
  std::vector<std::string> texts(std::begin(kIntegerTexts), std::end(kIntegerTexts));
  std::mt19937_64 random(13);
  for (int i = 0; i < 500; ++i) {
    texts.push_back(std::to_string(static_cast<long long>(random()) >> (i % 64)) + " rest");
  }
  ExpectReadAsTheCLibraryReads<long>(
      texts, ScanLong, [](const char* text, char** end) { return std::strtol(text, end, 10); });
}

TEST(TextFormat, FloatsAreReadAsStrtofReadsThem) {
  std::vector<std::string> texts(std::begin(testing::kFloatTexts), std::end(testing::kFloatTexts));
  std::mt19937 random(14);
  while (texts.size() < 3000) {
    char text[48];
    int decimals = static_cast<int>(random() % 12);
    if (texts.size() % 3 == 0) {
      std::snprintf(text, sizeof text, "%.*e", decimals,
                    std::uniform_real_distribution<double>(-1e30, 1e30)(random));
    } else {
      std::snprintf(text, sizeof text, "%.*f ", decimals,
                    std::uniform_real_distribution<double>(-100.0, 100.0)(random));
    }
    texts.push_back(text);
  }
  ExpectReadAsTheCLibraryReads<float>(texts, ScanFloat, std::strtof);
}

TEST(TextFormat, StringsAreNeverCut) {
  EXPECT_EQ(FormatString("'%s' holds %d bytes", "g/pdata.hst", 1), "'g/pdata.hst' holds 1 bytes");
  EXPECT_EQ(FormatString("%s", ""), "");
  // Longer than any buffer on the stack: the whole text, as printf writes it.
  std::string path(3000, 'x');
  std::string expected(3010 + 6, '\0');
  expected.resize(std::snprintf(expected.data(), expected.size(), "'%s': %05d", path.c_str(), 42));
  EXPECT_EQ(FormatString("'%s': %05d", path.c_str(), 42), expected);
  EXPECT_EQ(FormatString("'%s': %05d", path.c_str(), 42).size(), 3009u);
}

}  // namespace
}  // namespace quillmore
