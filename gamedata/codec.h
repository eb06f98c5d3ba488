// Little-endian record codec: the single piece of code that moves data
// between the host's on-disk records and the in-memory records.
//
// Numbers on disk are little-endian with no padding; each value is assembled
// and split byte by byte (on a little-endian host, where that is a copy of
// its bytes, copied), so the on-disk form does not depend on the host's byte
// order or alignment. Each on-disk record type is described once by a
// constant table of field descriptors kept beside the module that owns the
// record. Every way of reading or writing a record (ReadRecord, WriteRecord,
// DecodeRecord, EncodeRecord and the fixed-layout readers and writers) moves
// each field through the one encoding of its kind below (the fixed-layout
// code moves neighbouring fields whose encoding is a copy as one block of
// bytes), so they all give the same bytes. None of these operations prints
// anything: callers report failures.
#ifndef QUILLMORE_GAMEDATA_CODEC_H_
#define QUILLMORE_GAMEDATA_CODEC_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "runtime/diagnostics.h"
#include "runtime/files.h"

namespace quillmore {

enum FieldKind : uint32_t {
  FieldBytes = 0,      // length bytes, copied as they are
  FieldInt16 = 1,      // 2 bytes into a 16-bit member
  FieldInt32 = 2,      // 4 bytes into a 32-bit member
  FieldInt16Wide = 3,  // 2 bytes into a 32-bit member, zero-extended
};

struct FieldDescriptor {
  std::size_t member;  // offset of the member in the in-memory record
  uint16_t length;     // bytes of a FieldBytes field; 1 for numbers
  uint32_t kind;
};

struct RecordDescriptor {
  const FieldDescriptor* fields;
  uint16_t count;
};

// Bytes of one field on disk. An unknown kind is a broken precondition (and
// does not compile in a constant expression).
constexpr std::size_t FieldWidth(const FieldDescriptor& field) {
  switch (field.kind) {
    case FieldBytes:
      return field.length;
    case FieldInt16:
    case FieldInt16Wide:
      return 2;
    case FieldInt32:
      return 4;
  }
  AssertionFailed(__FILE__, __LINE__);
}

// On-disk size of one record of count fields; 0 for no descriptor or a
// count of 0.
constexpr uint16_t RecordDiskSize(const FieldDescriptor* descriptor, uint16_t count) {
  // A table given in a constant expression is never missing (and with the
  // sanitizers the compiler cannot compare its address there).
  if (!std::is_constant_evaluated() && descriptor == nullptr) return 0;
  std::size_t size = 0;
  for (uint16_t i = 0; i < count; ++i) size += FieldWidth(descriptor[i]);
  return static_cast<uint16_t>(size);
}
constexpr uint16_t RecordDiskSize(const RecordDescriptor& descriptor) {
  return RecordDiskSize(descriptor.fields, descriptor.count);
}

// One row of a descriptor written compactly: `repeat` consecutive fields of
// one kind whose members follow each other (an array member).
struct FieldRun {
  std::size_t member;
  uint32_t kind;
  uint16_t length = 1;
  uint16_t repeat = 1;
};

// Bytes of one field's member in memory.
constexpr std::size_t MemberWidth(uint32_t kind, uint16_t length) {
  return kind == FieldBytes ? length : kind == FieldInt16 ? 2 : 4;
}

// Expands runs into exactly N field descriptors (a wrong N does not compile
// when used in a constant expression).
template <std::size_t N>
constexpr std::array<FieldDescriptor, N> ExpandFields(std::initializer_list<FieldRun> runs) {
  std::array<FieldDescriptor, N> fields{};
  std::size_t next = 0;
  for (const FieldRun& run : runs) {
    std::size_t stride = MemberWidth(run.kind, run.length);
    for (uint16_t i = 0; i < run.repeat; ++i) {
      if (next >= N) throw "too many fields for the descriptor";
      fields[next++] =
          FieldDescriptor{run.member + i * stride,
                          static_cast<uint16_t>(run.kind == FieldBytes ? run.length : 1), run.kind};
    }
  }
  if (next != N) throw "too few fields for the descriptor";
  return fields;
}

template <std::size_t N>
constexpr RecordDescriptor DescriptorOf(const std::array<FieldDescriptor, N>& fields) {
  return RecordDescriptor{fields.data(), static_cast<uint16_t>(N)};
}

// On a little-endian host the disk bytes of a 16- or 32-bit number are the
// bytes of its value, so splitting the value into them is a copy; fixed
// layouts (below) then move fields that follow each other in memory as they
// do on disk (no padding between the members) as one block of bytes.
inline constexpr bool kNumbersAreTheirBytes = std::endian::native == std::endian::little;

constexpr uint16_t GetLE16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
constexpr uint32_t GetLE32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
constexpr void PutLE16(unsigned char* bytes, uint16_t value) {
  if (!std::is_constant_evaluated() && kNumbersAreTheirBytes) {
    std::memcpy(bytes, &value, sizeof value);
    return;
  }
  bytes[0] = static_cast<unsigned char>(value & 0xFF);
  bytes[1] = static_cast<unsigned char>(value >> 8);
}
constexpr void PutLE32(unsigned char* bytes, uint32_t value) {
  if (!std::is_constant_evaluated() && kNumbersAreTheirBytes) {
    std::memcpy(bytes, &value, sizeof value);
    return;
  }
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// The one encoding of each field kind: the disk bytes at in (out) and the
// member at member; length is consulted for FieldBytes only.
template <uint32_t Kind>
inline void DecodeFieldOfKind(unsigned char* member, const unsigned char* in, std::size_t length) {
  if constexpr (Kind == FieldBytes) {
    std::memcpy(member, in, length);
  } else if constexpr (Kind == FieldInt16) {
    uint16_t value = GetLE16(in);
    std::memcpy(member, &value, sizeof value);
  } else if constexpr (Kind == FieldInt32) {
    uint32_t value = GetLE32(in);
    std::memcpy(member, &value, sizeof value);
  } else {
    static_assert(Kind == FieldInt16Wide, "unknown field kind");
    uint32_t value = GetLE16(in);
    std::memcpy(member, &value, sizeof value);
  }
}

template <uint32_t Kind>
inline void EncodeFieldOfKind(const unsigned char* member, unsigned char* out, std::size_t length) {
  if constexpr (Kind == FieldBytes) {
    std::memcpy(out, member, length);
  } else if constexpr (Kind == FieldInt16) {
    uint16_t value;
    std::memcpy(&value, member, sizeof value);
    PutLE16(out, value);
  } else if constexpr (Kind == FieldInt32) {
    uint32_t value;
    std::memcpy(&value, member, sizeof value);
    PutLE32(out, value);
  } else {
    static_assert(Kind == FieldInt16Wide, "unknown field kind");
    // Only the low 16 bits go to disk, without a check.
    uint32_t value;
    std::memcpy(&value, member, sizeof value);
    PutLE16(out, static_cast<uint16_t>(value));
  }
}

// Reads count fields into record; 1 when every field was read completely,
// 0 at the first short field (earlier fields keep their values, a byte field
// cut short keeps the bytes that arrived, later fields are not touched).
int ReadRecord(const FieldDescriptor* descriptor, uint16_t count, void* record, HostStream& stream);
int ReadRecord(const RecordDescriptor& descriptor, void* record, HostStream& stream);
// Writes count fields of record; 1 when all bytes were written.
int WriteRecord(const FieldDescriptor* descriptor, uint16_t count, const void* record,
                HostStream& stream);
int WriteRecord(const RecordDescriptor& descriptor, const void* record, HostStream& stream);

// Decodes a record from memory (size bytes at bytes); 1 when it fitted.
int DecodeRecord(const RecordDescriptor& descriptor, void* record, const unsigned char* bytes,
                 std::size_t size);
// Encodes a record into out, which holds RecordDiskSize(descriptor) bytes.
void EncodeRecord(const RecordDescriptor& descriptor, const void* record, unsigned char* out);

// One step of a fixed layout's code: length bytes on disk at offset disk
// (for numbers, the width of the field) and the member at member, moved by
// the encoding of kind.
struct LayoutMove {
  std::size_t member;
  std::size_t disk;
  std::size_t length;
  uint32_t kind;
};

// The moves of count fields, written to moves (when given): one per field,
// or per block of such fields. Their number.
constexpr std::size_t PlanMoves(const FieldDescriptor* fields, std::size_t count,
                                LayoutMove* moves) {
  std::size_t planned = 0;
  LayoutMove last{};
  std::size_t disk = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const FieldDescriptor& field = fields[i];
    std::size_t width = FieldWidth(field);
    bool asBytes =
        field.kind == FieldBytes ||
        (kNumbersAreTheirBytes && (field.kind == FieldInt16 || field.kind == FieldInt32));
    if (asBytes && planned > 0 && last.kind == FieldBytes &&
        last.member + last.length == field.member) {
      last.length += width;
    } else {
      last = asBytes ? LayoutMove{field.member, disk, width, FieldBytes}
                     : LayoutMove{field.member, disk, width, field.kind};
      ++planned;
    }
    if (moves != nullptr) moves[planned - 1] = last;
    disk += width;
  }
  return planned;
}

// A layout known when the program is built (a constant array of field
// descriptors, such as ExpandFields gives): its records are decoded and
// encoded by code the compiler writes out move by move (see LayoutMove), so
// they give the bytes the fields' own encodings give.
template <const auto& Fields>
struct FixedLayout {
  static constexpr uint16_t kCount = static_cast<uint16_t>(Fields.size());
  static constexpr std::size_t kSize = RecordDiskSize(Fields.data(), kCount);
  // The end of the last member in memory: the record type must be this large.
  static constexpr std::size_t kMemberEnd = [] {
    std::size_t end = 0;
    for (const FieldDescriptor& field : Fields) {
      std::size_t fieldEnd = field.member + MemberWidth(field.kind, field.length);
      if (fieldEnd > end) end = fieldEnd;
    }
    return end;
  }();
  static constexpr std::size_t kMoveCount = PlanMoves(Fields.data(), kCount, nullptr);
  static constexpr std::array<LayoutMove, kMoveCount> kMoves = [] {
    std::array<LayoutMove, kMoveCount> moves{};
    PlanMoves(Fields.data(), kCount, moves.data());
    return moves;
  }();

