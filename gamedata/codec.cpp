/*
 * Moves one record at a time between its packed disk bytes and its struct in memory by walking a
 * descriptor table. The disk position is a running sum of field widths, while the memory position
 * comes from each field's own member offset, so the order of the table alone fixes the disk
 * layout. The per-field helpers turn a kind known only at run time into the matching template from
 * the header. No state is kept between calls.
 */
#include "gamedata/codec.h"

#include <cstring>

#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

// Stores one field's disk bytes into its member.
void DecodeField(const FieldDescriptor& field, unsigned char* record, const unsigned char* in) {
  unsigned char* member = record + field.member;
  switch (field.kind) {
    case FieldBytes:
      return DecodeFieldOfKind<FieldBytes>(member, in, field.length);
    case FieldInt16:
      return DecodeFieldOfKind<FieldInt16>(member, in, field.length);
    case FieldInt32:
      return DecodeFieldOfKind<FieldInt32>(member, in, field.length);
    case FieldInt16Wide:
      return DecodeFieldOfKind<FieldInt16Wide>(member, in, field.length);
  }
  // Every listed kind has returned by now; both record walks call FieldWidth first, which already
  // stops on an unknown kind.
  AssertionFailed(__FILE__, __LINE__);
}

// Puts one field's member into its disk bytes.
void EncodeField(const FieldDescriptor& field, const unsigned char* record, unsigned char* out) {
  const unsigned char* member = record + field.member;
  switch (field.kind) {
    case FieldBytes:
      return EncodeFieldOfKind<FieldBytes>(member, out, field.length);
    case FieldInt16:
      return EncodeFieldOfKind<FieldInt16>(member, out, field.length);
    case FieldInt32:
      return EncodeFieldOfKind<FieldInt32>(member, out, field.length);
    case FieldInt16Wide:
      return EncodeFieldOfKind<FieldInt16Wide>(member, out, field.length);
  }
  AssertionFailed(__FILE__, __LINE__);
}

}  // namespace

int DecodeRecord(const RecordDescriptor& descriptor, void* record,
                 std::span<const unsigned char> bytes) {
  unsigned char* target = static_cast<unsigned char*>(record);
  std::size_t offset = 0;
  for (uint16_t i = 0; i < descriptor.count; ++i) {
    const FieldDescriptor& field = descriptor.fields[i];
    std::size_t width = FieldWidth(field);
    // offset grows only after this check passes, so it never exceeds the size and the unsigned
    // subtraction cannot wrap.
    if (bytes.size() - offset < width) {
      // As when it is read straight into the member.
      if (field.kind == FieldBytes && bytes.size() > offset) {
        // With 12 bytes left for a 20-byte field, the first 12 are replaced and the last 8 keep
        // their former content.
        std::memcpy(target + field.member, bytes.data() + offset, bytes.size() - offset);
      }
      return 0;
    }
    DecodeField(field, target, bytes.data() + offset);
    offset += width;
  }
  return 1;
}

std::size_t EncodeRecord(const RecordDescriptor& descriptor, const void* record,
                         std::span<unsigned char> out) {
  const unsigned char* source = static_cast<const unsigned char*>(record);
  std::size_t used = 0;
  for (uint16_t i = 0; i < descriptor.count; ++i) {
    const FieldDescriptor& field = descriptor.fields[i];
    std::size_t width = FieldWidth(field);
    // A descriptor without fields also ends in 0, so callers cannot tell that case from a short
    // buffer.
    if (out.size() - used < width) return 0;
    EncodeField(field, source, out.data() + used);
    used += width;
  }
  return used;
}

void ConvertLE16Array(uint16_t* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char bytes[2];
    std::memcpy(bytes, &values[i], 2);
    // Bytes 34 12 in memory become the value 0x1234 whatever the host's byte order.
    values[i] = GetLE16(bytes);
  }
}

void ConvertLE32Array(uint32_t* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char bytes[4];
    std::memcpy(bytes, &values[i], 4);
    values[i] = GetLE32(bytes);
  }
}

}  // namespace quillmore
