/*
 * Checks the record codec with the sample record kSample, 17 bytes on disk, in both its forms:
 * reading and writing a stream, and decoding and encoding a span in memory. The tests put known
 * bytes in a temporary file or an array, run the codec over them and compare the struct, the
 * result or the bytes produced. Success is 1 and failure 0, but EncodeRecord returns the number of
 * bytes written. The offsets used below follow from the field widths: small at 0, code at 2, big
 * at 5, wide at 9, signedSmall at 11, signedBig at 13.
 */
#include "gamedata/codec.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <span>

#include "gamedata/recordrun.h"
#include "runtime/openfiles.h"
#include "tests/gamedata/sample_record.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::TempDir;

using testing::kSample;
using testing::kSampleFields;
using testing::Sample;

// The file name is fixed, so a second call with the same directory replaces the bytes of the
// first.
HostStream StreamOf(const TempDir& dir, const Bytes& bytes) {
  testing::WriteFile(dir.File("record.bin"), bytes);
  return HostStream::OpenForReading(dir.File("record.bin"));
}

TEST(Codec, DiskSizeIsTheSumOfFieldWidths) {
  EXPECT_EQ(RecordDiskSize(kSample), 2 + 3 + 4 + 2 + 2 + 4);
  EXPECT_EQ(RecordDiskSize(nullptr, 3), 0);
  EXPECT_EQ(RecordDiskSize(kSample.fields, 0), 0);
}

TEST(Codec, ExpandFieldsSpreadsArrayMembers) {
  struct Arrays {
    uint16_t shorts[3];
    uint32_t longs[2];
  };
  // The template argument is the total after spreading, 3 + 2 = 5: entries 0 to 2 are the shorts,
  // 2 bytes apart, and entries 3 and 4 the longs, 4 bytes apart in memory.
  constexpr auto fields = ExpandFields<5>({{offsetof(Arrays, shorts), FieldInt16, 1, 3},
                                           {offsetof(Arrays, longs), FieldInt16Wide, 1, 2}});
  EXPECT_EQ(fields[1].member, offsetof(Arrays, shorts) + 2);
  EXPECT_EQ(fields[2].member, offsetof(Arrays, shorts) + 4);
  EXPECT_EQ(fields[4].member, offsetof(Arrays, longs) + 4);
  EXPECT_EQ(fields[4].kind, FieldInt16Wide);
}

TEST(Codec, ReadsValuesLowByteFirstWhateverTheSignedness) {
  TempDir dir;
  // The bytes 0xFF, 0xFF come once for wide, which must zero-extend them to 65535, and once for
  // signedSmall, which must take them as -1.
  Bytes bytes = {0x2C, 0x01, 'a',  'b',  'c',  0x2C, 0x01, 0x00, 0x00,
                 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80};
  HostStream stream = StreamOf(dir, bytes);
  Sample sample{};
  ASSERT_EQ(ReadRecord(kSample, &sample, stream), 1);
  EXPECT_EQ(sample.small, 300);
  EXPECT_EQ(std::memcmp(sample.code, "abc", 3), 0);
  EXPECT_EQ(sample.big, 300u);
  EXPECT_EQ(sample.wide, 65535u);
  EXPECT_EQ(sample.signedSmall, -1);
  EXPECT_EQ(static_cast<uint32_t>(sample.signedBig), 0x80000000u);
}

TEST(Codec, WideFieldWritesOnlyTheLowSixteenBits) {
  TempDir dir;
  Sample sample{};
  // This is 0x1012C; the upper half is dropped and 0x012C goes out as 0x2C, 0x01 at offsets 9 and
  // 10.
  sample.wide = 65536 + 300;
  std::memcpy(sample.code, "abc", 3);
  // The game directory outlives this test, so it is put back as soon as the file is open, before a
  // failing ASSERT can return early.
  std::string saved = GameDirectory();
  SetGameDirectory(dir.path());
  HostStream out = OpenOutputFile("out.bin", FilePlace::Game);
  SetGameDirectory(saved);
  ASSERT_EQ(WriteRecord(kSample, &sample, out), 1);
  ASSERT_EQ(out.Close(), 1);
  Bytes written = testing::ReadFile(dir.File("out.bin"));
  ASSERT_EQ(written.size(), RecordDiskSize(kSample));
  EXPECT_EQ(written[2], 'a');
  EXPECT_EQ(written[4], 'c');
  EXPECT_EQ(written[9], 0x2C);
  EXPECT_EQ(written[10], 0x01);
}

