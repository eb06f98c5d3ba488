// Runs over a byte stream: RunReader and RunWriter, and the layouts fixed
// when the program is built, must give exactly what ReadRecord and
// WriteRecord give, record by record, whatever the stream (the whole-file
// stream, one read as it goes, the streamed input) and wherever a file ends.
#include "gamedata/recordrun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "gamedata/codec.h"
#include "gamedata/fixedlayout.h"
#include "runtime/faultseam.h"
#include "runtime/openfiles.h"
#include "runtime/streamedinput.h"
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

using Layout = FixedLayout<kSampleFields>;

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
enum class Way { kOneByOne, kRuns, kRunsUntouched };

const char* NameOf(Way way) {
  switch (way) {
    case Way::kOneByOne:
      return "one by one";
    case Way::kRuns:
      return "runs";
    case Way::kRunsUntouched:
      return "runs leaving a cut record";
  }
  return "?";
}

template <class Source>
Outcome ByReader(Source& stream, Way way) {
  Outcome outcome = Blank();
  if (way != Way::kOneByOne) {
    // Two runs, so that one ends inside a buffer.
    CutRecord cut = way == Way::kRuns ? CutRecord::kFieldsStored : CutRecord::kUntouched;
    RunReader<Source> reader(stream, kRecords * kSampleSize);
    std::size_t first =
        reader.template ReadRecords<kSampleFields>(outcome.records.data(), 700, cut);
    std::size_t second =
        first < 700 ? 0
                    : reader.template ReadRecords<kSampleFields>(&outcome.records[700], 400, cut);
    outcome.results.assign(first + second, 1);
    if (first + second < kRecords) outcome.results.push_back(0);
  } else {
    RunReader<Source> reader(stream, kRecords * kSampleSize);
    for (std::size_t i = 0; i < kRecords; ++i) {
      outcome.results.push_back(reader.template Read<kSampleFields>(&outcome.records[i]));
      if (outcome.results.back() == 0) break;
    }
  }
  // The reader has ended: what it took ahead is back in the stream.
  outcome.position = stream.Tell();
  return outcome;
}

// The record a run leaving a cut record untouched does not store.
void Untouch(Outcome& outcome) {
  std::size_t whole = outcome.results.size() - (outcome.results.back() == 0 ? 1 : 0);
  if (whole < kRecords) std::memset(&outcome.records[whole], 0xA5, sizeof(Sample));
}

// The three kinds of stream a reader meets.
enum class Kind { kWhole, kAsItGoes, kStreamed };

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
      DecodeRecord(kSample, &records[i], std::span(file).subspan(i * kSampleSize, kSampleSize));
    }
    HostStream out = OpenOutputFile("out.bin", FilePlace::Game);
    EXPECT_TRUE(out.Write("LW", 2));
    if (how == Writer::kFixed) {
      RunWriter<HostStream> writer(out);
      for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(writer.Write<kSampleFields>(&records[i]), 1);
      EXPECT_EQ(writer.WriteRecords<kSampleFields>(&records[300], 700), 1);
      for (std::size_t i = 1000; i < 1050; ++i)
        EXPECT_EQ(writer.WriteRecord(kSample, &records[i]), 1);
      for (std::size_t i = 1050; i < kRecords; ++i) {
        EXPECT_EQ(writer.Write<kSampleFields>(&records[i]), 1);
      }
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
    for (Kind kind : {Kind::kWhole, Kind::kAsItGoes, Kind::kStreamed}) {
      SCOPED_TRACE("length " + std::to_string(length) +
                   (kind == Kind::kWhole      ? " in memory"
                    : kind == Kind::kAsItGoes ? " read as it goes"
                                              : " streamed"));
      HostStream reference = Open(bytes, kind == Kind::kWhole);
      Outcome expected = ByReadRecord(reference);
      for (Way way : {Way::kOneByOne, Way::kRuns, Way::kRunsUntouched}) {
        Outcome outcome;
        if (kind == Kind::kStreamed) {
          StreamedInput stream = StreamedInput::OpenPath(File("records.bin"));
          outcome = ByReader(stream, way);
        } else {
          HostStream stream = Open(bytes, kind == Kind::kWhole);
          outcome = ByReader(stream, way);
        }
        Outcome wanted = expected;
        if (way == Way::kRunsUntouched) Untouch(wanted);
        EXPECT_EQ(outcome.results, wanted.results) << NameOf(way);
        EXPECT_EQ(std::memcmp(outcome.records.data(), wanted.records.data(),
                              outcome.records.size() * sizeof(Sample)),
                  0)
            << NameOf(way);
        EXPECT_EQ(outcome.position, wanted.position) << NameOf(way);
      }
    }
  }
}

