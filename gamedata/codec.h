// Little-endian record codec: the single piece of code that moves data
// between the host's on-disk records and the in-memory records.
//
// Numbers on disk are little-endian with no padding; each value is assembled
// and split byte by byte, so the on-disk form does not depend on the host's
// byte order or alignment. Each on-disk record type is described once by a
// constant RecordDescriptor kept beside the module that owns the record.
// None of these operations prints anything: callers report failures.
#ifndef QUILLMORE_GAMEDATA_CODEC_H_
#define QUILLMORE_GAMEDATA_CODEC_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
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

// One row of a descriptor written compactly: `repeat` consecutive fields of
// one kind whose members follow each other (an array member).
struct FieldRun {
  std::size_t member;
  uint32_t kind;
  uint16_t length = 1;
  uint16_t repeat = 1;
};

// Expands runs into exactly N field descriptors (a wrong N does not compile
// when used in a constant expression).
template <std::size_t N>
constexpr std::array<FieldDescriptor, N> ExpandFields(std::initializer_list<FieldRun> runs) {
  std::array<FieldDescriptor, N> fields{};
  std::size_t next = 0;
  for (const FieldRun& run : runs) {
    std::size_t stride = run.kind == FieldBytes ? run.length : run.kind == FieldInt16 ? 2 : 4;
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

// Reads count fields into record; 1 when every field was read completely,
// 0 at the first short field (earlier fields keep their values).
int ReadRecord(const FieldDescriptor* descriptor, uint16_t count, void* record, HostStream& stream);
int ReadRecord(const RecordDescriptor& descriptor, void* record, HostStream& stream);
// Writes count fields of record; 1 when all bytes were written.
int WriteRecord(const FieldDescriptor* descriptor, uint16_t count, const void* record,
                HostStream& stream);
int WriteRecord(const RecordDescriptor& descriptor, const void* record, HostStream& stream);
// On-disk size of one record; 0 for no descriptor or a count of 0.
uint16_t RecordDiskSize(const FieldDescriptor* descriptor, uint16_t count);
uint16_t RecordDiskSize(const RecordDescriptor& descriptor);

// Decodes a record from memory (size bytes at bytes); 1 when it fitted.
int DecodeRecord(const RecordDescriptor& descriptor, void* record, const unsigned char* bytes,
                 std::size_t size);
// Encodes a record into out, which holds RecordDiskSize(descriptor) bytes.
void EncodeRecord(const RecordDescriptor& descriptor, const void* record, unsigned char* out);

// Reads records of one layout one after the other, as ReadRecord would, but
// takes them from the stream in one request (where the stream holds the
// whole file, in place; otherwise a buffer of whole records at a time) and
// decodes them from memory. It takes at most limit records; those taken
// ahead and not used go back to the stream when the reader ends, so what
// follows the records can be read after it. ReadFixedRecords (below)
// decodes them fastest.
class RecordReader {
 public:
  RecordReader(const RecordDescriptor& descriptor, HostStream& stream, std::size_t limit);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next record, with ReadRecord's result: 0 when the stream ends inside
  // it (the fields that arrived are stored) or limit records were taken.
  int Next(void* record);
  // The next whole records where they are held, at most n of them: their
  // count, the first at bytes. 0 when the next record is not whole there
  // (Next then tells what arrived of it) or none is left.
  std::size_t TakeRecords(std::size_t n, const unsigned char*& bytes);
  const RecordDescriptor& Descriptor() const { return descriptor_; }

 private:
  // Takes the next records from the stream. REQUIRES: limit_ > 0.
  void Refill();

  const RecordDescriptor& descriptor_;
  HostStream& stream_;
  std::size_t limit_;                     // records not yet read from the stream
  std::size_t size_;                      // disk bytes of one record
  const unsigned char* chunk_ = nullptr;  // the bytes taken: the stream's own or buffer_
  std::size_t have_ = 0;                  // how many
  std::size_t next_ = 0;                  // offset of the next record in them
  unsigned char buffer_[8192];
};

// Writes records of one layout one after the other, as WriteRecord would,
// encoding them into a buffer that goes to the stream in one piece when it
// is full and at Finish. Records put after the last Finish are not written.
class RecordWriter {
 public:
  RecordWriter(const RecordDescriptor& descriptor, HostStream& stream);
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // 0 once the stream has refused a buffer.
  int Put(const void* record);
  // Room for up to n whole records in the buffer, handing what it holds to
  // the stream first when it has none: their count, the first at out; 0
  // once the stream has refused a buffer. CommitRecords(count) keeps them.
  std::size_t ReserveRecords(std::size_t n, unsigned char*& out);
  void CommitRecords(std::size_t n) { used_ += n * size_; }
  const RecordDescriptor& Descriptor() const { return descriptor_; }
  // Hands what is buffered to the stream; 1 when every record was accepted.
  int Finish();

 private:
  const RecordDescriptor& descriptor_;
  HostStream& stream_;
  std::size_t size_;
  std::size_t used_ = 0;
  bool failed_ = false;
  unsigned char buffer_[8192];
};

// A layout known when the program is built (a constant array of field
// descriptors, such as ExpandFields gives): its records are decoded and
// encoded by code the compiler writes out field by field, into the same
// bytes as ReadRecord and WriteRecord.
namespace fixed_layout {

constexpr std::size_t FieldWidth(const FieldDescriptor& field) {
  return field.kind == FieldBytes ? field.length : field.kind == FieldInt32 ? 4 : 2;
}

template <const auto& Fields>
constexpr std::size_t Offset(std::size_t index) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < index; ++i) offset += FieldWidth(Fields[i]);
  return offset;
}

template <const auto& Fields, std::size_t I>
inline void DecodeField(unsigned char* record, const unsigned char* bytes) {
  constexpr FieldDescriptor field = Fields[I];
  unsigned char* member = record + field.member;
  // Computed by the compiler: instrumented builds would walk the fields each time.
  constexpr std::size_t offset = Offset<Fields>(I);
  const unsigned char* in = bytes + offset;
  if constexpr (field.kind == FieldBytes) {
    std::memcpy(member, in, field.length);
  } else if constexpr (field.kind == FieldInt16) {
    uint16_t value = static_cast<uint16_t>(in[0] | (in[1] << 8));
    std::memcpy(member, &value, sizeof value);
  } else if constexpr (field.kind == FieldInt32) {
    uint32_t value = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                     (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
    std::memcpy(member, &value, sizeof value);
  } else {
    static_assert(field.kind == FieldInt16Wide, "unknown field kind");
    uint32_t value = static_cast<uint32_t>(in[0] | (in[1] << 8));
    std::memcpy(member, &value, sizeof value);
  }
}

template <const auto& Fields, std::size_t I>
inline void EncodeField(const unsigned char* record, unsigned char* bytes) {
  constexpr FieldDescriptor field = Fields[I];
  const unsigned char* member = record + field.member;
  constexpr std::size_t offset = Offset<Fields>(I);
  unsigned char* out = bytes + offset;
  if constexpr (field.kind == FieldBytes) {
    std::memcpy(out, member, field.length);
  } else if constexpr (field.kind == FieldInt16) {
    uint16_t value;
    std::memcpy(&value, member, sizeof value);
    out[0] = static_cast<unsigned char>(value & 0xFF);
    out[1] = static_cast<unsigned char>(value >> 8);
  } else {
    static_assert(field.kind == FieldInt32 || field.kind == FieldInt16Wide, "unknown field kind");
    uint32_t value;
    std::memcpy(&value, member, sizeof value);
    out[0] = static_cast<unsigned char>(value & 0xFF);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    if constexpr (field.kind == FieldInt32) {
      out[2] = static_cast<unsigned char>((value >> 16) & 0xFF);
      out[3] = static_cast<unsigned char>(value >> 24);
    }
  }
}

template <const auto& Fields, std::size_t... I>
inline void Decode(unsigned char* record, const unsigned char* bytes, std::index_sequence<I...>) {
  (DecodeField<Fields, I>(record, bytes), ...);
}

template <const auto& Fields, std::size_t... I>
inline void Encode(const unsigned char* record, unsigned char* bytes, std::index_sequence<I...>) {
  (EncodeField<Fields, I>(record, bytes), ...);
}

}  // namespace fixed_layout

template <const auto& Fields>
struct FixedLayout {
  static constexpr std::size_t kSize = fixed_layout::Offset<Fields>(Fields.size());
  // REQUIRES: bytes holds kSize bytes.
  static void Decode(void* record, const unsigned char* bytes) {
    fixed_layout::Decode<Fields>(static_cast<unsigned char*>(record), bytes,
                                 std::make_index_sequence<Fields.size()>());
  }
  // REQUIRES: out has room for kSize bytes.
  static void Encode(const void* record, unsigned char* out) {
    fixed_layout::Encode<Fields>(static_cast<const unsigned char*>(record), out,
                                 std::make_index_sequence<Fields.size()>());
  }
};

// Up to n records of the reader's layout, the first at records and each
// stride bytes after the one before, as Next reads them; the number read
// completely. REQUIRES: the reader's descriptor was made from Fields.
template <const auto& Fields>
std::size_t ReadFixedRecords(RecordReader& reader, void* records, std::size_t stride,
                             std::size_t n) {
  using Layout = FixedLayout<Fields>;
  Require(reader.Descriptor().fields == Fields.data() &&
          reader.Descriptor().count == Fields.size());
  unsigned char* target = static_cast<unsigned char*>(records);
  std::size_t done = 0;
  while (done < n) {
    const unsigned char* bytes = nullptr;
    std::size_t whole = reader.TakeRecords(n - done, bytes);
    if (whole == 0) {
      if (!reader.Next(target + done * stride)) break;
      ++done;
      continue;
    }
    for (std::size_t i = 0; i < whole; ++i) {
      Layout::Decode(target + (done + i) * stride, bytes + i * Layout::kSize);
    }
    done += whole;
  }
  return done;
}

// One record, with ReadRecord's result.
template <const auto& Fields>
int ReadFixedRecord(RecordReader& reader, void* record) {
  return ReadFixedRecords<Fields>(reader, record, 0, 1) == 1 ? 1 : 0;
}

// n records laid out as for ReadFixedRecords; 0 once the stream has refused
// a buffer. REQUIRES: the writer's descriptor was made from Fields.
template <const auto& Fields>
int WriteFixedRecords(RecordWriter& writer, const void* records, std::size_t stride,
                      std::size_t n) {
  using Layout = FixedLayout<Fields>;
  Require(writer.Descriptor().fields == Fields.data() &&
          writer.Descriptor().count == Fields.size());
  const unsigned char* source = static_cast<const unsigned char*>(records);
  for (std::size_t done = 0; done < n;) {
    unsigned char* out = nullptr;
    std::size_t room = writer.ReserveRecords(n - done, out);
    if (room == 0) return 0;
    for (std::size_t i = 0; i < room; ++i) {
      Layout::Encode(source + (done + i) * stride, out + i * Layout::kSize);
    }
    writer.CommitRecords(room);
    done += room;
  }
  return 1;
}

// One record, as RecordWriter::Put.
template <const auto& Fields>
int WriteFixedRecord(RecordWriter& writer, const void* record) {
  return WriteFixedRecords<Fields>(writer, record, 0, 1);
}

uint16_t GetLE16(const unsigned char* bytes);
uint32_t GetLE32(const unsigned char* bytes);
void PutLE16(unsigned char* bytes, uint16_t value);
void PutLE32(unsigned char* bytes, uint32_t value);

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

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_CODEC_H_
