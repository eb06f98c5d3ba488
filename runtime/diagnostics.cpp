#include "runtime/diagnostics.h"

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

}  // namespace

void ReserveDiagnostics() {
  DiagnosticsState& state = State();
  if (state.buffer == nullptr) {
    if (OutOfMemory()) OutOfMemoryBanner();
    // Not MemCalloc: its failure is reported through this routine.
    state.buffer = static_cast<char*>(TryCalloc(kPrefixRoom + kMessageBufferSize, 1));
    if (state.buffer == nullptr) OutOfMemoryBanner();
  }
}

namespace {

// Writes the message of length characters that the buffer holds after its
// prefix room: each stretch between carriage returns becomes a line, and the
// prefix precedes the first only. The message ends before its buffer does,
// so the last line end takes the place of its terminating zero.
void WriteMessage(DiagnosticsState& state, const char* prefix, std::size_t prefixLength,
                  std::size_t length) {
  char* const message = state.buffer + kPrefixRoom;
  char* const end = message + length;
  for (char* at = static_cast<char*>(std::memchr(message, '\r', length)); at != nullptr;
       at = static_cast<char*>(std::memchr(at + 1, '\r', static_cast<std::size_t>(end - at - 1)))) {
    *at = '\n';
  }
  message[length] = '\n';
  const char* line = message;
  std::size_t lineLength = length + 1;
  bool prefixInLine = prefixLength <= kPrefixRoom;
  if (prefixInLine) {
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
  // Cut to the buffer and at a zero byte, as "%.*s" cuts it.
  constexpr std::size_t kLongest = kMessageBufferSize - 1;
  std::size_t length = text.size() < kLongest ? text.size() : kLongest;
  if (length != 0) {
    if (const void* zero = std::memchr(text.data(), '\0', length); zero != nullptr) {
      length = static_cast<std::size_t>(static_cast<const char*>(zero) - text.data());
    }
    std::memcpy(message, text.data(), length);
  }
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

void SetLogStream(HostStream* log) { State().log = log; }

void FlushLog() {
  if (State().log != nullptr && *State().log) State().log->Flush();
}

void SetFatalHandler(FatalHandler handler) { State().fatalHandler = handler; }

}  // namespace quillmore