// Whatever a reader took ahead, the next read of the stream after it gets.
template <class Source>
void ExpectTakenAheadGoesBack(Source& stream) {
  {
    // The limit keeps the reader from the word after the records.
    RunReader<Source> reader(stream, 10 * kSampleSize);
    Sample record{};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(reader.template Read<kSampleFields>(&record), 1);
    EXPECT_EQ(reader.template Read<kSampleFields>(&record), 0);
  }
  uint16_t word = 0;
  EXPECT_EQ(ReadLE16Word(stream, word), 1);
  EXPECT_EQ(word, 0x1234);

  ASSERT_TRUE(stream.Seek(0));
  {
    RunReader<Source> reader(stream, 12 * kSampleSize);
    Sample record{};
    ASSERT_EQ(reader.template Read<kSampleFields>(&record), 1);
    ASSERT_EQ(reader.template Read<kSampleFields>(&record), 1);
  }
  EXPECT_EQ(stream.Tell(), static_cast<int64_t>(2 * kSampleSize));
}

TEST_F(RecordRunTest, RecordsTakenAheadGoBackToTheStream) {
  Bytes file = SampleFile(10);
  file.push_back(0x34);
  file.push_back(0x12);
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "in memory" : "read as it goes");
    HostStream stream = Open(file, whole);
    ExpectTakenAheadGoesBack(stream);
  }
  SCOPED_TRACE("streamed");
  StreamedInput input = StreamedInput::OpenPath(File("records.bin"));
  ExpectTakenAheadGoesBack(input);
}

// A file of a word, 16- and 32-bit arrays, records and a last word: one
// writer writes it, and one reader over any kind of stream reads it back,
// wherever the file is cut (values and words cut short count as their
// arrived bytes say).
TEST_F(RecordRunTest, WordsArraysAndRecordsShareOneRun) {
  const uint16_t shorts[3] = {0x0102, 0xFFFE, 7};
  const int32_t longs[2] = {-2, 0x01020304};
  Bytes records = SampleFile(600);  // more than a buffer
  std::vector<Sample> decoded(600);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    DecodeRecord(kSample, &decoded[i], std::span(records).subspan(i * kSampleSize, kSampleSize));
  }
  HostStream out = OpenOutputFile("mixed.bin", FilePlace::Game);
  {
    RunWriter<HostStream> writer(out);
    ASSERT_EQ(writer.WriteLE16(0xBEEF), 1);
    ASSERT_EQ(writer.WriteLE16Array(shorts, 3), 1);
    ASSERT_EQ(writer.WriteLE32Array(longs, 2), 1);
    ASSERT_EQ(writer.WriteRecords<kSampleFields>(decoded.data(), decoded.size()), 1);
    ASSERT_EQ(writer.WriteBytes("xyz", 3), 1);
    ASSERT_EQ(writer.Finish(), 1);
  }
  ASSERT_EQ(out.Close(), 1);
  Bytes expected = {0xEF, 0xBE, 0x02, 0x01, 0xFE, 0xFF, 0x07, 0x00,
                    0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01};
  expected.insert(expected.end(), records.begin(), records.end());
  expected.insert(expected.end(), {'x', 'y', 'z'});
  const Bytes file = testing::ReadFile(File("mixed.bin"));
  ASSERT_EQ(file, expected);

  for (std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{14}, std::size_t{16},
        std::size_t{16 + 481 * kSampleSize + 3}, file.size() - 4, file.size() - 2, file.size()}) {
    testing::WriteFile(File("cut.bin"), Bytes(file.begin(), file.begin() + length));
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (streamed ? " streamed" : " in memory"));
      uint16_t word = 1;
      uint16_t readShorts[3] = {};
      int32_t readLongs[2] = {};
      std::vector<Sample> readRecords(600);
      uint16_t last = 1;
      std::size_t results[4];
      int wordResult = 0;
      int lastResult = 0;
      auto read = [&](auto& source) {
        RunReader<std::remove_reference_t<decltype(source)>> run(source, file.size() - 2);
        wordResult = run.ReadLE16(word);
        results[0] = run.ReadLE16Array(readShorts, 3);
        results[1] = run.ReadLE32Array(readLongs, 2);
        results[2] = run.template ReadRecords<kSampleFields>(readRecords.data(), 600);
        lastResult = run.ReadLE16(last);  // the limit leaves one byte of the three
      };
      if (streamed) {
        StreamedInput input = StreamedInput::OpenPath(File("cut.bin"));
        read(input);
        results[3] = static_cast<std::size_t>(input.Tell());
      } else {
        HostStream input = HostStream::OpenForReading(File("cut.bin"));
        read(input);
        results[3] = static_cast<std::size_t>(input.Tell());
      }
      EXPECT_EQ(wordResult, length >= 2 ? 1 : 0);
      EXPECT_EQ(word, length >= 2 ? 0xBEEF : length == 1 ? 0xEF : 0);
      EXPECT_EQ(results[0], length < 2 ? 0 : std::min<std::size_t>(3, (length - 2) / 2));
      if (results[0] == 3) {
        EXPECT_EQ(std::memcmp(readShorts, shorts, sizeof shorts), 0);
      }
      EXPECT_EQ(results[1], length < 8 ? 0 : std::min<std::size_t>(2, (length - 8) / 4));
      if (results[1] == 2) {
        EXPECT_EQ(std::memcmp(readLongs, longs, sizeof longs), 0);
      }
      std::size_t whole = length < 16 ? 0 : std::min<std::size_t>(600, (length - 16) / kSampleSize);
      EXPECT_EQ(results[2], whole);
      for (std::size_t i = 0; i < whole; ++i) {
        ASSERT_EQ(std::memcmp(&readRecords[i], &decoded[i], sizeof(Sample)), 0) << i;
      }
      EXPECT_EQ(lastResult, 0);
      EXPECT_EQ(last, length >= file.size() - 2 ? 'x' : 0);
      // Everything up to the limit or the end was taken.
      EXPECT_EQ(results[3], std::min(length, file.size() - 2));
    }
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
  ASSERT_EQ(DecodeRecord(kSample, &byDescriptor, file), 1);
  Layout::Decode(&fixed, std::span(file).first<kSampleSize>());
  EXPECT_EQ(std::memcmp(&fixed, &byDescriptor, sizeof(Sample)), 0);
  EXPECT_EQ(fixed.wide, static_cast<uint32_t>(file[9] | (file[10] << 8)));

  fixed.wide = 0x12345678;  // only the low 16 bits go to disk
  unsigned char encoded[kSampleSize];
  unsigned char expected[kSampleSize];
  Layout::Encode(&fixed, encoded);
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
  ASSERT_EQ(DecodeRecord(descriptor, &byDescriptor, file), 1);
  Layout::Decode(&fixed, std::span(file).template first<Layout::kSize>());
  EXPECT_EQ(std::memcmp(&fixed, &byDescriptor, sizeof(Record)), 0);

  Bytes encoded(Layout::kSize);
  Layout::Encode(&fixed, std::span(encoded).template first<Layout::kSize>());
  EXPECT_EQ(encoded, file);

  Record filled;
  unsigned char* raw = reinterpret_cast<unsigned char*>(&filled);
  for (std::size_t i = 0; i < sizeof(Record); ++i) raw[i] = static_cast<unsigned char>(i * 91 + 5);
  Bytes expected(Layout::kSize);
  EncodeRecord(descriptor, &filled, expected);
  Layout::Encode(&filled, std::span(encoded).template first<Layout::kSize>());
  EXPECT_EQ(encoded, expected);
}

