// Runs of records: FixedRecordReader and FixedRecordWriter (and the former
// reader and writer still kept for the auxiliary data), and the layouts fixed
// when the program is built, must give exactly what ReadRecord and
// WriteRecord give, record by record, whatever the stream and wherever a
// file ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "gamedata/codec.h"
#include "runtime/faultseam.h"
#include "runtime/openfiles.h"
#include "tests/gamedata/sample_record.h"
#include "tests/support/module_test.h"

namespace quillmore {
namespace {

using testing::Bytes;

using testing::kSample;
using testing::kSampleFields;
using testing::Sample;
constexpr std::size_t kSampleSize = 17;
// More records than one buffer of the reader holds (481 of 17 bytes).
constexpr std::size_t kRecords = 1100;

static_assert(FixedLayout<kSampleFields>::kSize == kSampleSize);
static_assert(FixedLayout<kSampleFields>::kMemberEnd == offsetof(Sample, signedBig) + 4);

using SampleReader = FixedRecordReader<kSampleFields>;
using SampleWriter = FixedRecordWriter<kSampleFields>;

Bytes SampleFile(std::size_t records) {
  Bytes bytes(records * kSampleSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>((i * 131 + 7) ^ (i >> 5));
  }
  return bytes;
}

// The records a way of reading leaves, each first filled with a pattern so
// that untouched bytes show, and the result of each read.
struct Outcome {
  std::vector<Sample> records;
  std::vector<int> results;
  int64_t position = 0;
};

Outcome Blank() {
  Outcome outcome;
  outcome.records.resize(kRecords + 1);
  std::memset(outcome.records.data(), 0xA5, outcome.records.size() * sizeof(Sample));
  return outcome;
}

// Record by record, up to and including the first that fails.
Outcome ByReadRecord(HostStream& stream) {
  Outcome outcome = Blank();
  for (std::size_t i = 0; i < kRecords; ++i) {
    outcome.results.push_back(ReadRecord(kSample, &outcome.records[i], stream));
    if (outcome.results.back() == 0) break;
  }
  outcome.position = stream.Tell();
  return outcome;
}

// The ways of reading a run of records.
enum class Way { kOneByOne, kRuns };

const char* NameOf(Way way) {
  switch (way) {
    case Way::kOneByOne:
      return "one by one";
    case Way::kRuns:
      return "runs";
  }
  return "?";
}

Outcome ByReader(HostStream& stream, Way way) {
  Outcome outcome = Blank();
  if (way == Way::kRuns) {
    // Two runs, so that one ends inside a buffer.
    SampleReader reader(stream, kRecords);
    std::size_t first = reader.ReadRecords(outcome.records.data(), 700);
    std::size_t second = first < 700 ? 0 : reader.ReadRecords(&outcome.records[700], 400);
    outcome.results.assign(first + second, 1);
    if (first + second < kRecords) outcome.results.push_back(0);
  } else {
    SampleReader reader(stream, kRecords);
    for (std::size_t i = 0; i < kRecords; ++i) {
      outcome.results.push_back(reader.Read(&outcome.records[i]));
      if (outcome.results.back() == 0) break;
    }
  }
  // The reader has ended: what it took ahead is back in the stream.
  outcome.position = stream.Tell();
  return outcome;
}

class RecordRunTest : public testing::GameDirectoryTest {
 protected:
  // The file as a stream held in memory, or one read from the system as it goes.
  HostStream Open(const Bytes& bytes, bool whole) {
    testing::WriteFile(File("records.bin"), bytes);
    if (whole) return HostStream::OpenForReading(File("records.bin"));
    return HostStream::OpenForWriting(File("records.bin"), HostStream::Mode::Update, false);
  }
  // The file written record by record (WriteRecord) or by the fixed-layout
  // writer.
  enum class Writer { kWriteRecord, kFixed };
  Bytes Written(Writer how) {
    Bytes file = SampleFile(kRecords);
    std::vector<Sample> records(kRecords);
    for (std::size_t i = 0; i < kRecords; ++i) {
      std::memset(&records[i], 0, sizeof(Sample));
      DecodeRecord(kSample, &records[i], file.data() + i * kSampleSize, kSampleSize);
    }
    HostStream out = OpenOutputFile("out.bin", FilePlace::Game);
    EXPECT_TRUE(out.Write("LW", 2));
    if (how == Writer::kFixed) {
      SampleWriter writer(out);
      for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(writer.Write(&records[i]), 1);
      EXPECT_EQ(writer.WriteRecords(&records[300], 700), 1);
      for (std::size_t i = 1000; i < kRecords; ++i) EXPECT_EQ(writer.Write(&records[i]), 1);
      EXPECT_EQ(writer.Finish(), 1);
    } else {
      for (const Sample& record : records) EXPECT_EQ(WriteRecord(kSample, &record, out), 1);
    }
    EXPECT_TRUE(out.Write("TW", 2));
    EXPECT_EQ(out.Close(), 1);
    return testing::ReadFile(File("out.bin"));
  }
};

TEST_F(RecordRunTest, ReadersAgreeWithReadRecordWhereverTheFileEnds) {
  const Bytes full = SampleFile(kRecords);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 3 * kSampleSize + 1; ++n) lengths.push_back(n);
  for (std::size_t n = 481 * kSampleSize - 20; n <= 481 * kSampleSize + 20; ++n) {
    lengths.push_back(n);
  }
  for (std::size_t n = full.size() - 2 * kSampleSize; n <= full.size() + 5; ++n) {
    lengths.push_back(n);
  }
  Bytes longer = SampleFile(kRecords + 1);
  for (std::size_t length : lengths) {
    Bytes bytes(longer.begin(), longer.begin() + static_cast<std::ptrdiff_t>(length));
    for (bool whole : {true, false}) {
      SCOPED_TRACE("length " + std::to_string(length) +
                   (whole ? " in memory" : " read as it goes"));
      HostStream reference = Open(bytes, whole);
      Outcome expected = ByReadRecord(reference);
      for (Way way : {Way::kOneByOne, Way::kRuns}) {
        HostStream stream = Open(bytes, whole);
        Outcome outcome = ByReader(stream, way);
        EXPECT_EQ(outcome.results, expected.results) << NameOf(way);
        EXPECT_EQ(std::memcmp(outcome.records.data(), expected.records.data(),
                              outcome.records.size() * sizeof(Sample)),
                  0)
            << NameOf(way);
        EXPECT_EQ(outcome.position, expected.position) << NameOf(way);
      }
    }
  }
}

TEST_F(RecordRunTest, RecordsTakenAheadGoBackToTheStream) {
  Bytes file = SampleFile(10);
  file.push_back(0x34);
  file.push_back(0x12);
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "in memory" : "read as it goes");
    HostStream stream = Open(file, whole);
    {
      // The limit keeps the reader from the word after the records.
      SampleReader reader(stream, 10);
      Sample record{};
      for (int i = 0; i < 10; ++i) ASSERT_EQ(reader.Read(&record), 1);
      EXPECT_EQ(reader.Read(&record), 0);
    }
    uint16_t word = 0;
    EXPECT_EQ(ReadLE16Word(stream, word), 1);
    EXPECT_EQ(word, 0x1234);

