// Runs over a byte stream: records, little-endian words and arrays read one
// after the other from a byte source, and written one after the other to a
// byte sink.
//
// Both stream kinds of the system are byte sources: the whole-file
// HostStream (runtime/files.h) and the windowed StreamedInput
// (runtime/streamedinput.h). Each hands over its next bytes where it holds
// them (ReadInPlace) or copies them (Read). A RunReader takes at most the
// bytes its caller names, in as few requests as it can: in place where the
// source holds them all, otherwise a buffer at a time. On ending it gives
// back what it took ahead and did not use, so what follows can be read
// after it. A RunWriter gathers encoded bytes in a buffer that goes to the
// sink in one piece when it is full and at Finish; bytes written after the
// last Finish do not reach the sink. Records move through their fixed layout
// (gamedata/fixedlayout.h) or their descriptor (DecodeRecord, EncodeRecord),
// so every way gives the bytes and members ReadRecord and WriteRecord give.
// Nothing here prints: callers report failures.
#ifndef QUILLMORE_GAMEDATA_RECORDRUN_H_
#define QUILLMORE_GAMEDATA_RECORDRUN_H_

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "gamedata/codec.h"
#include "gamedata/fixedlayout.h"
#include "runtime/diagnostics.h"

namespace quillmore {

// A stream read front to back: ReadInPlace gives the next bytes where the
// stream holds them (up to n, fewer only at its end; nullptr, taking
// nothing, where it does not hold them), Read copies them; both move past
// what they give. Seek goes to an absolute position.
template <class Source>
concept ByteSource = requires(Source& source, void* destination, std::size_t n, std::size_t& got,
                              int64_t position) {
  { source.ReadInPlace(n, got) } -> std::same_as<const unsigned char*>;
  { source.Read(destination, n) } -> std::same_as<std::size_t>;
  { source.Tell() } -> std::convertible_to<int64_t>;
  { source.Seek(position) } -> std::same_as<bool>;
};

// A stream written front to back: Write takes all n bytes or fails.
template <class Sink>
concept ByteSink = requires(Sink& sink, const void* bytes, std::size_t n) {
  { sink.Write(bytes, n) } -> std::same_as<bool>;
};

// Bytes a reader or writer holds at a time where the stream does not hold
// them itself; no record of a run may be larger.
inline constexpr std::size_t kRunBufferSize = 8192;

// What a run of records does with a record the source ends inside.
enum class CutRecord {
  kFieldsStored,  // the fields that arrived are stored, as ReadRecord stores them
  kUntouched,     // nothing of it is stored
};

template <ByteSource Source>
class RunReader {
 public:
  // Takes at most limit bytes from source.
  RunReader(Source& source, std::size_t limit) : source_(source), limit_(limit) {}
  // What was taken ahead and not used goes back to the source.
  ~RunReader() {
    if (next_ < have_) source_.Seek(source_.Tell() - static_cast<int64_t>(have_ - next_));
  }
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;

  // The next record of the layout Fields, with ReadRecord's result: 0 when
  // the source (or the limit) ends inside it; the fields that arrived are
  // stored.
  template <const auto& Fields, class Record>
  int Read(Record* record) {
    using Layout = FixedLayout<Fields>;
    static_assert(Layout::kMemberEnd <= sizeof(Record), "the record is smaller than its layout");
    if (have_ - next_ >= Layout::kSize) {
      Layout::Decode(record,
                     std::span<const unsigned char, Layout::kSize>(chunk_ + next_, Layout::kSize));
      next_ += Layout::kSize;
      return 1;
    }
    return ReadRecords<Fields>(record, 1) == 1 ? 1 : 0;
  }
  // The next n records into records[0] to records[n - 1]: the number read
  // whole. The one the source ends inside is treated as cut says.
  template <const auto& Fields, class Record>
  std::size_t ReadRecords(Record* records, std::size_t n,
                          CutRecord cut = CutRecord::kFieldsStored) {
    using Layout = FixedLayout<Fields>;
    static_assert(Layout::kMemberEnd <= sizeof(Record), "the record is smaller than its layout");
    static_assert(Layout::kSize > 0 && Layout::kSize <= kRunBufferSize,
                  "a record must fit the reader's buffer");
    unsigned char* out = reinterpret_cast<unsigned char*>(records);
    std::size_t done = 0;
    while (done < n) {
      std::size_t whole = std::min((have_ - next_) / Layout::kSize, n - done);
      if (whole == 0) {
        if (Refill(Layout::kSize)) continue;
        if (cut == CutRecord::kFieldsStored) {
          DecodeRecord(Layout::kDescriptor, out + done * sizeof(Record), Held());
        }
        next_ = have_;
        break;
      }
      Layout::DecodeRun(out + done * sizeof(Record), sizeof(Record), whole, chunk_ + next_);
      next_ += whole * Layout::kSize;
      done += whole;
    }
    return done;
  }
  // The next record of any descriptor, as ReadRecord reads it.
  // REQUIRES: RecordDiskSize(descriptor) <= kRunBufferSize.
  int ReadRecord(const RecordDescriptor& descriptor, void* record) {
    std::size_t size = RecordDiskSize(descriptor);
    Require(size <= kRunBufferSize);
    std::span<const unsigned char> bytes = Take(size);
    return DecodeRecord(descriptor, record, bytes);
  }
  // The next 16-bit word, low byte first; the bytes that do not arrive
  // count as 0. 1 when both arrived.
  int ReadLE16(uint16_t& word) {
    unsigned char bytes[2] = {0, 0};
    std::span<const unsigned char> got = Take(sizeof bytes);
    std::memcpy(bytes, got.data(), got.size());
    word = GetLE16(bytes);
    return got.size() == sizeof bytes ? 1 : 0;
  }
  // The next n 16-bit (32-bit) values, least significant byte first: the
  // number that arrived whole (the bytes of one cut short are taken).
  template <class Value>
  std::size_t ReadLE16Array(Value* values, std::size_t n) {
    static_assert(sizeof(Value) == 2 && std::is_integral_v<Value>);
    return ReadNumbers(values, n);
  }
  template <class Value>
  std::size_t ReadLE32Array(Value* values, std::size_t n) {
    static_assert(sizeof(Value) == 4 && std::is_integral_v<Value>);
    return ReadNumbers(values, n);
  }