// A record is blank exactly when it holds its number and then zeros, checked
// against a plain byte-by-byte look at every size and every byte position.
TEST(BlankRecordTest, BlankExactlyWhenNumberThenZeros) {
  for (std::size_t size : {std::size_t{2}, std::size_t{3}, std::size_t{9}, std::size_t{10},
                           std::size_t{11}, std::size_t{17}, std::size_t{107}, std::size_t{156}}) {
    SCOPED_TRACE(size);
    Bytes record(size + 1, 0);  // one byte beyond the record, never looked at
    PutLE16(record.data(), 0x1234);
    record[size] = 0xFF;
    EXPECT_TRUE(IsBlankRecord(record.data(), size, 0x1234));
    EXPECT_FALSE(IsBlankRecord(record.data(), size, 0x1235));
    EXPECT_FALSE(IsBlankRecord(record.data(), size, 0x3412));
    for (std::size_t at = 2; at < size; ++at) {
      for (unsigned char value : {0x01, 0x80}) {
        record[at] = value;
        EXPECT_FALSE(IsBlankRecord(record.data(), size, 0x1234)) << at;
        record[at] = 0;
      }
    }
  }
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
  RunWriter<HostStream> writer(out);
  int put = 1;
  for (int i = 0; i < 10000 && put == 1; ++i) put = writer.Write<kSampleFields>(&records[0]);
  EXPECT_EQ(put, 0);  // a full buffer went to the stream and was refused
  EXPECT_EQ(writer.WriteRecords<kSampleFields>(records, 5), 0);
  EXPECT_EQ(writer.WriteLE16(1), 0);
  EXPECT_EQ(writer.WriteBytes("abc", 3), 0);
  EXPECT_EQ(writer.Finish(), 0);
  EXPECT_EQ(out.Close(), 0);
  SetIoFaultHook(nullptr);
  EXPECT_EQ(testing::ReadFile(File("out.bin")), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace quillmore
