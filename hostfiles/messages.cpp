#include "hostfiles/messages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "gamedata/recordrun.h"
#include "hostfiles/messagepair.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/savetransaction.h"
#include "runtime/textformat.h"
#include "runtime/uppercase.h"

namespace quillmore {
namespace {

constexpr const char* kPointerFileName = kMessagePointerFileName;
constexpr const char* kTextFileName = kMessageTextFileName;
constexpr int64_t kCountSize = kMessageCountSize;
constexpr std::size_t kReservedMessages = 32;
constexpr std::size_t kReservedMessageBytes = 16 * 1024;

// One file of the pair as the run found it.
struct PairFile {
  HostStream stream;  // open in place when the file existed (read only for a look)
  bool existed = false;
  int64_t oldLength = 0;
  std::string name;  // the name a new file is made under
};

// The run's queue and the pair it goes to; a preview's check keeps one of
// its own that only looks.
struct MessageState {
  bool lookOnly = false;  // the pair is only looked at (read only), never written
  bool opened = false;    // the pair was looked at and its count read
  bool refused = false;   // corrupt or full: reported, the run's messages refused
  PairFile pointers;      // "messpnt.ext"
  PairFile texts;         // "mess.ext"
  uint16_t count = 0;     // records the pointer file counts
  std::vector<MessagePointerRecord> records;  // this run's, behind the count
  std::vector<unsigned char> stored;          // this run's texts, stored form
  bool written = false;             // records and texts are in the files, the count not yet
  int64_t keptFrom = 0;             // old bytes of the pointer file the records cover...
  std::vector<unsigned char> kept;  // ...kept to put back
};

// The run's queue exists from the first message of a start of the runtime;
// its clean-up delivers what is still queued before it goes.
using MessageStorage = RuntimeStorage<MessageState, CloseMessageFiles>;

// Kept for the process: the exit handler is registered once.
struct ExitHandlerState {
  bool registered = false;  // TakeBackQueuedMessages is among the exit handlers
};

ExitHandlerState& State() {
  static ExitHandlerState state;
  return state;
}

int64_t RecordOffset(uint32_t index) { return MessageRecordOffset(index); }

// The path a failed open of name tried: as named, unless nothing stands
// under that name (then the upper-case one). Only for the message.
std::string FailedOpenPath(const char* name) {
  std::string path = GameDirectory() + "/" + name;
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return path;
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  return GameDirectory() + "/" + upper;
}

// Opens a file of the pair once: in place when it exists, or (for a look)
// for reading, or only its length for "mess.ext". found tells what stands
// under the name. false with error (the message that ends the run) when a
// file stands there but cannot be opened.
bool OpenPairFile(bool lookOnly, const char* name, PairFile& file, MessagePairFile& found,
                  std::string& error) {
  file = PairFile{};
  file.name = name;
  if (lookOnly) {
    bool pointers = std::strcmp(name, kPointerFileName) == 0;
    if (!LookAtMessageFile(GameDirectory(), name, pointers, found, file.stream)) {
      error = FormatString("unable to read '%s': %s", found.path.c_str(), std::strerror(errno));
      return false;
    }
  } else {
    file.stream =
        OpenUpdateFile(name, FilePlace::Game, OpenOption::KeepContents | OpenOption::MayFail);
    if (!file.stream) {
      int failure = errno;
      if (failure == ENOENT || failure == ENOTDIR) {
        found.path = GameDirectory() + "/" + name;
        return true;
      }
      found.path = FailedOpenPath(name);
      if (failure == EISDIR) {
        found.found = MessagePairFile::Found::Directory;
        return true;
      }
      error = FormatString("unable to open '%s' for update: %s", found.path.c_str(),
                           std::strerror(failure));
      return false;
    }
    found.found = MessagePairFile::Found::File;
    found.path = file.stream.path();
    found.length = file.stream.Length();
    found.stream = &file.stream;
  }
  file.existed = found.found == MessagePairFile::Found::File;
  file.oldLength = found.length;
  return true;
}

// How looking at the pair ended.
enum class Opening { Open, Refused, Fatal };

// Looks at the pair once, before anything changes: opens both files and
// judges them (CheckMessagePair). Refused (with the error to report) for a
// corrupt pair, Fatal (with the message that ends the run) for a file that
// cannot be opened or read.
Opening OpenPair(MessageState& state, std::string& error) {
  MessagePairFile found[2];
  PairFile* files[2] = {&state.pointers, &state.texts};
  const char* names[2] = {kPointerFileName, kTextFileName};
  for (int i = 0; i < 2; ++i) {
    if (!OpenPairFile(state.lookOnly, names[i], *files[i], found[i], error)) return Opening::Fatal;
  }
  // A file the pair lacks is made in the letter case of the one it has.
  for (int i = 0; i < 2; ++i) {
    const MessagePairFile& other = found[1 - i];
    if (found[i].found != MessagePairFile::Found::Absent ||
        other.found == MessagePairFile::Found::Absent)
      continue;
    files[i]->name = MessagePartnerName(other.path, names[i]);
    found[i].path = GameDirectory() + "/" + files[i]->name;
  }
  MessagePairCheck check = CheckMessagePair(found[0], found[1]);
  if (check.verdict == MessagePairCheck::Verdict::Unreadable) {
    error = check.problem;
    return Opening::Fatal;
  }
  if (check.verdict == MessagePairCheck::Verdict::Corrupt) {
    // Neither file is touched, and no message of the run is added.
    error = "External message file is corrupt: " + check.problem;
    state.pointers = PairFile{};
    state.texts = PairFile{};
    state.refused = true;
    return Opening::Refused;
  }
  state.count = check.count;
  if (!state.lookOnly && !State().registered) {
    State().registered = true;
    std::atexit(TakeBackQueuedMessages);
  }
  state.opened = true;
  return Opening::Open;
}

// Forgets the run's messages and closes the pair.
void Reset(MessageState& state) {
  state.pointers = PairFile{};
  state.texts = PairFile{};
  state.records.clear();
  state.stored.clear();
  state.kept.clear();
  state.keptFrom = 0;
  state.count = 0;
  state.opened = false;
  state.refused = false;
  state.written = false;
}

// The records, after a count of 0 when zeroCount (for a file that has none
// yet), encoded together and handed to the system in one piece, straight
// from where they were encoded.
bool WriteRecords(const MessageState& state, bool zeroCount, HostStream& stream) {
  constexpr auto kRecordSize = static_cast<std::size_t>(kMessagePointerRecordSize);
  const std::size_t start = zeroCount ? static_cast<std::size_t>(kCountSize) : 0;
  // Zero-filled: the count of 0 is two zero bytes.
  std::vector<unsigned char> bytes(start + state.records.size() * kRecordSize);
  std::size_t at = start;
  for (const MessagePointerRecord& record : state.records) {
    at += EncodeRecord(kMessagePointerDescriptor, &record, {bytes.data() + at, kRecordSize});
  }
  Require(at == bytes.size());
  return stream.WriteThrough(bytes.data(), bytes.size());
}

// A file of the pair that did not exist is made whole: through the save
// when there is one, else replaced at once.
HostStream OpenNewPairFile(const std::string& name, SaveTransaction* save) {
  return save != nullptr ? save->OpenReplaced(name.c_str())
                         : OpenOutputFile(name.c_str(), FilePlace::Game);
}

// The texts go to the system straight from where they are stored, in the
// one piece they make, rather than through the stream's buffer.
bool WriteTexts(MessageState& state, SaveTransaction* save) {
  state.written = true;  // from here a failure must take the texts back
  if (state.texts.existed) {
    HostStream& stream = state.texts.stream;
    return stream.Seek(state.texts.oldLength) &&
           stream.WriteThrough(state.stored.data(), state.stored.size()) && stream.Sync();
  }
  HostStream stream = OpenNewPairFile(state.texts.name, save);
  return stream.WriteThrough(state.stored.data(), state.stored.size()) && stream.Close() == 1;
}

bool WritePointers(MessageState& state, SaveTransaction* save) {
  if (state.pointers.existed) {
    HostStream& stream = state.pointers.stream;
    // A file too short for its count gets count 0 first, as a new one has.
    state.keptFrom = state.pointers.oldLength < kCountSize ? 0 : RecordOffset(state.count);
    state.kept.resize(static_cast<std::size_t>(state.pointers.oldLength - state.keptFrom));
    if (!stream.Seek(state.keptFrom) ||
        stream.Read(state.kept.data(), state.kept.size()) != state.kept.size()) {
      errno = EIO;
      return false;
    }
    // Count 0 right before the first record: the two are one piece.
    if (state.keptFrom == 0 && RecordOffset(state.count) == kCountSize)
      return stream.Seek(0) && WriteRecords(state, true, stream) && stream.Sync();
    uint16_t zero = 0;
    if (state.keptFrom == 0 && (!stream.Seek(0) || !WriteLE16Array(&zero, 1, stream))) return false;
    return stream.Seek(RecordOffset(state.count)) && WriteRecords(state, false, stream) &&
           stream.Sync();
  }
  // A new pointer file appears whole, with count 0 until the messages count
  // (written through the descriptor kept open here).
  HostStream stream = OpenNewPairFile(state.pointers.name, save);
  return WriteRecords(state, true, stream) && stream.CloseKeepingOpen(state.pointers.stream) == 1;
}

// Writes the queued texts and records (a file made new goes to save, or
// without one is replaced at once).
int WriteQueued(MessageState& state, SaveTransaction* save) {
  if (state.records.empty() || state.written) return 1;
  if (!WriteTexts(state, save)) {
    ReportError("Can't write file '%s'", kTextFileName);
    return 0;
  }
  if (!WritePointers(state, save)) {
    ReportError("Can't write file '%s'", kPointerFileName);
    return 0;
  }
  return 1;
}

// What became of one message.
enum class Admission { Stored, Empty, TooLong, Refused, Fatal };

// The one way a message enters the queue: the text's length is checked,
// the pair is looked at (at the first message) and must be able to take the
// message; then its record and stored text are kept. error is what the run
// reports (empty when nothing is to be said); for Fatal, the message that
// ends the run.
Admission Admit(MessageState& state, int32_t receiver, const char* text, std::string& error) {
  std::size_t textLength = std::strlen(text);
  if (textLength == 0) return Admission::Empty;

  bool addReturn = static_cast<unsigned char>(text[textLength - 1]) != kMessageLineEnd;
  std::size_t storedLength = textLength + (addReturn ? 1 : 0);
  if (storedLength > kMaxStoredMessageLength) {
    error = FormatString("Message of %zu bytes is too long for '%s' (at most %zu)", storedLength,
                         kTextFileName, kMaxStoredMessageLength);
    return Admission::TooLong;
  }
  // Corrupt or full is said once; the rest of the run's messages are refused.
  if (state.refused) return Admission::Refused;
  if (!state.opened) {
    Opening opening = OpenPair(state, error);
    if (opening == Opening::Fatal) return Admission::Fatal;
    if (opening == Opening::Refused) return Admission::Refused;
  }
  const char* full = nullptr;
  int64_t textEnd = state.texts.oldLength + static_cast<int64_t>(state.stored.size());
  if (state.count + state.records.size() >= kMaxMessageCount)
    full = "'messpnt.ext' holds 65535 messages";
  else if (textEnd + static_cast<int64_t>(storedLength) > kMaxMessageTextEnd)
    full = "'mess.ext' cannot grow beyond 4 GiB";
  if (full != nullptr) {
    error = FormatString("External message file is full: %s", full);
    state.refused = true;
    return Admission::Refused;
  }
  if (state.records.empty()) {
    // Room for a run's reports (some 20 pages of at most 2 KiB) at once,
    // rather than growing page by page.
    state.records.reserve(kReservedMessages);
    state.stored.reserve(kReservedMessageBytes);
  }
  state.records.push_back(MessagePointerRecord{receiver, static_cast<uint32_t>(textEnd + 1),
                                               static_cast<uint16_t>(storedLength)});
  // The stored form made as the text is copied in, through plain pointers,
  // so the loop is done many bytes at a time.
  const std::size_t at = state.stored.size();
  state.stored.resize(at + storedLength);
  unsigned char* const stored = state.stored.data() + at;
  const auto* const from = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < textLength; ++i) {
    stored[i] = static_cast<unsigned char>(from[i] + kMessageByteShift);
  }
  if (addReturn)
    stored[textLength] = static_cast<unsigned char>(kMessageLineEnd + kMessageByteShift);
  return Admission::Stored;
}

}  // namespace

