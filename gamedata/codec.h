// Little-endian record codec: the single piece of code that moves data
// between the host's on-disk records and the in-memory records, on bytes in
// memory.
//
// Numbers on disk are little-endian with no padding; each value is assembled
// and split byte by byte (on a little-endian host, where that is a copy of
// its bytes, copied), so the on-disk form does not depend on the host's byte
// order or alignment. Each on-disk record type is described once by a
// constant table of field descriptors kept beside the module that owns the
// record. DecodeRecord and EncodeRecord walk such a table; the layouts known
// when the program is built (gamedata/fixedlayout.h) move the same fields by
// code the compiler writes out, and the runs over streams
// (gamedata/recordrun.h) use both, so every way gives the same bytes. This
// file knows no stream, and nothing here prints: callers report failures.
#ifndef QUILLMORE_GAMEDATA_CODEC_H_
#define QUILLMORE_GAMEDATA_CODEC_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "runtime/diagnostics.h"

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
// layouts then move fields that follow each other in memory as they do on
// disk (no padding between the members) as one block of bytes.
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

// Decodes the fields bytes holds completely into record, in descriptor
// order: 1 when every field was there. Where bytes end inside a field, the
// fields before it keep their values, a byte field cut short gets the bytes
// that are there, and later fields are not touched (what a read of a record
// that falls short leaves).
int DecodeRecord(const RecordDescriptor& descriptor, void* record,
                 std::span<const unsigned char> bytes);
// Encodes a record into its disk bytes at the start of out: how many
// (RecordDiskSize); 0 when out is too small for them, which leaves out's
// bytes undefined.
std::size_t EncodeRecord(const RecordDescriptor& descriptor, const void* record,
                         std::span<unsigned char> out);

// Convert in place between little-endian file order and host order (their
// own inverse; nothing changes on a little-endian host).
void ConvertLE16Array(uint16_t* values, std::size_t n);
void ConvertLE32Array(uint32_t* values, std::size_t n);

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_CODEC_H_
