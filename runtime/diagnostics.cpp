#include "runtime/diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/textformat.h"

namespace quillmore {
namespace {

struct DiagnosticsState {
  char* buffer = nullptr;  // the message buffer, created at the first message
  char* held = nullptr;    // the held lines' room, right after it
  std::size_t heldLength = 0;
  HostStream* log = nullptr;
  FatalHandler fatalHandler = nullptr;
};

DiagnosticsState& State() {
  static DiagnosticsState state;
  return state;
}

// The message buffer holds a line as it goes out: the prefix (when it is
// at most kPrefixRoom characters) right before the message, whose carriage
// returns become line ends, and a line end after it.
constexpr std::size_t kPrefixRoom = 32;
constexpr std::size_t kLongestMessage = kMessageBufferSize - 1;
// Room for the lines a HeldInfoLines holds, their line ends included.
constexpr std::size_t kHeldRoom = 4096;

// The length of text as a message: cut to the buffer and at a zero byte, as
// "%.*s" cuts it.
std::size_t MessageLength(std::string_view text) {
  std::size_t length = text.size() < kLongestMessage ? text.size() : kLongestMessage;
  if (length == 0) return 0;
  const void* zero = std::memchr(text.data(), '\0', length);
  return zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text.data())
                         : length;
}

// Turns the length characters of text into lines: each carriage return
// becomes a line end, and a line end follows them (in place of a
// terminating zero, or of nothing).
void EndLines(char* text, std::size_t length) {
  char* const end = text + length;
  for (char* at = static_cast<char*>(std::memchr(text, '\r', length)); at != nullptr;
       at = static_cast<char*>(std::memchr(at + 1, '\r', static_cast<std::size_t>(end - at - 1)))) {
    *at = '\n';
  }
  *end = '\n';
}

// Writes out the held lines, before any other message.
void WriteHeld(DiagnosticsState& state) {
  if (state.heldLength == 0) return;
  if (state.log != nullptr && *state.log) state.log->Write(state.held, state.heldLength);
  std::fwrite(state.held, 1, state.heldLength, stdout);
  state.heldLength = 0;
}

}  // namespace

void ReserveDiagnostics() {
  DiagnosticsState& state = State();
  if (state.buffer == nullptr) {
    if (OutOfMemory()) OutOfMemoryBanner();
    // Not MemCalloc: its failure is reported through this routine.
    state.buffer = static_cast<char*>(TryCalloc(kPrefixRoom + kMessageBufferSize + kHeldRoom, 1));
    if (state.buffer == nullptr) OutOfMemoryBanner();
    state.held = state.buffer + kPrefixRoom + kMessageBufferSize;
  }
}

namespace {

// Writes the message of length characters that the buffer holds after its
// prefix room, after the held lines: each stretch between carriage returns
// becomes a line, and the prefix precedes the first only. The message ends
// before its buffer does, so the last line end takes the place of its
// terminating zero.
void WriteMessage(DiagnosticsState& state, const char* prefix, std::size_t prefixLength,
                  std::size_t length) {
  WriteHeld(state);
  char* const message = state.buffer + kPrefixRoom;
  EndLines(message, length);
  const char* line = message;
  std::size_t lineLength = length + 1;
  bool prefixInLine = prefixLength <= kPrefixRoom;
  if (prefixInLine && prefixLength != 0) {
    line -= prefixLength;
    lineLength += prefixLength;
    std::memcpy(state.buffer + kPrefixRoom - prefixLength, prefix, prefixLength);
  }
  if (state.log != nullptr && *state.log) {
    if (!prefixInLine) state.log->Write(prefix, prefixLength);
    state.log->Write(line, lineLength);
  }
  if (!prefixInLine) std::fwrite(prefix, 1, prefixLength, stdout);
  std::fwrite(line, 1, lineLength, stdout);
  // Warnings and errors reach the log's file at once, so a run that is
  // killed afterwards leaves them.
  if (prefixLength != 0) FlushLog();
}

}  // namespace