int QueuePlayerMessage(int32_t receiver, const char* text) {
  Require(text != nullptr);
  MessageState& state = MessageStorage::Ensure();
  std::string error;
  Admission admission = Admit(state, receiver, text, error);
  if (admission == Admission::Fatal) ReportFatal("%s", error.c_str());
  if (!error.empty()) ReportError("%s", error.c_str());
  return admission == Admission::Stored || admission == Admission::Empty ? 1 : 0;
}

MessageCheck CheckPlayerMessages(const std::vector<PlayerMessage>& messages) {
  // A state of its own, which only looks: the run's queue is not touched
  // and nothing is written when it goes.
  MessageState look;
  look.lookOnly = true;
  MessageCheck check;
  for (const PlayerMessage& message : messages) {
    std::string error;
    Admission admission = Admit(look, message.receiver, message.text.c_str(), error);
    if (!error.empty()) check.errors.push_back(error);
    if (admission == Admission::Fatal) {
      check.fatal = true;
      break;
    }
  }
  check.refused = look.refused;
  return check;
}

bool MessagesRefused() {
  const MessageState* state = MessageStorage::Get();
  return state != nullptr && state->refused;
}

bool QueuedMessagesWritten() {
  const MessageState* state = MessageStorage::Get();
  return state != nullptr && state->written;
}

