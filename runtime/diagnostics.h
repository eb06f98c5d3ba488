// Diagnostics: every message of the system passes through one routine that
// writes it first to the log (once open) and then to standard output. A
// line composed already may skip the formatter (ReportInfoText), and the
// lines of a loop may be held and written out in blocks (HeldInfoLines),
// with the same bytes in the same order.
//
// Prefixes: none (information), "Warning: ", "Error: " (errors and fatal
// errors). Each carriage return (13) in a message starts a new output line;
// the carriage returns themselves are not written. A formatted message is cut
// to fit the 1024-byte message buffer.
#ifndef QUILLMORE_RUNTIME_DIAGNOSTICS_H_
#define QUILLMORE_RUNTIME_DIAGNOSTICS_H_

#include <cstdarg>
#include <cstddef>
#include <string_view>

namespace quillmore {

class HostStream;

// Size of the message buffer, terminating zero included.
inline constexpr int kMessageBufferSize = 1024;

void ReportInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes the log and ends the process with status -1 (255).
[[noreturn]] void ReportFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "Assertion failed! File: %s  Line: %d\n" through ReportFatal.
[[noreturn]] void AssertionFailed(const char* module, int line);

// The internal assertion: a broken precondition ends the process, naming
// the file and line of the caller.
inline void Require(bool condition, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
  if (!condition) AssertionFailed(file, line);
}

// A message composed already, written as ReportInfo("%.*s", text) writes it
// (cut to the buffer and at a zero byte, each carriage return starting a new
// line) without going through the formatter.
void ReportInfoText(std::string_view text);
// Holds the lines of a loop and writes them out in blocks of a few KiB: each
// line as ReportInfoText writes it, and in the same order with every other
// message, since any other message, FlushLog, SetLogStream and the end of
// the holder's life write what is held first. Holders share one store.
// Standard output must take nothing else while lines are held.
class HeldInfoLines {
 public:
  HeldInfoLines();
  ~HeldInfoLines();
  HeldInfoLines(const HeldInfoLines&) = delete;
  HeldInfoLines& operator=(const HeldInfoLines&) = delete;
  void Add(std::string_view text);
  // Add for a text known to be plain (IsPlainMessageText): held as Add holds
  // it, without looking for a zero byte or a carriage return.
  // REQUIRES: IsPlainMessageText(text).
  void AddPlain(std::string_view text);
  // For a plain line composed in place: where a line of at most size
  // characters can be written when the held lines have room for it as they
  // are, else nullptr (then AddPlain holds it, writing out what is held
  // first, as it would have). Hold then holds the length characters written
  // there as AddPlain holds them. REQUIRES: size is at most the longest
  // message; for Hold, length is at most the size asked for and the text
  // written is plain, and nothing was added since Room.
  char* Room(std::size_t size);
  void Hold(std::size_t length);
};

// True when text is at most the longest message and holds neither a zero
// byte nor a carriage return: a message then writes it as it is, with a line
// end. For checking, at compile time, the pieces a plain line is made of.
constexpr bool IsPlainMessageText(std::string_view text) {
  return text.size() < static_cast<std::size_t>(kMessageBufferSize) &&
         text.find('\0') == std::string_view::npos && text.find('\r') == std::string_view::npos;
}

// The shared routine behind the five message operations.
void WriteDiagnostic(const char* prefix, const char* format, va_list arguments);

// Makes the message buffer now, so that later messages need no memory (the
// stdout buffer and the log's are taken at their first line).
void ReserveDiagnostics();

// Gives standard output a buffer of kConsoleBufferSize bytes when it is not
// a terminal, so a run's console text goes out in one write at the end (or
// whenever the buffer fills, or stdout is flushed); a terminal keeps the C
// library's line buffering, and a descriptor that cannot be examined keeps
// its defaults too. Call before anything is written to standard output;
// later calls do nothing. Write errors show as before: at the flush that
// meets them, through ferror and fflush.
inline constexpr int kConsoleBufferSize = 64 * 1024;
void BufferConsole();

// The log of the run, or nullptr. The stream stays owned by the caller and
// must outlive every later message.
void SetLogStream(HostStream* log);
// Writes out what the log holds so far (called before the process ends).
void FlushLog();

// Test and fuzzing seam: when set, a fatal stop calls this handler after the
// message has been written instead of ending the process. The handler must
// not return (it may throw or jump).
using FatalHandler = void (*)(int status);
void SetFatalHandler(FatalHandler handler);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_DIAGNOSTICS_H_
