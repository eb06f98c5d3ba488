// External message files: the pair through which messages reach the players.
//
// "mess.ext" holds the stored texts one after the other and "messpnt.ext" a
// 16-bit message count with one pointer record per message (the format, and
// the check of a pair, in hostfiles/messagepair.h). Messages are only
// appended.
//
// Messages reach the host only with the save they report on. Queued
// messages are held by the module; the pair is looked at (both files opened
// once, the count and every counted record checked) at the first one.
// WriteQueuedMessages puts the texts behind the end of "mess.ext" and the
// records behind the count of "messpnt.ext", synced, where the host does not
// see them yet; CountQueuedMessages then writes the new count, which makes
// them visible. A file of the pair that did not exist is created whole (with
// count 0) through a replacement, so it joins the save transaction, in the
// letter case of the file the pair has. TakeBackQueuedMessages gives both
// files their old length and bytes. The save transaction runs the three
// around the renames of its files (its before- and after-commit steps and
// its take-back, runtime/savetransaction.h); CloseMessageFiles (the clean-up at RuntimeStop)
// delivers what is still queued; a process that ends without either, a
// fatal stop included, takes the written messages back from its exit
// handler, so a failed run tells no player of changes that did not land.
//
// A pair that fails the check ("External message file is corrupt: ...",
// naming what is wrong) or cannot take another message ("External message
// file is full: ...") is reported once, left untouched, and the run's
// messages are refused (MessagesRefused). A file of the pair that stands
// there but cannot be opened, or read, ends the process with the reason of
// that one open. CheckPlayerMessages makes the same checks over the pair
// without opening it for writing, for a preview.
#ifndef QUILLMORE_HOSTFILES_MESSAGES_H_
#define QUILLMORE_HOSTFILES_MESSAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "hostfiles/messagepair.h"
#include "runtime/commitrecord.h"

namespace quillmore {

class SaveTransaction;

// One message as a sink receives it.
struct PlayerMessage {
  int32_t receiver = 0;
  std::string text;
};

// What the checks of QueuePlayerMessage say of a row of messages.
struct MessageCheck {
  std::vector<std::string> errors;  // the errors it would report, in order
  bool refused = false;             // the pair would refuse the messages
  bool fatal = false;               // the last error would end the process
};

// Appends one message for the receiver to the pair. 1 when it was stored or
// the text is empty; 0 when it could not be stored (reported). The caller's
// text is not changed.
// REQUIRES: text given; the runtime is started.
int QueuePlayerMessage(int32_t receiver, const char* text);
// True when the pair was found corrupt or full in this batch (reported).
bool MessagesRefused();
// Makes every check QueuePlayerMessage makes before anything changes, for
// these messages queued in this order, over the pair as it is now: the
// files are opened for reading only, nothing is reported or kept, and the
// messages queued so far are not touched.
// REQUIRES: the game directory is set.
MessageCheck CheckPlayerMessages(const std::vector<PlayerMessage>& messages);
// What the save's commit record needs to take the queued messages back in a
// later run: the pair's files as found, their lengths, the old and the new
// count. Nothing present when no message is queued.
void DescribeQueuedMessages(MessagePairUndo& pair);
// True from WriteQueuedMessages until the count is written (or they are
// taken back): only then is there anything to take back.
bool QueuedMessagesWritten();
// Writes the queued texts and records behind what the host sees, synced (a
// file of the pair made new goes to save). 1 when written or nothing is
// queued; 0 (reported) otherwise.
int WriteQueuedMessages(SaveTransaction& save);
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
