// External message files: the pair through which messages reach the players.
//
// "mess.ext" holds the stored texts one after the other: each text ends with
// a carriage return (13) and every byte is increased by 13 modulo 256.
// "messpnt.ext" holds a 16-bit message count and behind it one 8-byte
// MessagePointerRecord per message (receiver, 1-based position of the text
// in "mess.ext", stored length). Messages are only appended.
//
// Messages reach the host only with the save they report on. Queued
// messages are held by the module; the pair is looked at (count read and
// checked) at the first one. WriteQueuedMessages puts the texts behind the
// end of "mess.ext" and the records behind the count of "messpnt.ext",
// synced, where the host does not see them yet; CountQueuedMessages then
// writes the new count, which makes them visible. A file of the pair that
// did not exist is created whole (with count 0) through a replacement, so
// it joins a staged save. TakeBackQueuedMessages gives both files their old
// length and bytes. The save sequence calls the three around the renames of
// its files; CloseMessageFiles (the clean-up at RuntimeStop) delivers what
// is still queued; a process that ends without either, a fatal stop
// included, takes the written messages back from its exit handler, so a
// failed run tells no player of changes that did not land.
//
// A pointer file that is shorter than its count says is left untouched and
// no message of the run is added to it; like a full pair, it is reported
// once and the run's messages are refused (MessagesRefused).
#ifndef QUILLMORE_HOSTFILES_MESSAGES_H_
#define QUILLMORE_HOSTFILES_MESSAGES_H_

#include <cstdint>

#include "gamedata/codec.h"
#include "runtime/commitrecord.h"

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
// True when the pair was found corrupt or full in this batch (reported).
bool MessagesRefused();
// What the save's commit record needs to take the queued messages back in a
// later run: the pair's files as found, their lengths, the old and the new
// count. Nothing present when no message is queued.
void DescribeQueuedMessages(MessagePairUndo& pair);
// True from WriteQueuedMessages until the count is written (or they are
// taken back): only then is there anything to take back.
bool QueuedMessagesWritten();
// Writes the queued texts and records behind what the host sees, synced.
// 1 when written or nothing is queued; 0 (reported) otherwise.
int WriteQueuedMessages();
// Writes them if not yet done, then the new count: the messages are
// delivered and forgotten. 1 on success; 0 (reported) otherwise.
int CountQueuedMessages();
// Gives the pair back its old bytes and forgets the queued messages (also
// the exit handler: a process that ends without delivering tells no one).
void TakeBackQueuedMessages();
// Delivers what is queued (CountQueuedMessages) and closes both files;
// harmless when they are closed.
void CloseMessageFiles();

}  // namespace quillmore

#endif  // QUILLMORE_HOSTFILES_MESSAGES_H_