  // REQUIRES: bytes holds kSize bytes.
  static void Decode(void* record, const unsigned char* bytes) {
    DecodeMoves(static_cast<unsigned char*>(record), bytes, std::make_index_sequence<kMoveCount>());
  }
  // REQUIRES: out has room for kSize bytes.
  static void Encode(const void* record, unsigned char* out) {
    EncodeMoves(static_cast<const unsigned char*>(record), out,
                std::make_index_sequence<kMoveCount>());
  }

 private:
  template <std::size_t... I>
  static void DecodeMoves(unsigned char* record, const unsigned char* bytes,
                          std::index_sequence<I...>) {
    (DecodeFieldOfKind<kMoves[I].kind>(record + kMoves[I].member, bytes + kMoves[I].disk,
                                       kMoves[I].length),
     ...);
  }
  template <std::size_t... I>
  static void EncodeMoves(const unsigned char* record, unsigned char* bytes,
                          std::index_sequence<I...>) {
    (EncodeFieldOfKind<kMoves[I].kind>(record + kMoves[I].member, bytes + kMoves[I].disk,
                                       kMoves[I].length),
     ...);
  }
};

template <const auto& Fields>
class FixedRecordReader;
template <const auto& Fields>
class FixedRecordWriter;

namespace codec_internal {

// Bytes of whole records a fixed-layout reader or writer holds at a time
// where the stream does not hold the file itself.
inline constexpr std::size_t kRunBufferSize = 8192;

// The stream side of FixedRecordReader: whole records taken from the stream
// in one request (where the stream holds the whole file, in place; otherwise
// a buffer of whole records at a time), at most limit of them; those taken
// ahead and not used go back to the stream when it ends.
class RecordSource {
 private:
  template <const auto& Fields>
  friend class quillmore::FixedRecordReader;