 private:
  // The bytes held and not yet used.
  std::span<const unsigned char> Held() const { return {chunk_ + next_, have_ - next_}; }
  // The next n bytes, fewer only where the source or the limit ends; valid
  // until the next read. REQUIRES: n <= kRunBufferSize.
  std::span<const unsigned char> Take(std::size_t n) {
    while (have_ - next_ < n && Refill(n)) {
    }
    std::span<const unsigned char> bytes = Held().first(std::min(n, have_ - next_));
    next_ += bytes.size();
    return bytes;
  }
  template <class Value>
  std::size_t ReadNumbers(Value* values, std::size_t n) {
    constexpr std::size_t kWidth = sizeof(Value);
    std::size_t done = 0;
    while (done < n) {
      std::size_t whole = std::min((have_ - next_) / kWidth, n - done);
      if (whole == 0) {
        if (Refill(kWidth)) continue;
        next_ = have_;
        break;
      }
      const unsigned char* bytes = chunk_ + next_;
      if constexpr (kNumbersAreTheirBytes) {
        std::memcpy(values + done, bytes, whole * kWidth);
      } else {
        for (std::size_t i = 0; i < whole; ++i) {
          if constexpr (kWidth == 2) {
            values[done + i] = static_cast<Value>(GetLE16(bytes + 2 * i));
          } else {
            values[done + i] = static_cast<Value>(GetLE32(bytes + 4 * i));
          }
        }
      }
      next_ += whole * kWidth;
      done += whole;
    }
    return done;
  }
  // Takes more from the source, keeping what is held; false when nothing
  // more came. Everything the limit allows is taken in place where the
  // source holds it; otherwise a buffer is filled. REQUIRES: what is held
  // is less than need, and need <= kRunBufferSize.
  bool Refill(std::size_t need) {
    if (limit_ == 0) return false;
    std::size_t left = have_ - next_;
    if (left == 0) {
      std::size_t got = 0;
      const unsigned char* bytes = source_.ReadInPlace(limit_, got);
      if (bytes != nullptr) {
        chunk_ = bytes;
        have_ = got;
        next_ = 0;
        limit_ = 0;
        return got > 0;
      }
    }
    Require(need <= sizeof buffer_);
    // Only a buffer holds a part of what the caller wants: it moves to the front.
    if (left > 0) std::memmove(buffer_, chunk_ + next_, left);
    std::size_t wanted = std::min(sizeof buffer_ - left, limit_);
    std::size_t got = source_.Read(buffer_ + left, wanted);
    limit_ = got < wanted ? 0 : limit_ - got;
    chunk_ = buffer_;
    have_ = left + got;
    next_ = 0;
    return got > 0;
  }

