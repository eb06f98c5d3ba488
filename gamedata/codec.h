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
#include <initializer_list>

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