  // REQUIRES: 0 < size <= kRunBufferSize.
  RecordSource(HostStream& stream, std::size_t size, std::size_t limit);
  ~RecordSource();
  RecordSource(const RecordSource&) = delete;
  RecordSource& operator=(const RecordSource&) = delete;

  // Up to n records of Fields, the first at records and each stride bytes
  // after the one before, as ReadRecord reads them one after the other: the
  // number read completely. Where the stream ends inside a record, the
  // fields that arrived of it are stored as ReadRecord stores them.
  template <const auto& Fields>
  std::size_t Read(unsigned char* records, std::size_t stride, std::size_t n) {
    using Layout = FixedLayout<Fields>;
    std::size_t done = 0;
    while (done < n) {
      // Records are taken whole: less than one is left of what was taken
      // only where the stream ended.
      std::size_t whole = (have_ - next_) / Layout::kSize;
      if (whole == 0 && next_ == have_ && limit_ > 0) {
        Refill();
        whole = (have_ - next_) / Layout::kSize;
      }
      if (whole == 0) {
        StoreRest(Fields.data(), Layout::kCount, records + done * stride);
        break;
      }
      whole = std::min(whole, n - done);
      const unsigned char* bytes = chunk_ + next_;
      // A record takes a few moves: the loop's own steps are shared by four.
#pragma GCC unroll 4
      for (std::size_t i = 0; i < whole; ++i) {
        Layout::Decode(records + (done + i) * stride, bytes + i * Layout::kSize);
      }
      next_ += whole * Layout::kSize;
      done += whole;
    }
    return done;
  }
  // The next record's size bytes where they are held, moving past them,
  // when it was taken whole already; nullptr otherwise (Read then takes
  // more from the stream or stores what arrived).
  const unsigned char* TakeNext(std::size_t size) {
    if (have_ - next_ < size) return nullptr;
    const unsigned char* bytes = chunk_ + next_;
    next_ += size;
    return bytes;
  }
  // Stores the fields that arrived of a record the stream ended inside, as
  // ReadRecord does, and takes those bytes; nothing when there are none.
  void StoreRest(const FieldDescriptor* fields, uint16_t count, unsigned char* record);
  // Takes the next records from the stream. REQUIRES: limit_ > 0.
  void Refill();