  Source& source_;
  std::size_t limit_;                     // bytes not yet taken from the source
  const unsigned char* chunk_ = buffer_;  // the bytes taken: the source's own or buffer_
  std::size_t have_ = 0;                  // how many
  std::size_t next_ = 0;                  // the first not yet used
  unsigned char buffer_[kRunBufferSize];
};

template <ByteSink Sink>
class RunWriter {
 public:
  explicit RunWriter(Sink& sink) : sink_(sink) {}
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  // Each write gives 0 once the sink has refused a buffer.
  // A record of the layout Fields.
  template <const auto& Fields, class Record>
  int Write(const Record* record) {
    using Layout = FixedLayout<Fields>;
    static_assert(Layout::kMemberEnd <= sizeof(Record), "the record is smaller than its layout");
    unsigned char* out = Room(Layout::kSize);
    if (out == nullptr) return 0;
    Layout::Encode(record, std::span<unsigned char, Layout::kSize>(out, Layout::kSize));
    return 1;
  }
  // records[0] to records[n - 1].
  template <const auto& Fields, class Record>
  int WriteRecords(const Record* records, std::size_t n) {
    using Layout = FixedLayout<Fields>;
    static_assert(Layout::kMemberEnd <= sizeof(Record), "the record is smaller than its layout");
    static_assert(Layout::kSize > 0 && Layout::kSize <= kRunBufferSize,
                  "a record must fit the writer's buffer");
    const unsigned char* in = reinterpret_cast<const unsigned char*>(records);
    for (std::size_t done = 0; done < n;) {
      std::size_t room = std::min((sizeof buffer_ - used_) / Layout::kSize, n - done);
      if (room == 0 || failed_) {
        if (Finish() == 0) return 0;
        continue;
      }
      Layout::EncodeRun(in + done * sizeof(Record), sizeof(Record), room, buffer_ + used_);
      used_ += room * Layout::kSize;
      done += room;
    }
    return 1;
  }
  // A record of any descriptor. REQUIRES: RecordDiskSize(descriptor) <= kRunBufferSize.
  int WriteRecord(const RecordDescriptor& descriptor, const void* record) {
    if (failed_) return 0;
    std::size_t size = EncodeRecord(descriptor, record, {buffer_ + used_, sizeof buffer_ - used_});
    if (size == 0 && RecordDiskSize(descriptor) > 0) {
      // It did not fit behind what is buffered.
      if (Finish() == 0) return 0;
      size = EncodeRecord(descriptor, record, buffer_);
      Require(size > 0);
    }
    used_ += size;
    return 1;
  }
  // One 16-bit word, low byte first.
  int WriteLE16(uint16_t word) {
    unsigned char* out = Room(2);
    if (out == nullptr) return 0;
    PutLE16(out, word);
    return 1;
  }
  // n 16-bit (32-bit) values, least significant byte first.
  template <class Value>
  int WriteLE16Array(const Value* values, std::size_t n) {
    static_assert(sizeof(Value) == 2 && std::is_integral_v<Value>);
    return WriteNumbers(values, n);
  }
  template <class Value>
  int WriteLE32Array(const Value* values, std::size_t n) {
    static_assert(sizeof(Value) == 4 && std::is_integral_v<Value>);
    return WriteNumbers(values, n);
  }
  // n bytes as they are; more than a buffer go to the sink in one piece.
  int WriteBytes(const void* bytes, std::size_t n) {
    if (!failed_ && sizeof buffer_ - used_ >= n) {
      if (n > 0) std::memcpy(buffer_ + used_, bytes, n);
      used_ += n;
      return 1;
    }
    if (Finish() == 0) return 0;
    if (n <= sizeof buffer_) return WriteBytes(bytes, n);
    if (!sink_.Write(bytes, n)) failed_ = true;
    return failed_ ? 0 : 1;
  }
  // Hands what is buffered to the sink; 1 when every byte was accepted.
  int Finish() {
    if (failed_) return 0;
    if (used_ > 0 && !sink_.Write(buffer_, used_)) failed_ = true;
    used_ = 0;
    return failed_ ? 0 : 1;
  }

 private:
  // Room for n more bytes, a full buffer handed to the sink first; nullptr
  // once the sink has refused a buffer.
  unsigned char* Room(std::size_t n) {
    if ((failed_ || sizeof buffer_ - used_ < n) && Finish() == 0) return nullptr;
    unsigned char* out = buffer_ + used_;
    used_ += n;
    return out;
  }
  template <class Value>
  int WriteNumbers(const Value* values, std::size_t n) {
    constexpr std::size_t kWidth = sizeof(Value);
    for (std::size_t done = 0; done < n;) {
      std::size_t room = std::min((sizeof buffer_ - used_) / kWidth, n - done);
      if (room == 0 || failed_) {
        if (Finish() == 0) return 0;
        continue;
      }
      unsigned char* out = buffer_ + used_;
      if constexpr (kNumbersAreTheirBytes) {
        std::memcpy(out, values + done, room * kWidth);
      } else {
        for (std::size_t i = 0; i < room; ++i) {
          if constexpr (kWidth == 2) {
            PutLE16(out + 2 * i, static_cast<uint16_t>(values[done + i]));
          } else {
            PutLE32(out + 4 * i, static_cast<uint32_t>(values[done + i]));
          }
        }
      }
      used_ += room * kWidth;
      done += room;
    }
    return 1;
  }

