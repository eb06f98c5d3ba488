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

// Writes prefix and message to one output: each stretch between carriage
// returns becomes a line; the prefix precedes the first only.
template <class Sink>
void WritePieces(const char* prefix, const char* message, Sink write) {
  write(prefix, std::strlen(prefix));
  const char* piece = message;
  for (;;) {
    const char* end = std::strchr(piece, '\r');
    std::size_t length = end ? static_cast<std::size_t>(end - piece) : std::strlen(piece);
    write(piece, length);
    write("\n", 1);
    if (!end) break;
    piece = end + 1;
  }
}

}  // namespace

void WriteDiagnostic(const char* prefix, const char* format, va_list arguments) {
  DiagnosticsState& state = State();
  if (state.buffer == nullptr) {
    if (OutOfMemory()) OutOfMemoryBanner();
    // Not MemCalloc: its failure is reported through this routine.
    state.buffer = static_cast<char*>(TryCalloc(kMessageBufferSize, 1));
    if (state.buffer == nullptr) OutOfMemoryBanner();
  }
  int written = FormatTextV(state.buffer, kMessageBufferSize, format, arguments);
  if (written < 0) state.buffer[0] = '\0';
  if (state.log != nullptr && *state.log) {
    WritePieces(prefix, state.buffer,
                [&](const char* bytes, std::size_t n) { state.log->Write(bytes, n); });
  }
  WritePieces(prefix, state.buffer,
              [](const char* bytes, std::size_t n) { std::fwrite(bytes, 1, n, stdout); });
  // Warnings and errors reach the log's file at once, so a run that is
  // killed afterwards leaves them.
  if (*prefix != '\0') FlushLog();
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