// Every length short of a full record fails; fields before the short one
// keep what was read and later ones keep what the caller put there.
TEST(Codec, ShortInputFailsAtTheShortField) {
  TempDir dir;
  Bytes full = {0x01, 0x00, 'x', 'y', 'z', 0x02, 0, 0, 0, 0x03, 0, 0x04, 0, 0x05, 0, 0, 0};
  ASSERT_EQ(full.size(), RecordDiskSize(kSample));
  for (std::size_t length = 0; length <= full.size(); ++length) {
    HostStream stream = StreamOf(dir, Bytes(full.begin(), full.begin() + length));
    Sample sample{};
    // signedBig is the last field, at offsets 13 to 16, so at every short length it is incomplete
    // and must keep this marker, even when some of its bytes arrived.
    sample.signedBig = 77;
    int result = ReadRecord(kSample, &sample, stream);
    EXPECT_EQ(result, length == full.size() ? 1 : 0) << "length " << length;
    if (length < full.size()) {
      EXPECT_EQ(sample.signedBig, 77) << "length " << length;
    }
    if (length >= 2) {
      EXPECT_EQ(sample.small, 1) << "length " << length;
    }
  }
}

TEST(Codec, CountOfZeroTouchesNothing) {
  TempDir dir;
  HostStream stream = StreamOf(dir, {1, 2, 3});
  Sample sample{};
  sample.small = 9;
  EXPECT_EQ(ReadRecord(kSample.fields, 0, &sample, stream), 1);
  EXPECT_EQ(sample.small, 9);
  // Reading no fields succeeds without moving the stream.
  EXPECT_EQ(stream.Tell(), 0);
}

TEST(Codec, DecodeAndEncodeInMemoryMatchTheStreamForm) {
  Sample sample{};
  sample.small = 0xBEEF;
  std::memcpy(sample.code, "QRS", 3);
  sample.big = 0x01020304;
  sample.wide = 0x12345678;
  sample.signedSmall = -2;
  sample.signedBig = -3;
  unsigned char bytes[17];
  EXPECT_EQ(EncodeRecord(kSample, &sample, bytes), sizeof bytes);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[5], 0x04);
  EXPECT_EQ(bytes[8], 0x01);
  EXPECT_EQ(bytes[9], 0x78);
  Sample back{};
  ASSERT_EQ(DecodeRecord(kSample, &back, bytes), 1);
  EXPECT_EQ(back.small, sample.small);
  EXPECT_EQ(back.wide, 0x5678u);
  EXPECT_EQ(back.signedBig, -3);
  // One byte short cuts signedBig, the last field, which is enough to fail the whole decode.
  EXPECT_EQ(DecodeRecord(kSample, &back, std::span(bytes).first(sizeof bytes - 1)), 0);
  unsigned char small[16];
  EXPECT_EQ(EncodeRecord(kSample, &sample, small), 0u);  // no room for the last field
}

// Decoding from every prefix of a record leaves what reading that many bytes
// from a stream leaves.
TEST(Codec, DecodingAShortSpanStoresWhatReadingItWould) {
  TempDir dir;
  const Bytes full = {0x01, 0x00, 'x', 'y', 'z', 0x02, 0, 0, 0, 0x03, 0, 0x04, 0, 0x05, 0, 0, 0};
  for (std::size_t length = 0; length <= full.size(); ++length) {
    Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    Sample fromSpan;
    Sample fromStream;
    // Both structs start from the same pattern, so memcmp can cover padding and fields that were
    // not reached.
    std::memset(&fromSpan, 0xA5, sizeof fromSpan);
    std::memset(&fromStream, 0xA5, sizeof fromStream);
    HostStream stream = StreamOf(dir, prefix);
    EXPECT_EQ(DecodeRecord(kSample, &fromSpan, prefix), ReadRecord(kSample, &fromStream, stream));
    EXPECT_EQ(std::memcmp(&fromSpan, &fromStream, sizeof fromSpan), 0) << "length " << length;
    if (length == 4) {
      EXPECT_EQ(std::memcmp(fromSpan.code, "xy", 2), 0);  // the byte field as far as it came
    }
  }
}

TEST(Codec, SixteenBitArraysAndConversions) {
  TempDir dir;
  HostStream stream = StreamOf(dir, {0x01, 0x02, 0x03, 0x04, 0x05});
  uint16_t values[3] = {7, 7, 7};
  EXPECT_EQ(ReadLE16Array(values, 0, stream), 1);
  // Three words need 6 bytes and the stream has 5: two words are stored and the call fails. That
  // the first is 0x0201 also shows the count of zero above consumed nothing.
  EXPECT_EQ(ReadLE16Array(values, 3, stream), 0);
  EXPECT_EQ(values[0], 0x0201);
  EXPECT_EQ(values[1], 0x0403);

  unsigned char raw[4] = {0x2C, 0x01, 0x00, 0x80};
  uint16_t shorts[2];
  std::memcpy(shorts, raw, 4);
  ConvertLE16Array(shorts, 2);
  EXPECT_EQ(shorts[0], 300);
  EXPECT_EQ(shorts[1], 0x8000);
  uint32_t longs[1];
  std::memcpy(longs, raw, 4);
  ConvertLE32Array(longs, 1);
  EXPECT_EQ(longs[0], 0x8000012Cu);
  EXPECT_EQ(GetLE32(raw), 0x8000012Cu);
  EXPECT_EQ(GetLE16(raw), 300);
}

}  // namespace
}  // namespace quillmore
