#include "gamedata/codec.h"

#include <algorithm>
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

// Records up to this size are read and written in one piece through a
// buffer on the stack; larger ones field by field.
constexpr std::size_t kRecordBufferSize = 1024;

// Disk size of count fields (an unknown kind is caught when it is decoded
// or encoded).
std::size_t RecordBytes(const FieldDescriptor* descriptor, uint16_t count) {
  std::size_t size = 0;
  for (const FieldDescriptor* field = descriptor; field != descriptor + count; ++field) {
    size += fixed_layout::FieldWidth(*field);
  }
  return size;
}

// Decodes the fields that bytes (got of them) hold completely; a byte field
// cut short keeps the bytes that are there, as when it is read straight
// into the member. 1 when every field was complete.
int DecodeAvailable(const FieldDescriptor* descriptor, uint16_t count, unsigned char* record,
                    const unsigned char* bytes, std::size_t got) {
  std::size_t offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const FieldDescriptor& field = descriptor[i];
    std::size_t width = FieldDiskSize(field);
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
    std::size_t width = FieldDiskSize(descriptor[i]);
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
    if (!stream.Write(bytes, FieldDiskSize(field))) return 0;
  }
  return 1;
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
  std::size_t size = RecordBytes(descriptor, count);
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

RecordReader::RecordReader(const RecordDescriptor& descriptor, HostStream& stream,
                           std::size_t limit)
    : descriptor_(descriptor),
      stream_(stream),
      limit_(limit),
      size_(RecordBytes(descriptor.fields, descriptor.count)) {}

RecordReader::~RecordReader() {
  // Records read ahead but not taken go back to the stream.
  if (next_ < have_) stream_.Seek(-static_cast<int64_t>(have_ - next_), SEEK_CUR);
}

void RecordReader::Refill() {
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

int RecordReader::Next(void* record) {
  unsigned char* target = static_cast<unsigned char*>(record);
  if (size_ == 0 || size_ > sizeof buffer_) {
    if (limit_ == 0) return 0;
    --limit_;
    return ReadRecord(descriptor_, record, stream_);
  }
  if (next_ == have_) {
    if (limit_ == 0) return 0;
    Refill();
  }
  if (have_ - next_ < size_) {
    // The stream ended inside this record.
    std::size_t got = have_ - next_;
    const unsigned char* bytes = chunk_ + next_;
    next_ = have_;
    return DecodeAvailable(descriptor_.fields, descriptor_.count, target, bytes, got);
  }
  DecodeAvailable(descriptor_.fields, descriptor_.count, target, chunk_ + next_, size_);
  next_ += size_;
  return 1;
}

std::size_t RecordReader::TakeRecords(std::size_t n, const unsigned char*& bytes) {
  if (size_ == 0 || size_ > sizeof buffer_) return 0;
  if (next_ == have_) {
    if (limit_ == 0) return 0;
    Refill();
  }
  std::size_t whole = std::min((have_ - next_) / size_, n);
  bytes = chunk_ + next_;
  next_ += whole * size_;
  return whole;
}

RecordWriter::RecordWriter(const RecordDescriptor& descriptor, HostStream& stream)
    : descriptor_(descriptor),
      stream_(stream),
      size_(RecordBytes(descriptor.fields, descriptor.count)) {}

int RecordWriter::Put(const void* record) {
  if (failed_) return 0;
  if (size_ == 0 || size_ > sizeof buffer_) {
    failed_ = WriteRecord(descriptor_, record, stream_) == 0;
    return failed_ ? 0 : 1;
  }
  if (sizeof buffer_ - used_ < size_ && Finish() == 0) return 0;
  EncodeFields(descriptor_.fields, descriptor_.count, static_cast<const unsigned char*>(record),
               buffer_ + used_, size_);
  used_ += size_;
  return 1;
}

std::size_t RecordWriter::ReserveRecords(std::size_t n, unsigned char*& out) {
  if (failed_ || size_ == 0 || size_ > sizeof buffer_) return 0;
  if (sizeof buffer_ - used_ < size_ && Finish() == 0) return 0;
  out = buffer_ + used_;
  return std::min((sizeof buffer_ - used_) / size_, n);
}

int RecordWriter::Finish() {
  if (failed_) return 0;
  if (used_ > 0 && !stream_.Write(buffer_, used_)) failed_ = true;
  used_ = 0;
  return failed_ ? 0 : 1;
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
