#include "gamedata/codec.h"

#include <cstring>

#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

std::size_t FieldDiskSize(const FieldDescriptor& field) {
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

// Stores one field's disk bytes into its member.
void DecodeField(const FieldDescriptor& field, unsigned char* record, const unsigned char* bytes) {
  unsigned char* member = record + field.member;
  switch (field.kind) {
    case FieldBytes:
      std::memcpy(member, bytes, field.length);
      break;
    case FieldInt16: {
      uint16_t value = GetLE16(bytes);
      std::memcpy(member, &value, sizeof value);
      break;
    }
    case FieldInt32: {
      uint32_t value = GetLE32(bytes);
      std::memcpy(member, &value, sizeof value);
      break;
    }
    case FieldInt16Wide: {
      uint32_t value = GetLE16(bytes);
      std::memcpy(member, &value, sizeof value);
      break;
    }
    default:
      AssertionFailed(__FILE__, __LINE__);
  }
}

void EncodeField(const FieldDescriptor& field, const unsigned char* record, unsigned char* out) {
  const unsigned char* member = record + field.member;
  switch (field.kind) {
    case FieldBytes:
      std::memcpy(out, member, field.length);
      break;
    case FieldInt16: {
      uint16_t value;
      std::memcpy(&value, member, sizeof value);
      PutLE16(out, value);
      break;
    }
    case FieldInt32: {
      uint32_t value;
      std::memcpy(&value, member, sizeof value);
      PutLE32(out, value);
      break;
    }
    case FieldInt16Wide: {
      uint32_t value;
      std::memcpy(&value, member, sizeof value);
      PutLE16(out, static_cast<uint16_t>(value));
      break;
    }
    default:
      AssertionFailed(__FILE__, __LINE__);
  }
}

}  // namespace

uint16_t GetLE16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t GetLE32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void PutLE16(unsigned char* bytes, uint16_t value) {
  bytes[0] = static_cast<unsigned char>(value & 0xFF);
  bytes[1] = static_cast<unsigned char>(value >> 8);
}

void PutLE32(unsigned char* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

int ReadRecord(const FieldDescriptor* descriptor, uint16_t count, void* record,
               HostStream& stream) {
  unsigned char* target = static_cast<unsigned char*>(record);
  unsigned char bytes[4];
  for (uint16_t i = 0; i < count; ++i) {
    const FieldDescriptor& field = descriptor[i];
    std::size_t size = FieldDiskSize(field);
    if (field.kind == FieldBytes) {
      // Straight into the member: a short read leaves it partly filled.
      if (stream.Read(target + field.member, size) != size) return 0;
      continue;
    }
    if (stream.Read(bytes, size) != size) return 0;
    DecodeField(field, target, bytes);
  }
  return 1;
}

int ReadRecord(const RecordDescriptor& descriptor, void* record, HostStream& stream) {
  return ReadRecord(descriptor.fields, descriptor.count, record, stream);
}

int WriteRecord(const FieldDescriptor* descriptor, uint16_t count, const void* record,
                HostStream& stream) {
  const unsigned char* source = static_cast<const unsigned char*>(record);
  for (uint16_t i = 0; i < count; ++i) {
    const FieldDescriptor& field = descriptor[i];
    if (field.kind == FieldBytes) {
      if (!stream.Write(source + field.member, field.length)) return 0;
      continue;
    }
    unsigned char bytes[4];
    EncodeField(field, source, bytes);
    if (!stream.Write(bytes, FieldDiskSize(field))) return 0;
  }
  return 1;
}

int WriteRecord(const RecordDescriptor& descriptor, const void* record, HostStream& stream) {
  return WriteRecord(descriptor.fields, descriptor.count, record, stream);
}

uint16_t RecordDiskSize(const FieldDescriptor* descriptor, uint16_t count) {
  if (descriptor == nullptr || count == 0) return 0;
  std::size_t size = 0;
  for (uint16_t i = 0; i < count; ++i) size += FieldDiskSize(descriptor[i]);
  return static_cast<uint16_t>(size);
}

uint16_t RecordDiskSize(const RecordDescriptor& descriptor) {
  return RecordDiskSize(descriptor.fields, descriptor.count);
}

int DecodeRecord(const RecordDescriptor& descriptor, void* record, const unsigned char* bytes,
                 std::size_t size) {
  unsigned char* target = static_cast<unsigned char*>(record);
  std::size_t offset = 0;
  for (uint16_t i = 0; i < descriptor.count; ++i) {
    const FieldDescriptor& field = descriptor.fields[i];
    std::size_t width = FieldDiskSize(field);
    if (offset > size || size - offset < width) return 0;
    DecodeField(field, target, bytes + offset);
    offset += width;
  }
  return 1;
}

void EncodeRecord(const RecordDescriptor& descriptor, const void* record, unsigned char* out) {
  const unsigned char* source = static_cast<const unsigned char*>(record);
  for (uint16_t i = 0; i < descriptor.count; ++i) {
    const FieldDescriptor& field = descriptor.fields[i];
    EncodeField(field, source, out);
    out += FieldDiskSize(field);
  }
}

int ReadLE16Array(uint16_t* values, uint16_t n, HostStream& stream) {
  unsigned char bytes[2];
  for (uint16_t i = 0; i < n; ++i) {
    if (stream.Read(bytes, 2) != 2) return 0;
    values[i] = GetLE16(bytes);
  }
  return 1;
}

int ReadLE16Word(HostStream& stream, uint16_t& word) {
  unsigned char bytes[2] = {0, 0};
  std::size_t got = stream.Read(bytes, 2);
  word = GetLE16(bytes);
  return got == 2 ? 1 : 0;
}

int WriteLE16Word(HostStream& stream, uint16_t word) {
  unsigned char bytes[2];
  PutLE16(bytes, word);
  return stream.Write(bytes, 2) ? 1 : 0;
}

int WriteLE16Array(const uint16_t* values, uint16_t n, HostStream& stream) {
  unsigned char bytes[2];
  for (uint16_t i = 0; i < n; ++i) {
    PutLE16(bytes, values[i]);
    if (!stream.Write(bytes, 2)) return 0;
  }
  return 1;
}

void ConvertLE16Array(uint16_t* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char bytes[2];
    std::memcpy(bytes, &values[i], 2);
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
