// External message files: the pair through which messages reach the players.
//
// "mess.ext" holds the stored texts one after the other: each text ends with
// a carriage return (13) and every byte is increased by 13 modulo 256.
// "messpnt.ext" holds a 16-bit message count and behind it one 8-byte
// MessagePointerRecord per message (receiver, 1-based position of the text
// in "mess.ext", stored length). Messages are only appended. The count on
// disk is written when the pair is closed by CloseMessageFiles, which runs
// from the runtime clean-up registry and from the process's exit handlers.
// A pointer file that is shorter than its count says is left untouched and
// no message of the run is added to it.
#ifndef QUILLMORE_HOSTFILES_MESSAGES_H_
#define QUILLMORE_HOSTFILES_MESSAGES_H_

#include <cstdint>

#include "gamedata/codec.h"

namespace quillmore {

// One pointer record of "messpnt.ext".
struct MessagePointerRecord {
  int32_t receiver;   // player number; its low 16 bits are stored
  uint32_t position;  // 1-based offset of the text's first byte in "mess.ext"
  uint16_t length;    // stored bytes, terminating carriage return included
};

// Receiver (16 bits on disk), position (32 bits), length (16 bits).
extern const RecordDescriptor kMessagePointerDescriptor;

// Appends one message for the receiver to the pair. 1 when it was stored or
// the text is empty; 0 when it could not be stored (reported). The caller's
// text is not changed.
// REQUIRES: text given; the runtime is started.
int QueuePlayerMessage(int32_t receiver, const char* text);
// Writes the count, closes both files; harmless when they are closed.
void CloseMessageFiles();

}  // namespace quillmore

#endif  // QUILLMORE_HOSTFILES_MESSAGES_H_
