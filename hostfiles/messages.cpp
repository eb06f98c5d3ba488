#include "hostfiles/messages.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/memory.h"

namespace quillmore {
namespace {

constexpr const char* kPointerFileName = "messpnt.ext";
constexpr const char* kTextFileName = "mess.ext";
constexpr unsigned char kCarriageReturn = 13;
// Every stored byte is the text's byte plus this, modulo 256.
constexpr unsigned char kByteShift = 13;
constexpr std::size_t kMaxStoredLength = 65535;
constexpr uint16_t kMaxCount = 65535;
constexpr int64_t kMaxTextEnd = 0xFFFFFFFF;  // positions are 32-bit
constexpr int64_t kCountSize = 2;
constexpr int64_t kRecordSize = 8;

constexpr auto kMessagePointerFields = ExpandFields<3>({
    {offsetof(MessagePointerRecord, receiver), FieldInt16Wide},
    {offsetof(MessagePointerRecord, position), FieldInt32},
    {offsetof(MessagePointerRecord, length), FieldInt16},
});

struct MessageState {
  HostStream pointers;  // "messpnt.ext", read and written in place
  HostStream texts;     // "mess.ext", appended to
  uint16_t count = 0;   // records in "messpnt.ext", this run's included
  int64_t textEnd = 0;  // length of "mess.ext"
  bool registered = false;
  // The pointer file was found shorter than its count: it is not touched and
  // messages are refused until the pair is closed.
  bool corrupt = false;
};

// Constructed before the first exit handler is registered, so the exit
// handlers run while it still exists.
MessageState& State() {
  static MessageState state;
  return state;
}

int64_t RecordOffset(uint16_t index) { return kCountSize + kRecordSize * index; }

// Opens "messpnt.ext", creating it with count 0 when missing or too short,
// and positions it behind the last record. false when the file is corrupt.
bool OpenPointerFile(MessageState& state) {
  HostStream stream = OpenUpdateFile(kPointerFileName, InGameDir + KeepContents + MayFail);
  if (!stream) stream = OpenUpdateFile(kPointerFileName, InGameDir);
  uint16_t count = 0;
  if (!ReadLE16Array(&count, 1, stream)) {
    count = 0;
    stream.Seek(0);
    WriteLE16Array(&count, 1, stream);
  }
  // A file that ends before its last record cannot take a new one: the
  // records behind the count are not this file's.
  int64_t end = RecordOffset(count);
  if (stream.Length() < end || !stream.Seek(end) || stream.Tell() != end) {
    ReportError("External message file is corrupt");
    state.corrupt = true;
    stream.Close();
    return false;
  }
  stream.Flush();
  state.pointers = std::move(stream);
  state.count = count;
  std::atexit(CloseMessageFiles);
  return true;
}

void OpenTextFile(MessageState& state) {
  state.texts = OpenOutputFile(kTextFileName, InGameDir + AppendData);
  state.texts.Seek(0, SEEK_END);
  state.textEnd = state.texts.Tell();
}

// Writes the record and the stored text and hands both to the system, so a
// failure is known before the message counts as stored.
int StoreMessage(MessageState& state, int32_t receiver, const unsigned char* stored,
                 uint16_t length) {
  if (state.textEnd + length > kMaxTextEnd) {
    ReportError("External message file is full");
    return 0;
  }
  MessagePointerRecord record{receiver, static_cast<uint32_t>(state.textEnd + 1), length};
  if (!state.pointers.Seek(RecordOffset(state.count)) ||
      !WriteRecord(kMessagePointerDescriptor, &record, state.pointers) || !state.pointers.Flush()) {
    ReportError("Can't write file '%s'", kPointerFileName);
    return 0;
  }
  // On failure the record stays behind the count; the next message's record
  // takes its place.
  if (!state.texts.Write(stored, length) || !state.texts.Flush()) {
    ReportError("Can't write file '%s'", kTextFileName);
    return 0;
  }
  state.textEnd += length;
  ++state.count;
  return 1;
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
  if (state.corrupt) {
    ReportError("External message file is corrupt");
    return 0;
  }

  auto* stored = static_cast<unsigned char*>(MemAlloc(textLength + 2));
  std::memcpy(stored, text, textLength);
  if (addReturn) stored[textLength] = kCarriageReturn;
  for (std::size_t i = 0; i < storedLength; ++i) {
    stored[i] = static_cast<unsigned char>(stored[i] + kByteShift);
  }

  int result = 0;
  if (state.pointers || OpenPointerFile(state)) {
    if (state.count == kMaxCount) {
      ReportError("External message file is full");
    } else {
      if (!state.texts) OpenTextFile(state);
      result = StoreMessage(state, receiver, stored, static_cast<uint16_t>(storedLength));
    }
  }
  MemFree(stored);
  return result;
}

void CloseMessageFiles() {
  MessageState& state = State();
  if (state.pointers) {
    // A failed write of the count is not reported: the files are closed anyway.
    state.pointers.Seek(0);
    WriteLE16Array(&state.count, 1, state.pointers);
    state.pointers.Close();
  }
  if (state.texts) state.texts.Close();
  state.count = 0;
  state.textEnd = 0;
  state.corrupt = false;
  state.registered = false;
}

}  // namespace quillmore
