// Message file reader: reads back the external message pair of a game
// directory ("messpnt.ext" with its count and pointer records, "mess.ext"
// with the stored texts) so that an operator can see exactly what each
// player receives.
//
// Nothing in the pair is trusted: it is judged by the check the writer makes
// (CheckMessagePair, hostfiles/messagepair.h), and a pair that fails it gives
// that check's one clear error text and no messages, never a read outside
// the data. A directory without "messpnt.ext" holds no messages; a
// "messpnt.ext" too short for its count, which the writer would start
// afresh, is reported as truncated. The files are looked for as named and
// then upper-cased, and are only read.
#ifndef QUILLMORE_HOSTFILES_MESSAGEREADER_H_
#define QUILLMORE_HOSTFILES_MESSAGEREADER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmore {

// One message as the pair holds it.
struct StoredMessage {
  int32_t receiver = 0;   // player number (the 16 bits on disk)
  uint32_t position = 0;  // 1-based offset of the text in "mess.ext"
  std::string text;       // decoded; its closing carriage return kept
};

// Reads every message that the count of "messpnt.ext" in directory names, in
// record order. 1 on success (also for a directory without the pair); 0 with
// error describing the first fault (missing directory, truncated pointer
// file, count larger than the pointer file, text outside "mess.ext", ...).
int ReadMessageFiles(const std::string& directory, std::vector<StoredMessage>& messages,
                     std::string& error);

// The text of stored bytes: each byte minus 13, modulo 256.
std::string DecodeMessageText(const unsigned char* bytes, std::size_t length);

// The listing of the viewer: for each message "Message N to player R:", then
// its lines (each carriage return ends a line; control characters other than
// line feed and tab are shown as "\xNN"), then an empty line. "No messages.\n"
// for none.
std::string FormatMessageListing(const std::vector<StoredMessage>& messages);

}  // namespace quillmore

#endif  // QUILLMORE_HOSTFILES_MESSAGEREADER_H_