  Sink& sink_;
  std::size_t used_ = 0;
  bool failed_ = false;
  unsigned char buffer_[kRunBufferSize];
};

// Single records, words and arrays, each a run of its own.

// Reads count fields into record; 1 when every field was read completely,
// 0 at the first short field (earlier fields keep their values, a byte field
// cut short keeps the bytes that arrived, later fields are not touched).
template <ByteSource Source>
int ReadRecord(const RecordDescriptor& descriptor, void* record, Source& source) {
  RunReader<Source> run(source, RecordDiskSize(descriptor));
  return run.ReadRecord(descriptor, record);
}
template <ByteSource Source>
int ReadRecord(const FieldDescriptor* descriptor, uint16_t count, void* record, Source& source) {
  return ReadRecord(RecordDescriptor{descriptor, count}, record, source);
}
// Writes count fields of record; 1 when all bytes were written.
template <ByteSink Sink>
int WriteRecord(const RecordDescriptor& descriptor, const void* record, Sink& sink) {
  RunWriter<Sink> run(sink);
  return run.WriteRecord(descriptor, record) && run.Finish() ? 1 : 0;
}
template <ByteSink Sink>
int WriteRecord(const FieldDescriptor* descriptor, uint16_t count, const void* record, Sink& sink) {
  return WriteRecord(RecordDescriptor{descriptor, count}, record, sink);
}

// Reads one 16-bit word, low byte first; the bytes that do not arrive count
// as 0. 1 when both arrived.
template <ByteSource Source>
int ReadLE16Word(Source& source, uint16_t& word) {
  RunReader<Source> run(source, 2);
  return run.ReadLE16(word);
}
// Writes one 16-bit word, low byte first; 1 when the sink took it.
template <ByteSink Sink>
int WriteLE16Word(Sink& sink, uint16_t word) {
  RunWriter<Sink> run(sink);
  return run.WriteLE16(word) && run.Finish() ? 1 : 0;
}
// Reads n 16-bit (32-bit) values, least significant byte first; 0 at the
// first short value (the values before it are stored).
template <ByteSource Source>
int ReadLE16Array(uint16_t* values, uint16_t n, Source& source) {
  RunReader<Source> run(source, 2 * std::size_t{n});
  return run.ReadLE16Array(values, n) == n ? 1 : 0;
}
template <class Value, ByteSource Source>
int ReadLE32Array(Value* values, uint16_t n, Source& source) {
  RunReader<Source> run(source, 4 * std::size_t{n});
  return run.ReadLE32Array(values, n) == n ? 1 : 0;
}
// Writes n 16-bit values, low byte first; 0 when the sink refuses them.
template <ByteSink Sink>
int WriteLE16Array(const uint16_t* values, uint16_t n, Sink& sink) {
  RunWriter<Sink> run(sink);
  return run.WriteLE16Array(values, n) && run.Finish() ? 1 : 0;
}

// True when size bytes of a record are what a writer puts for an absent
// object numbered number (a record holding only its number as its first
// field): the number as a 16-bit word, low byte first, then zeros.
// REQUIRES: 2 <= size <= kRunBufferSize.
inline bool IsBlankRecord(const unsigned char* bytes, std::size_t size, uint16_t number) {
  if (GetLE16(bytes) != number) return false;
  // Every byte after the number is looked at, eight at a time where it can
  // be: a loop the compiler widens further, without a call.
  uint64_t any = 0;
  std::size_t at = 2;
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    any |= word;
  }
  if (at < size && size >= 10) {
    // The rest in one word that ends with the record, over bytes after the
    // number looked at already.
    uint64_t word;
    std::memcpy(&word, bytes + size - 8, sizeof word);
    return (any | word) == 0;
  }
  for (; at < size; ++at) any |= bytes[at];
  return any == 0;
}

// The tail of every writer of a file of records: the bytes the writer still
// holds go to the stream, then (only after a complete write) what follows
// them, then the stream is closed, which replaces the file only when every
// byte and the close succeeded. A failure of the records and one of what
// follows are each reported by report(); a failed close only when nothing
// failed before it. result, or 0 after a failure.
template <class Stream, class Report, class After>
int FinishRecordFile(RunWriter<Stream>& writer, Stream& stream, int result, Report report,
                     After writeAfter) {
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
template <class Stream, class Report>
int FinishRecordFile(RunWriter<Stream>& writer, Stream& stream, int result, Report report) {
  return FinishRecordFile(writer, stream, result, report, [] { return true; });
}

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_RECORDRUN_H_
