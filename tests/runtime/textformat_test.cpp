// The formatter of the hot lines writes what snprintf writes, for the
// formats it takes itself and for those it hands on.
#include "runtime/textformat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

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

// A number on its own, as "%*lld" writes it: padded to the width, never cut.
TEST(TextFormat, DecimalsAsPrintfWritesThem) {
  std::vector<long long> values = {0,   1,   -1,  9,     -9,     10,        99,
                                   -99, 100, 500, 65535, -32768, LLONG_MAX, LLONG_MIN};
  std::mt19937_64 random(11);
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<long long>(random()) >> (i % 60));
  for (long long value : values) {
    for (int width : {0, 1, 2, 3, 5, 25}) {
      char ours[64];
      char* end = PutDecimal(ours, value, width);
      char theirs[64];
      int length = std::snprintf(theirs, sizeof theirs, "%*lld", width, value);
      EXPECT_EQ(std::string(ours, static_cast<std::size_t>(end - ours)),
                std::string(theirs, static_cast<std::size_t>(length)))
          << value << " width " << width;
    }
  }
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
