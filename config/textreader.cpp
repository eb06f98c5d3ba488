#include "config/textreader.h"

#include <cstdint>
#include <cstring>

#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

// Blank, tab, newline, vertical tab, form feed and carriage return.
bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Delimiters of the section name after "%".
bool IsHeaderDelimiter(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the header line (starting at its "%") names the wanted section;
// the active flag is left alone (*named false) when no name follows.
bool HeaderSelects(const char* header, const char* sectionName, bool* named) {
  const char* token = header + 1;
  while (*token != '\0' && IsHeaderDelimiter(*token)) ++token;
  std::size_t length = 0;
  while (token[length] != '\0' && !IsHeaderDelimiter(token[length])) ++length;
  *named = length > 0;
  if (length != std::strlen(sectionName)) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (UpperCase(token[i]) != UpperCase(sectionName[i])) return false;
  }
  return true;
}

}  // namespace

int ReadConfigStream(HostStream& stream, const char* label, const char* sectionName,
                     bool startActive, ConfigAssignmentHandler handler, ConfigReporter reporter) {
  Require(static_cast<bool>(stream) && label != nullptr && sectionName != nullptr &&
          handler != nullptr && reporter != nullptr);
  char line[kConfigLineBufferSize];
  char raw[kConfigLineBufferSize];
  bool active = startActive;
  uint32_t lineNumber = 0;
  for (;;) {
    if (stream.AtEnd()) return 1;
    ++lineNumber;
    if (stream.ReadLine(line, kConfigLineBufferSize) == nullptr) {
      if (stream.AtEnd()) return 1;
      reporter("%s: unable to read file at line %u", label, static_cast<unsigned>(lineNumber));
      return 0;
    }
    // A line that is not split reaches the handler as read; a zero byte
    // ends the line as far as the reader is concerned.
    char* start = SkipBlanks(line);
    if (start == nullptr || *start == '#') {
      handler(nullptr, nullptr, line);
      continue;
    }
    if (*start == '%') {
      handler(nullptr, nullptr, line);
      bool named = false;
      bool selects = HeaderSelects(start, sectionName, &named);
      if (named) active = selects;
      continue;
    }
    if (!active) {
      handler(nullptr, nullptr, line);
      continue;
    }

    // The raw copy is taken before the line is split.
    std::memcpy(raw, line, std::strlen(line) + 1);
    char* equals = std::strchr(start, '=');
    if (equals == nullptr) {
      reporter("%s: expected assignment at line %u", label, static_cast<unsigned>(lineNumber));
      continue;
    }
    *equals = '\0';
    char* value = SkipBlanks(equals + 1);
    if (value == nullptr) {
      reporter("%s: expecting value to assign at line %u", label,
               static_cast<unsigned>(lineNumber));
      continue;
    }
    TrimTrailingBlanks(value);
    TrimTrailingBlanks(start);
    if (*start == '\0') {
      reporter("%s: expecting parameter name to assign to at line %u", label,
               static_cast<unsigned>(lineNumber));
      continue;
    }
    if (handler(start, value, raw) == 0) {
      reporter("%s: parameter error at line %u", label, static_cast<unsigned>(lineNumber));
    }
  }
}

int ParseConfigSection(HostStream& stream, const char* label, const char* sectionName,
                       bool startActive, ConfigAssignmentHandler handler) {
  return ReadConfigStream(stream, label, sectionName, startActive, handler, ReportError);
}

void SilentReporter(const char* /*format*/, ...) {}

int MatchKeyword(const char* word, const char* keywordList) {
  Require(keywordList != nullptr);
  if (word == nullptr) return -1;
  return MatchKeywordOf(word, std::strlen(word), keywordList);
}

char* SkipBlanks(char* text) {
  if (text == nullptr) return nullptr;
  while (IsWhiteSpace(*text)) ++text;
  return *text == '\0' ? nullptr : text;
}

void TrimTrailingBlanks(char* text) {
  if (text == nullptr) return;
  std::size_t length = std::strlen(text);
  while (length > 0 && IsWhiteSpace(text[length - 1])) text[--length] = '\0';
}

}  // namespace quillmore