void DescribeQueuedMessages(MessagePairUndo& pair) {
  pair = MessagePairUndo{};
  if (MessageStorage::Get() == nullptr) return;
  const MessageState& state = *MessageStorage::Get();
  if (state.records.empty() || state.written) return;
  pair.present = true;
  if (state.texts.existed) {
    pair.texts = state.texts.stream.path();
    pair.textsLength = state.texts.oldLength;
  }
  if (state.pointers.existed) {
    pair.pointers = state.pointers.stream.path();
    pair.pointersLength = state.pointers.oldLength;
    pair.keptFrom = state.pointers.oldLength < kCountSize ? 0 : RecordOffset(state.count);
  }
  pair.oldCount = state.count;
  pair.newCount = static_cast<uint16_t>(state.count + state.records.size());
}

int WriteQueuedMessages(SaveTransaction& save) {
  if (MessageStorage::Get() == nullptr) return 1;
  return WriteQueued(*MessageStorage::Get(), &save);
}

int CountQueuedMessages() {
  if (MessageStorage::Get() == nullptr) return 1;
  MessageState& state = *MessageStorage::Get();
  if (state.records.empty()) {
    Reset(state);
    return 1;
  }
  // Delivered outside a save (at the clean-up), a new file is replaced at once.
  if (!state.written && !WriteQueued(state, nullptr)) return 0;
  if (!state.pointers.existed) {
    // The new pointer file is in place now, still open from its writing
    // (else opened again).
    if (!state.pointers.stream) {
      state.pointers.stream = OpenUpdateFile(state.pointers.name.c_str(), FilePlace::Game,
                                             OpenOption::KeepContents | OpenOption::MayFail);
    }
    state.pointers.existed = static_cast<bool>(state.pointers.stream);
  }
  uint16_t count = static_cast<uint16_t>(state.count + state.records.size());
  HostStream& stream = state.pointers.stream;
  if (!state.pointers.existed || !stream.Seek(0) || !WriteLE16Array(&count, 1, stream) ||
      !stream.Sync()) {
    ReportError("Can't write file '%s'", kPointerFileName);
    return 0;
  }
  // Counted: the messages are delivered, and nothing may take them back.
  state.written = false;
  Reset(state);
  return 1;
}

void TakeBackQueuedMessages() {
  if (MessageStorage::Get() == nullptr) return;
  MessageState& state = *MessageStorage::Get();
  if (state.written) {
    // Each existing file gets back its old length and bytes; a file this
    // run created goes with the save that staged it.
    if (state.texts.existed) {
      state.texts.stream.Recover();
      state.texts.stream.Truncate(state.texts.oldLength);
      state.texts.stream.Sync();
    }
    if (state.pointers.existed) {
      HostStream& stream = state.pointers.stream;
      stream.Recover();
      if (state.keptFrom > 0) {
        stream.Seek(0);
        WriteLE16Array(&state.count, 1, stream);
      }
      stream.Seek(state.keptFrom);
      stream.Write(state.kept.data(), state.kept.size());
      stream.Truncate(state.pointers.oldLength);
      stream.Sync();
    }
  }
  Reset(state);
}

void CloseMessageFiles() {
  if (MessageStorage::Get() == nullptr) return;
  if (!CountQueuedMessages()) TakeBackQueuedMessages();
  Reset(*MessageStorage::Get());
}

}  // namespace quillmore
