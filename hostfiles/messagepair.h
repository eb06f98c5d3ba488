// The external message pair's format, and the one check that says whether a
// pair may be read back or appended to. The writer (hostfiles/messages.h),
// the reader (hostfiles/messagereader.h) and the preview's look at the pair
// all go through it, so they cannot judge a pair differently.
//
// "messpnt.ext" (little-endian): a 16-bit count, then one 8-byte
// MessagePointerRecord per counted message: receiver (16 bits), position
// (32 bits: the 1-based offset of the text's first byte in "mess.ext") and
// length (16 bits: the stored bytes, closing carriage return included).
// Bytes behind the counted records belong to no message.
// "mess.ext": the stored texts one after the other, without header, count or
// separator: each text byte plus 13 modulo 256, closed by a carriage return
// (13, stored as 26). Only the pointer records delimit the texts.
//
// A pair is sound when every counted record lies inside "messpnt.ext" and
// every counted text inside "mess.ext" (position at least 1, position - 1 +
// length at most the length of "mess.ext"). Two incomplete pairs are sound
// all the same, since a new message may be appended to them without
// touching a message anyone receives: a "messpnt.ext" of 0 or 1 bytes, which
// counts nothing (the writer starts it with count 0), and a "mess.ext"
// without "messpnt.ext" (the first new text goes behind its end). A directory
// standing under the name of either file makes the pair corrupt; so does a
// counted message whose text file is missing.
//
// Each file is looked for as named and then under its upper-case name; a
// file the pair lacks is made in the letter case of the one it has.
#ifndef QUILLMORE_HOSTFILES_MESSAGEPAIR_H_
#define QUILLMORE_HOSTFILES_MESSAGEPAIR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gamedata/codec.h"
#include "runtime/files.h"

namespace quillmore {

inline constexpr char kMessagePointerFileName[] = "messpnt.ext";
inline constexpr char kMessageTextFileName[] = "mess.ext";
// Bytes of the count at the start of "messpnt.ext", and of one record.
inline constexpr int64_t kMessageCountSize = 2;
inline constexpr int64_t kMessagePointerRecordSize = 8;
// A stored byte is the text's byte plus this, modulo 256.
inline constexpr unsigned char kMessageByteShift = 13;
// Every stored text ends with this byte (before the shift).
inline constexpr unsigned char kMessageLineEnd = 13;
// The widths of the count, the length and the position.
inline constexpr uint32_t kMaxMessageCount = 65535;
inline constexpr std::size_t kMaxStoredMessageLength = 65535;
inline constexpr int64_t kMaxMessageTextEnd = 0xFFFFFFFF;

// One pointer record of "messpnt.ext".
struct MessagePointerRecord {
  int32_t receiver;   // player number; its low 16 bits are stored
  uint32_t position;  // 1-based offset of the text's first byte in "mess.ext"
  uint16_t length;    // stored bytes, terminating carriage return included
};

// Receiver (16 bits on disk), position (32 bits), length (16 bits).
extern const RecordDescriptor kMessagePointerDescriptor;

// Where record index (from 0) starts in "messpnt.ext".
constexpr int64_t MessageRecordOffset(uint32_t index) {
  return kMessageCountSize + kMessagePointerRecordSize * index;
}

// A file of the pair as it was found.
struct MessagePairFile {
  enum class Found { Absent, File, Directory };
  Found found = Found::Absent;
  std::string path;  // the path found, or the one a new file would get
  int64_t length = 0;
  // The pointer file's open stream (reading or update; read from its
  // start); unused for "mess.ext".
  HostStream* stream = nullptr;
};

// The verdict on a pair.
struct MessagePairCheck {
  enum class Verdict { Sound, Corrupt, Unreadable };
  Verdict verdict = Verdict::Sound;
  bool counted = false;                       // "messpnt.ext" is there and holds a count
  uint16_t count = 0;                         // 0 when not counted
  std::vector<MessagePointerRecord> records;  // the counted ones
  // What is wrong, naming the file, the record and the sizes (Corrupt), or
  // "unable to read '%s': %s" (Unreadable).
  std::string problem;
};

// Judges the pair from what was found: reads the count and the counted
// records from the pointer file's stream (one read each) and compares them
// with the length of "mess.ext".
// REQUIRES: pointers.stream given when pointers.found is File.
MessagePairCheck CheckMessagePair(const MessagePairFile& pointers, const MessagePairFile& texts);

// The name under which the file partnerName of the pair is made beside
// the file found at foundPath: upper-cased when that file's name is.
std::string MessagePartnerName(const std::string& foundPath, const char* partnerName);

// Opens the file name of the pair in directory for reading, as named or
// else upper-cased. With contents the stream reads the whole file (it is
// returned in stream, which file.stream then points to); without, only the
// length is taken. 0 with errno set when a file stands there but cannot be
// opened (a directory is found, not a failure); 1 otherwise.
int LookAtMessageFile(const std::string& directory, const char* name, bool contents,
                      MessagePairFile& file, HostStream& stream);

}  // namespace quillmore

#endif  // QUILLMORE_HOSTFILES_MESSAGEPAIR_H_