    ASSERT_TRUE(stream.Seek(0));
    {
      SampleReader reader(stream, 10);
      Sample record{};
      ASSERT_EQ(reader.Read(&record), 1);
      ASSERT_EQ(reader.Read(&record), 1);
    }
    EXPECT_EQ(stream.Tell(), static_cast<int64_t>(2 * kSampleSize));
  }
}

TEST_F(RecordRunTest, WriterWritesWhatWriteRecordWrites) {
  Bytes expected = Written(Writer::kWriteRecord);
  ASSERT_EQ(expected.size(), 4 + kRecords * kSampleSize);
  EXPECT_EQ(Written(Writer::kFixed), expected);
}

TEST_F(RecordRunTest, FixedLayoutEncodesAndDecodesAsTheDescriptorDoes) {
  Bytes file = SampleFile(1);
  Sample byDescriptor{};
  Sample fixed{};
  ASSERT_EQ(DecodeRecord(kSample, &byDescriptor, file.data(), file.size()), 1);
  FixedLayout<kSampleFields>::Decode(&fixed, file.data());
  EXPECT_EQ(std::memcmp(&fixed, &byDescriptor, sizeof(Sample)), 0);
  EXPECT_EQ(fixed.wide, static_cast<uint32_t>(file[9] | (file[10] << 8)));

  fixed.wide = 0x12345678;  // only the low 16 bits go to disk
  unsigned char encoded[kSampleSize];
  unsigned char expected[kSampleSize];
  FixedLayout<kSampleFields>::Encode(&fixed, encoded);
  EncodeRecord(kSample, &fixed, expected);
  EXPECT_EQ(std::memcmp(encoded, expected, kSampleSize), 0);
  EXPECT_EQ(encoded[9], 0x78);
  EXPECT_EQ(encoded[10], 0x56);
}