  HostStream& stream_;
  std::size_t limit_;                     // records not yet taken from the stream
  std::size_t size_;                      // disk bytes of one record
  const unsigned char* chunk_ = nullptr;  // the bytes taken: the stream's own or buffer_
  std::size_t have_ = 0;                  // how many
  std::size_t next_ = 0;                  // offset of the next record in them
  unsigned char buffer_[kRunBufferSize];
};

// The stream side of FixedRecordWriter: encoded records gather in a buffer
// that goes to the stream in one piece when it is full and at Finish.
class RecordSink {
 private:
  template <const auto& Fields>
  friend class quillmore::FixedRecordWriter;

  explicit RecordSink(HostStream& stream) : stream_(stream) {}
  RecordSink(const RecordSink&) = delete;
  RecordSink& operator=(const RecordSink&) = delete;

  // n records of Fields laid out as for RecordSource::Read; 0 once the
  // stream has refused a buffer.
  template <const auto& Fields>
  int Write(const unsigned char* records, std::size_t stride, std::size_t n) {
    using Layout = FixedLayout<Fields>;
    for (std::size_t done = 0; done < n;) {
      // A full buffer goes to the stream first.
      std::size_t room = (sizeof buffer_ - used_) / Layout::kSize;
      if (room == 0 || failed_) {
        if (Finish() == 0) return 0;
        room = sizeof buffer_ / Layout::kSize;
      }
      room = std::min(room, n - done);
      unsigned char* out = buffer_ + used_;
#pragma GCC unroll 4
      for (std::size_t i = 0; i < room; ++i) {
        Layout::Encode(records + (done + i) * stride, out + i * Layout::kSize);
      }
      used_ += room * Layout::kSize;
      done += room;
    }
    return 1;
  }
  // Room for one more record of size bytes, a full buffer handed to the
  // stream first; nullptr once the stream has refused a buffer.
  unsigned char* Next(std::size_t size) {
    if ((failed_ || sizeof buffer_ - used_ < size) && Finish() == 0) return nullptr;
    unsigned char* out = buffer_ + used_;
    used_ += size;
    return out;
  }
  // Hands what is buffered to the stream; 1 when every record was accepted.
  int Finish();

  HostStream& stream_;
  std::size_t used_ = 0;
  bool failed_ = false;
  unsigned char buffer_[kRunBufferSize];
};

}  // namespace codec_internal

// Reads records of the layout Fields one after the other from a stream,
// giving exactly what ReadRecord would, but taking them from the stream in
// one request and decoding them with the layout's unrolled code. It takes at
// most limit records; those taken ahead and not used go back to the stream
// when the reader ends, so what follows the records can be read after it.
template <const auto& Fields>
class FixedRecordReader {
 public:
  using Layout = FixedLayout<Fields>;
  static_assert(Layout::kSize > 0 && Layout::kSize <= codec_internal::kRunBufferSize,
                "a record must fit the reader's buffer");

  FixedRecordReader(HostStream& stream, std::size_t limit)
      : source_(stream, Layout::kSize, limit) {}

