#include "hostfiles/messages.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"

namespace quillmore {
namespace {

constexpr const char* kPointerFileName = "messpnt.ext";
constexpr const char* kTextFileName = "mess.ext";
constexpr unsigned char kCarriageReturn = 13;
// Every stored byte is the text's byte plus this, modulo 256.
constexpr unsigned char kByteShift = 13;
constexpr std::size_t kMaxStoredLength = 65535;
constexpr uint32_t kMaxCount = 65535;
constexpr int64_t kMaxTextEnd = 0xFFFFFFFF;  // positions are 32-bit
constexpr int64_t kCountSize = 2;
constexpr int64_t kRecordSize = 8;

constexpr auto kMessagePointerFields = ExpandFields<3>({
    {offsetof(MessagePointerRecord, receiver), FieldInt16Wide},
    {offsetof(MessagePointerRecord, position), FieldInt32},
    {offsetof(MessagePointerRecord, length), FieldInt16},
});

// One file of the pair as the run found it.
struct PairFile {
  HostStream stream;  // open in place when the file existed
  bool existed = false;
  int64_t oldLength = 0;
};

struct MessageState {
  bool registered = false;   // CloseMessageFiles is in the clean-up registry
  bool exitHandler = false;  // TakeBackQueuedMessages is among the exit handlers
  bool opened = false;       // the pair was looked at and its count read
  bool refused = false;      // corrupt or full: reported, the run's messages refused
  PairFile pointers;         // "messpnt.ext"
  PairFile texts;            // "mess.ext"
  uint16_t count = 0;        // records the pointer file counts
  std::vector<MessagePointerRecord> records;  // this run's, behind the count
  std::vector<unsigned char> stored;          // this run's texts, stored form
  bool written = false;             // records and texts are in the files, the count not yet
  int64_t keptFrom = 0;             // old bytes of the pointer file the records cover...
  std::vector<unsigned char> kept;  // ...kept to put back
};

// Constructed before the first exit handler is registered, so the exit
// handlers run while it still exists.
MessageState& State() {
  static MessageState state;
  return state;
}

int64_t RecordOffset(uint32_t index) { return kCountSize + kRecordSize * index; }

// Opens a file of the pair in place when it exists; a file that exists but
// cannot be opened ends the process.
PairFile OpenPairFile(const char* name) {
  PairFile file;
  file.stream = OpenUpdateFile(name, InGameDir + KeepContents + MayFail);
  if (!file.stream) {
    if (errno != ENOENT) OpenUpdateFile(name, InGameDir + KeepContents);  // reports and ends
    return file;
  }
  file.existed = true;
  file.oldLength = file.stream.Length();
  return file;
}

// Looks at the pair once: reads the count and checks that the pointer file
// holds the records it counts. false (reported) when it does not.
bool OpenPair(MessageState& state) {
  state.pointers = OpenPairFile(kPointerFileName);
  state.count = 0;
  if (state.pointers.existed) {
    uint16_t count = 0;
    state.pointers.stream.Seek(0);
    // A file too short for a count is started afresh with count 0.
    if (state.pointers.oldLength >= kCountSize && ReadLE16Array(&count, 1, state.pointers.stream))
      state.count = count;
    if (state.pointers.stream.ReadFailed()) {
      ReportFatal("unable to read '%s': %s", state.pointers.stream.path().c_str(),
                  std::strerror(errno));
    }
    // A file that ends before its last record cannot take a new one: the
    // records behind the count are not this file's.
    if (state.pointers.oldLength >= kCountSize &&
        state.pointers.oldLength < RecordOffset(state.count)) {
      ReportError(
          "External message file is corrupt: '%s' counts %u messages, which take %lld bytes, "
          "but holds %lld bytes",
          kPointerFileName, static_cast<unsigned>(state.count),
          static_cast<long long>(RecordOffset(state.count)),
          static_cast<long long>(state.pointers.oldLength));
      state.pointers = PairFile{};
      state.refused = true;
      return false;
    }
  }
  state.texts = OpenPairFile(kTextFileName);
  if (!state.exitHandler) {
    state.exitHandler = true;
    std::atexit(TakeBackQueuedMessages);
  }
  state.opened = true;
  return true;
}

void RefuseAsFull(MessageState& state, const char* what) {
  ReportError("External message file is full: %s", what);
  state.refused = true;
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

bool WriteRecords(const MessageState& state, HostStream& stream) {
  for (const MessagePointerRecord& record : state.records) {
    if (!WriteRecord(kMessagePointerDescriptor, &record, stream)) return false;
  }
  return true;
}

bool WriteTexts(MessageState& state) {
  state.written = true;  // from here a failure must take the texts back
  if (state.texts.existed) {
    HostStream& stream = state.texts.stream;
    return stream.Seek(state.texts.oldLength) &&
           stream.Write(state.stored.data(), state.stored.size()) && stream.Sync();
  }
  HostStream stream = OpenOutputFile(kTextFileName, InGameDir);
  return stream.Write(state.stored.data(), state.stored.size()) && stream.Close() == 1;
}

bool WritePointers(MessageState& state) {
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
    uint16_t zero = 0;
    if (state.keptFrom == 0 && (!stream.Seek(0) || !WriteLE16Array(&zero, 1, stream))) return false;
    return stream.Seek(RecordOffset(state.count)) && WriteRecords(state, stream) && stream.Sync();
  }
  // A new pointer file appears whole, with count 0 until the messages count.
  HostStream stream = OpenOutputFile(kPointerFileName, InGameDir);
  uint16_t zero = 0;
  return WriteLE16Array(&zero, 1, stream) && WriteRecords(state, stream) && stream.Close() == 1;
}

}  // namespace

constexpr RecordDescriptor kMessagePointerDescriptor = DescriptorOf(kMessagePointerFields);

int QueuePlayerMessage(int32_t receiver, const char* text) {
  Require(text != nullptr);
  MessageState& state = State();
  if (!state.registered) {
    RegisterCleanup(CloseMessageFiles);
    state.registered = true;
  }
  std::size_t textLength = std::strlen(text);
  if (textLength == 0) return 1;

  bool addReturn = static_cast<unsigned char>(text[textLength - 1]) != kCarriageReturn;
  std::size_t storedLength = textLength + (addReturn ? 1 : 0);
  if (storedLength > kMaxStoredLength) {
    ReportError("Message of %zu bytes is too long for '%s' (at most %zu)", storedLength,
                kTextFileName, kMaxStoredLength);
    return 0;
  }
  // Corrupt or full is said once; the rest of the run's messages are refused.
  if (state.refused) return 0;
  if (!state.opened && !OpenPair(state)) return 0;
  if (state.count + state.records.size() >= kMaxCount) {
    RefuseAsFull(state, "'messpnt.ext' holds 65535 messages");
    return 0;
  }
  int64_t textEnd = state.texts.oldLength + static_cast<int64_t>(state.stored.size());
  if (textEnd + static_cast<int64_t>(storedLength) > kMaxTextEnd) {
    RefuseAsFull(state, "'mess.ext' cannot grow beyond 4 GiB");
    return 0;
  }
  state.records.push_back(MessagePointerRecord{receiver, static_cast<uint32_t>(textEnd + 1),
                                               static_cast<uint16_t>(storedLength)});
  std::size_t at = state.stored.size();
  state.stored.insert(state.stored.end(), text, text + textLength);
  if (addReturn) state.stored.push_back(kCarriageReturn);
  // Through plain pointers, so the loop is done many bytes at a time.
  unsigned char* const end = state.stored.data() + state.stored.size();
  for (unsigned char* byte = state.stored.data() + at; byte != end; ++byte) {
    *byte = static_cast<unsigned char>(*byte + kByteShift);
  }
  return 1;
}

bool MessagesRefused() { return State().refused; }

bool QueuedMessagesWritten() { return State().written; }

void DescribeQueuedMessages(MessagePairUndo& pair) {
  const MessageState& state = State();
  pair = MessagePairUndo{};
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

int WriteQueuedMessages() {
  MessageState& state = State();
  if (state.records.empty() || state.written) return 1;
  if (!WriteTexts(state)) {
    ReportError("Can't write file '%s'", kTextFileName);
    return 0;
  }
  if (!WritePointers(state)) {
    ReportError("Can't write file '%s'", kPointerFileName);
    return 0;
  }
  return 1;
}

int CountQueuedMessages() {
  MessageState& state = State();
  if (state.records.empty()) {
    Reset(state);
    return 1;
  }
  if (!state.written && !WriteQueuedMessages()) return 0;
  if (!state.pointers.existed) {
    // The new pointer file is in place now.
    state.pointers.stream = OpenUpdateFile(kPointerFileName, InGameDir + KeepContents + MayFail);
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
  MessageState& state = State();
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
  MessageState& state = State();
  if (!CountQueuedMessages()) TakeBackQueuedMessages();
  Reset(state);
  state.registered = false;
}

}  // namespace quillmore