void WriteDiagnostic(const char* prefix, const char* format, va_list arguments) {
  DiagnosticsState& state = State();
  ReserveDiagnostics();
  char* message = state.buffer + kPrefixRoom;
  int written = FormatTextV(message, kMessageBufferSize, format, arguments);
  if (written < 0) message[0] = '\0';
  WriteMessage(state, prefix, std::strlen(prefix), std::strlen(message));
}

void ReportInfoText(std::string_view text) {
  DiagnosticsState& state = State();
  ReserveDiagnostics();
  char* message = state.buffer + kPrefixRoom;
  const std::size_t length = MessageLength(text);
  if (length != 0) std::memcpy(message, text.data(), length);
  WriteMessage(state, "", 0, length);
}

void ReportInfo(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteDiagnostic("", format, arguments);
  va_end(arguments);
}

void ReportWarning(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteDiagnostic("Warning: ", format, arguments);
  va_end(arguments);
}

void ReportError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteDiagnostic("Error: ", format, arguments);
  va_end(arguments);
}

namespace {

[[noreturn]] void ReportFatalV(const char* format, va_list arguments) {
  WriteDiagnostic("Error: ", format, arguments);
  FlushLog();
  std::fflush(stdout);
  if (State().fatalHandler != nullptr) State().fatalHandler(255);
  std::exit(-1);
}

}  // namespace

void ReportFatal(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ReportFatalV(format, arguments);
}

void AssertionFailed(const char* module, int line) {
  ReportFatal("Assertion failed! File: %s  Line: %d\n", module, line);
}

HeldInfoLines::HeldInfoLines() { ReserveDiagnostics(); }

HeldInfoLines::~HeldInfoLines() { WriteHeld(State()); }

void HeldInfoLines::Add(std::string_view text) {
  DiagnosticsState& state = State();
  const std::size_t length = MessageLength(text);
  if (state.heldLength + length + 1 > kHeldRoom) WriteHeld(state);
  char* const line = state.held + state.heldLength;
  if (length != 0) std::memcpy(line, text.data(), length);
  EndLines(line, length);
  state.heldLength += length + 1;
}

void BufferConsole() {
  // Static storage: the C library flushes standard output after every exit
  // handler and destructor has run. Pages never written are not resident.
  static char buffer[kConsoleBufferSize];
  static bool done = false;
  if (done) return;
  done = true;
  struct stat info;
  // The C library makes the same examination at the first output: a
  // terminal is line buffered, anything else fully buffered.
  if (::fstat(STDOUT_FILENO, &info) != 0) return;
  if (S_ISCHR(info.st_mode) && ::isatty(STDOUT_FILENO)) return;
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void HeldInfoLines::AddPlain(std::string_view text) {
  DiagnosticsState& state = State();
  const std::size_t length = text.size();
  Require(length <= kLongestMessage);
  if (state.heldLength + length + 1 > kHeldRoom) WriteHeld(state);
  char* const line = state.held + state.heldLength;
  std::memcpy(line, text.data(), length);
  line[length] = '\n';
  state.heldLength += length + 1;
}

char* HeldInfoLines::Room(std::size_t size) {
  DiagnosticsState& state = State();
  Require(size <= kLongestMessage);
  if (state.heldLength + size + 1 > kHeldRoom) return nullptr;
  return state.held + state.heldLength;
}

void HeldInfoLines::Hold(std::size_t length) {
  DiagnosticsState& state = State();
  Require(state.heldLength + length + 1 <= kHeldRoom);
  state.held[state.heldLength + length] = '\n';
  state.heldLength += length + 1;
}

void SetLogStream(HostStream* log) {
  WriteHeld(State());
  State().log = log;
}

void FlushLog() {
  WriteHeld(State());
  if (State().log != nullptr && *State().log) State().log->Flush();
}

void SetFatalHandler(FatalHandler handler) { State().fatalHandler = handler; }

}  // namespace quillmore