  // The next record, with ReadRecord's result: 0 when the stream ends inside
  // it (the fields that arrived are stored) or limit records were taken.
  template <class Record>
  int Read(Record* record) {
    static_assert(Layout::kMemberEnd <= sizeof(Record), "the record is smaller than its layout");
    if (const unsigned char* bytes = source_.TakeNext(Layout::kSize)) {
      Layout::Decode(record, bytes);
      return 1;
    }
    return ReadRecords(record, 1) == 1 ? 1 : 0;
  }
  // The next n records into records[0] to records[n - 1]: the number read
  // completely, the one after them as Read leaves it.
  template <class Record>
  std::size_t ReadRecords(Record* records, std::size_t n) {
    static_assert(Layout::kMemberEnd <= sizeof(Record), "the record is smaller than its layout");
    return source_.template Read<Fields>(reinterpret_cast<unsigned char*>(records), sizeof(Record),
                                         n);
  }

 private:
  codec_internal::RecordSource source_;
};

// Writes records of the layout Fields one after the other, into exactly the
// bytes WriteRecord would write, encoding them into a buffer that goes to
// the stream in one piece when it is full and at Finish. Records written
// after the last Finish do not reach the stream.
template <const auto& Fields>
class FixedRecordWriter {
 public:
  using Layout = FixedLayout<Fields>;
  static_assert(Layout::kSize > 0 && Layout::kSize <= codec_internal::kRunBufferSize,
                "a record must fit the writer's buffer");

  explicit FixedRecordWriter(HostStream& stream) : sink_(stream) {}

  // 0 once the stream has refused a buffer.
  template <class Record>
  int Write(const Record* record) {
    static_assert(Layout::kMemberEnd <= sizeof(Record), "the record is smaller than its layout");
    unsigned char* out = sink_.Next(Layout::kSize);
    if (out == nullptr) return 0;
    Layout::Encode(record, out);
    return 1;
  }
  // records[0] to records[n - 1]; 0 once the stream has refused a buffer.
  template <class Record>
  int WriteRecords(const Record* records, std::size_t n) {
    static_assert(Layout::kMemberEnd <= sizeof(Record), "the record is smaller than its layout");
    return sink_.template Write<Fields>(reinterpret_cast<const unsigned char*>(records),
                                        sizeof(Record), n);
  }
  // Hands what is buffered to the stream; 1 when every record was accepted.
  int Finish() { return sink_.Finish(); }

 private:
  codec_internal::RecordSink sink_;
};

// Reads n 16-bit values, low byte first; 0 at the first short value.
int ReadLE16Array(uint16_t* values, uint16_t n, HostStream& stream);
// Reads one 16-bit word, low byte first; the bytes that do not arrive count
// as 0. 1 when both arrived.
int ReadLE16Word(HostStream& stream, uint16_t& word);
// Writes one 16-bit word, low byte first; 1 when the stream took it.
int WriteLE16Word(HostStream& stream, uint16_t word);
// Writes n 16-bit values, low byte first; 0 when the stream refuses a byte.
int WriteLE16Array(const uint16_t* values, uint16_t n, HostStream& stream);
// Convert in place between little-endian file order and host order (their
// own inverse; nothing changes on a little-endian host).
void ConvertLE16Array(uint16_t* values, std::size_t n);
void ConvertLE32Array(uint32_t* values, std::size_t n);

// The tail of every writer of a file of records: the records the writer
// still holds go to the stream, then (only after a complete write) what
// follows them, then the stream is closed, which replaces the file only
// when every byte and the close succeeded. A failure of the records and one
// of what follows are each reported by report(); a failed close only when
// nothing failed before it. result, or 0 after a failure.
template <const auto& Fields, class Report, class After>
int FinishRecordFile(FixedRecordWriter<Fields>& writer, HostStream& stream, int result,
                     Report report, After writeAfter) {
  if (!writer.Finish()) {
    report();
    result = 0;
  }
  if (result && !writeAfter()) {
    report();
    result = 0;
  }
  if (!stream.Close() && result) {
    report();
    result = 0;
  }
  return result;
}
// The same with nothing after the records.
template <const auto& Fields, class Report>
int FinishRecordFile(FixedRecordWriter<Fields>& writer, HostStream& stream, int result,
                     Report report) {
  return FinishRecordFile(writer, stream, result, report, [] { return true; });
}

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_CODEC_H_
