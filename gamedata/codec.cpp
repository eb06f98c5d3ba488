#include "gamedata/codec.h"

#include <algorithm>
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

// Records up to this size are read and written in one piece through a
// buffer on the stack; larger ones field by field.
constexpr std::size_t kRecordBufferSize = 1024;

// Decodes the fields that bytes (got of them) hold completely; a byte field
// cut short keeps the bytes that are there, as when it is read straight
// into the member. 1 when every field was complete.
int DecodeAvailable(const FieldDescriptor* descriptor, uint16_t count, unsigned char* record,
                    const unsigned char* bytes, std::size_t got) {
  std::size_t offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const FieldDescriptor& field = descriptor[i];
    std::size_t width = FieldWidth(field);
    if (got - offset < width) {
      if (field.kind == FieldBytes)
        std::memcpy(record + field.member, bytes + offset, got - offset);
      return 0;
    }
    DecodeField(field, record, bytes + offset);
    offset += width;
  }
  return 1;
}

// Encodes count fields into out (room bytes) field by field; the bytes
// encoded, or 0 when they do not fit (or there are none).
std::size_t EncodeFields(const FieldDescriptor* descriptor, uint16_t count,
                         const unsigned char* record, unsigned char* out, std::size_t room) {
  std::size_t used = 0;
  for (uint16_t i = 0; i < count; ++i) {
    std::size_t width = FieldWidth(descriptor[i]);
    if (room - used < width) return 0;
    EncodeField(descriptor[i], record, out + used);
    used += width;
  }
  return used;
}

int ReadFieldByField(const FieldDescriptor* descriptor, uint16_t count, void* record,
                     HostStream& stream) {
  unsigned char* target = static_cast<unsigned char*>(record);
  unsigned char bytes[4];
  for (uint16_t i = 0; i < count; ++i) {
    const FieldDescriptor& field = descriptor[i];
    std::size_t size = FieldWidth(field);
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

int WriteFieldByField(const FieldDescriptor* descriptor, uint16_t count, const void* record,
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
    if (!stream.Write(bytes, FieldWidth(field))) return 0;
  }
  return 1;
}

}  // namespace

int ReadRecord(const FieldDescriptor* descriptor, uint16_t count, void* record,
               HostStream& stream) {
  std::size_t size = RecordDiskSize(descriptor, count);
  if (size == 0 || size > kRecordBufferSize) {
    return ReadFieldByField(descriptor, count, record, stream);
  }
  // The whole record in one request, then decoded from memory (where the
  // stream holds the file, in place).
  std::size_t got = 0;
  const unsigned char* bytes = stream.ReadInPlace(size, got);
  unsigned char copy[kRecordBufferSize];
  if (bytes == nullptr) {
    got = stream.Read(copy, size);
    bytes = copy;
  }
  return DecodeAvailable(descriptor, count, static_cast<unsigned char*>(record), bytes, got);
}

int ReadRecord(const RecordDescriptor& descriptor, void* record, HostStream& stream) {
  return ReadRecord(descriptor.fields, descriptor.count, record, stream);
}

int WriteRecord(const FieldDescriptor* descriptor, uint16_t count, const void* record,
                HostStream& stream) {
  // Encoded in memory and handed over in one piece.
  unsigned char bytes[kRecordBufferSize];
  std::size_t size = EncodeFields(descriptor, count, static_cast<const unsigned char*>(record),
                                  bytes, sizeof bytes);
  if (size == 0) return WriteFieldByField(descriptor, count, record, stream);
  return stream.Write(bytes, size) ? 1 : 0;
}

int WriteRecord(const RecordDescriptor& descriptor, const void* record, HostStream& stream) {
  return WriteRecord(descriptor.fields, descriptor.count, record, stream);
}

namespace codec_internal {

RecordSource::RecordSource(HostStream& stream, std::size_t size, std::size_t limit)
    : stream_(stream), limit_(limit), size_(size) {
  Require(size > 0 && size <= sizeof buffer_);
}

RecordSource::~RecordSource() {
  // Records read ahead but not taken go back to the stream.
  if (next_ < have_) stream_.Seek(-static_cast<int64_t>(have_ - next_), SEEK_CUR);
}

void RecordSource::Refill() {
  // Every record wanted, where the stream holds the whole file; otherwise as
  // many as the buffer holds, but no more than are wanted.
  std::size_t all = std::min(limit_, SIZE_MAX / size_);
  chunk_ = stream_.ReadInPlace(all * size_, have_);
  if (chunk_ != nullptr) {
    limit_ -= all;
  } else {
    std::size_t records = std::min(sizeof buffer_ / size_, limit_);
    limit_ -= records;
    have_ = stream_.Read(buffer_, records * size_);
    chunk_ = buffer_;
  }
  next_ = 0;
}

void RecordSource::StoreRest(const FieldDescriptor* fields, uint16_t count, unsigned char* record) {
  if (next_ == have_) return;
  DecodeAvailable(fields, count, record, chunk_ + next_, have_ - next_);
  next_ = have_;
}

int RecordSink::Finish() {
  if (failed_) return 0;
  if (used_ > 0 && !stream_.Write(buffer_, used_)) failed_ = true;
  used_ = 0;
  return failed_ ? 0 : 1;
}

}  // namespace codec_internal

int DecodeRecord(const RecordDescriptor& descriptor, void* record, const unsigned char* bytes,
                 std::size_t size) {
  unsigned char* target = static_cast<unsigned char*>(record);
  std::size_t offset = 0;
  for (uint16_t i = 0; i < descriptor.count; ++i) {
    const FieldDescriptor& field = descriptor.fields[i];
    std::size_t width = FieldWidth(field);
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
    out += FieldWidth(field);
  }
}

int ReadLE16Array(uint16_t* values, uint16_t n, HostStream& stream) {
  // A buffer of values at a time; the values before a short one are stored.
  unsigned char bytes[kRecordBufferSize];
  for (std::size_t done = 0; done < n;) {
    std::size_t wanted = std::min<std::size_t>(n - done, sizeof bytes / 2);
    std::size_t got = stream.Read(bytes, 2 * wanted);
    for (std::size_t i = 0; i < got / 2; ++i) values[done + i] = GetLE16(bytes + 2 * i);
    if (got != 2 * wanted) return 0;
    done += wanted;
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
  unsigned char bytes[kRecordBufferSize];
  for (std::size_t done = 0; done < n;) {
    std::size_t count = std::min<std::size_t>(n - done, sizeof bytes / 2);
    for (std::size_t i = 0; i < count; ++i) PutLE16(bytes + 2 * i, values[done + i]);
    if (!stream.Write(bytes, 2 * count)) return 0;
    done += count;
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
