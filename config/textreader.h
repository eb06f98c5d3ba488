// Configuration text reader: the one line reader behind every text
// configuration file of the host ("sconfig.src", "shiplist.txt",
// "hullfunc.txt", "quillmore.src").
//
// The reader splits an open text stream into sections ("% name" headers),
// picks out the lines of one wanted section, splits each of them at the first
// "=" into a trimmed name and value and hands the pair to a caller-supplied
// handler. Every other line reaches the handler with name and value nullptr.
// Line-level syntax errors go to a caller-supplied reporter as
// "<label>: <text> at line <n>". Lines are read 254 characters at a time;
// a longer physical line arrives in pieces, each counted as a line. Text
// after a zero byte in a line is ignored. The reader keeps no state between
// calls and uses no hidden tokenizer state, so handlers may use strtok.
#ifndef QUILLMORE_CONFIG_TEXTREADER_H_
#define QUILLMORE_CONFIG_TEXTREADER_H_

#include <cstddef>

#include "runtime/files.h"

namespace quillmore {

// Called for every line read. For an assignment of the active section, name
// and value are the trimmed, modifiable texts inside the reader's buffer
// (valid for the call only) and the result says whether the handler took it;
// for every other line name and value are nullptr and the result is ignored.
// rawLine is a copy of the line as read, newline included.
using ConfigAssignmentHandler = int (*)(char* name, char* value, const char* rawLine);
// Receives a printf-style format followed by the label and the line number.
using ConfigReporter = void (*)(const char* format, ...);

// Size of the line buffer: at most 254 characters per read and the zero.
inline constexpr int kConfigLineBufferSize = 255;

// Reads the stream to its end; 1 at the end of the stream, 0 after a read
// failure ("%s: unable to read file at line %u"). Lines before the first
// section header belong to the wanted section when startActive is true.
// REQUIRES: stream open; label, sectionName, handler and reporter given.
int ReadConfigStream(HostStream& stream, const char* label, const char* sectionName,
                     bool startActive, ConfigAssignmentHandler handler, ConfigReporter reporter);
// ReadConfigStream with ReportError as the reporter.
int ParseConfigSection(HostStream& stream, const char* label, const char* sectionName,
                       bool startActive, ConfigAssignmentHandler handler);
// A reporter that discards every message.
void SilentReporter(const char* format, ...);

// 0-based position of the first keyword of a blank-separated list that the
// word matches, or -1. A keyword's leading characters up to its first
// lower-case letter must be given; the rest may be left out ("EN" or
// "english" match "ENglish"). Letter case is ignored; an empty word matches
// nothing. REQUIRES: keywordList given.
int MatchKeyword(const char* word, const char* keywordList);
// MatchKeyword for the first wordLength characters of word; usable while
// compiling. REQUIRES: keywordList given.
constexpr int MatchKeywordOf(const char* word, std::size_t wordLength, const char* keywordList) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (wordLength == 0) return -1;
  int position = 0;
  const char* keyword = keywordList;
  for (;;) {
    std::size_t keywordLength = 0;
    while (keyword[keywordLength] != '\0' && keyword[keywordLength] != ' ') ++keywordLength;
    std::size_t mandatory = 0;
    while (mandatory < keywordLength && !(keyword[mandatory] >= 'a' && keyword[mandatory] <= 'z')) {
      ++mandatory;
    }
    if (wordLength >= mandatory && wordLength <= keywordLength) {
      std::size_t i = 0;
      while (i < wordLength && upper(word[i]) == upper(keyword[i])) ++i;
      if (i == wordLength) return position;
    }
    if (keyword[keywordLength] == '\0') return -1;
    keyword += keywordLength + 1;
    ++position;
  }
}

// The first character of text that is not white space (blank, tab, newline,
// vertical tab, form feed, carriage return); nullptr when there is none.
char* SkipBlanks(char* text);
// Overwrites trailing white space of text with zero bytes.
void TrimTrailingBlanks(char* text);

}  // namespace quillmore

#endif  // QUILLMORE_CONFIG_TEXTREADER_H_