// Members that follow each other as their fields do on disk, broken by
// padding (before wide and before h) and by a wide field: on a
// little-endian host a to e move as one block, f and g as another, h and i
// as a third.
struct Packed {
  uint16_t a;
  uint16_t b[3];
  uint32_t c;
  char d[4];
  uint16_t e;
  uint32_t wide;
  uint16_t f;
  char g[3];
  uint16_t h;
  int32_t i;
};
constexpr auto kPackedFields = ExpandFields<12>({
    {offsetof(Packed, a), FieldInt16},
    {offsetof(Packed, b), FieldInt16, 1, 3},
    {offsetof(Packed, c), FieldInt32},
    {offsetof(Packed, d), FieldBytes, 4},
    {offsetof(Packed, e), FieldInt16},
    {offsetof(Packed, wide), FieldInt16Wide},
    {offsetof(Packed, f), FieldInt16},
    {offsetof(Packed, g), FieldBytes, 3},
    {offsetof(Packed, h), FieldInt16},
    {offsetof(Packed, i), FieldInt32},
});
static_assert(FixedLayout<kPackedFields>::kSize == 31);
static_assert(FixedLayout<kPackedFields>::kMoveCount == (kNumbersAreTheirBytes ? 4 : 12));
static_assert(FixedLayout<kSampleFields>::kMoveCount == (kNumbersAreTheirBytes ? 5 : 6));

// Wide fields next to each other and at both ends, and a lone byte field.
struct Wides {
  uint32_t first;
  uint32_t second;
  char byte[1];
  uint32_t last;
};
constexpr auto kWidesFields = ExpandFields<4>({
    {offsetof(Wides, first), FieldInt16Wide},
    {offsetof(Wides, second), FieldInt16Wide},
    {offsetof(Wides, byte), FieldBytes, 1},
    {offsetof(Wides, last), FieldInt16Wide},
});
static_assert(FixedLayout<kWidesFields>::kMoveCount == 4);

// The fixed layout against the descriptor's field-by-field code: the same
// record from the same bytes (padding untouched by both), the same bytes
// from the same record (the high half of wide members not among them).
template <const auto& Fields, class Record>
void ExpectLayoutAgreesWithDescriptor(const char* name) {
  SCOPED_TRACE(name);
  using Layout = FixedLayout<Fields>;
  const RecordDescriptor descriptor = DescriptorOf(Fields);
  Bytes file(Layout::kSize);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<unsigned char>(i * 37 + 200);
  Record byDescriptor;
  Record fixed;
  std::memset(&byDescriptor, 0xA5, sizeof(Record));
  std::memset(&fixed, 0xA5, sizeof(Record));
  ASSERT_EQ(DecodeRecord(descriptor, &byDescriptor, file.data(), file.size()), 1);
  Layout::Decode(&fixed, file.data());
  EXPECT_EQ(std::memcmp(&fixed, &byDescriptor, sizeof(Record)), 0);

  Bytes encoded(Layout::kSize);
  Layout::Encode(&fixed, encoded.data());
  EXPECT_EQ(encoded, file);

  Record filled;
  unsigned char* raw = reinterpret_cast<unsigned char*>(&filled);
  for (std::size_t i = 0; i < sizeof(Record); ++i) raw[i] = static_cast<unsigned char>(i * 91 + 5);
  Bytes expected(Layout::kSize);
  EncodeRecord(descriptor, &filled, expected.data());
  Layout::Encode(&filled, encoded.data());
  EXPECT_EQ(encoded, expected);
}

TEST(FixedLayoutTest, LayoutsAgreeWithTheirDescriptorsWhereverFieldsMoveTogether) {
  ExpectLayoutAgreesWithDescriptor<kSampleFields, Sample>("sample");
  ExpectLayoutAgreesWithDescriptor<kPackedFields, Packed>("packed");
  ExpectLayoutAgreesWithDescriptor<kWidesFields, Wides>("wides");
}

bool FailWrites(IoOperation operation, const std::string&) {
  return operation == IoOperation::Write;
}

TEST_F(RecordRunTest, RefusedBufferFailsTheWriterAndTheFileStaysAsItWas) {
  testing::WriteFile(File("out.bin"), {1, 2, 3});
  Sample records[5]{};
  HostStream out = OpenOutputFile("out.bin", FilePlace::Game);
  SetIoFaultHook(FailWrites);
  SampleWriter writer(out);
  int put = 1;
  for (int i = 0; i < 10000 && put == 1; ++i) put = writer.Write(&records[0]);
  EXPECT_EQ(put, 0);  // a full buffer went to the stream and was refused
  EXPECT_EQ(writer.WriteRecords(records, 5), 0);
  EXPECT_EQ(writer.Finish(), 0);
  EXPECT_EQ(out.Close(), 0);
  SetIoFaultHook(nullptr);
  EXPECT_EQ(testing::ReadFile(File("out.bin")), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace quillmore
