/*
 * Turns the message pair of a directory into decoded messages and formats them as a listing.
 * ReadMessageFiles looks at both files, has CheckMessagePair judge them, and only then opens the
 * text file and decodes each counted text with DecodeMessageText. Its result can go straight to
 * FormatMessageListing, which relies on the closing carriage returns being kept.
 */
#include "hostfiles/messagereader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "hostfiles/messagepair.h"
#include "runtime/files.h"
#include "runtime/textformat.h"

namespace quillmore {
namespace {}  // namespace

// Stored 78 becomes 65 ('A'), and stored 5 wraps to 248, since the cast to unsigned char reduces
// modulo 256.
std::string DecodeMessageText(const unsigned char* bytes, std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(static_cast<unsigned char>(bytes[i] - kMessageByteShift));
  return text;
}

int ReadMessageFiles(const std::string& directory, std::vector<StoredMessage>& messages,
                     std::string& error) {
  messages.clear();
  error.clear();
  struct stat status;
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    error = FormatString("'%s' is not a directory", directory.c_str());
    return 0;
  }
  // The pointer file is read whole; of "mess.ext" only its length is taken
  // until the texts are needed.
  MessagePairFile pointers, texts;
  HostStream pointerStream, textStream;
  // Both rounds pass pointerStream, but the second asks for no contents and so leaves the stream
  // as the first opened it.
  for (auto [file, name, contents] : {std::tuple{&pointers, kMessagePointerFileName, true},
                                      std::tuple{&texts, kMessageTextFileName, false}}) {
    if (!LookAtMessageFile(directory, name, contents, *file, pointerStream)) {
      error = FormatString("cannot open '%s': %s", file->path.c_str(), std::strerror(errno));
      return 0;
    }
  }
  // Gives the error about a missing text file the name that matches the pointer file's letter
  // case.
  if (texts.found == MessagePairFile::Found::Absent &&
      pointers.found != MessagePairFile::Found::Absent) {
    texts.path = directory + "/" + MessagePartnerName(pointers.path, kMessageTextFileName);
  }
  MessagePairCheck check = CheckMessagePair(pointers, texts);
  if (check.verdict != MessagePairCheck::Verdict::Sound) {
    error = check.problem;
    return 0;
  }
  // Must precede the test of counted, which is false for an absent pointer file too.
  if (pointers.found == MessagePairFile::Found::Absent) return 1;  // no message was ever queued
  // The writer starts such a file afresh; to a reader it is damaged.
  if (!check.counted) {
    error = FormatString("'%s' is truncated: %lld bytes, but the message count needs %lld",
                         pointers.path.c_str(), static_cast<long long>(pointers.length),
                         static_cast<long long>(kMessageCountSize));
    return 0;
  }
  // With count 0 the text file may be absent, so it must not be opened.
  if (check.count == 0) return 1;

  // A sound pair with a count above 0 has a text file, so texts.path is the path found.
  textStream = HostStream::OpenForReading(texts.path);
  if (!textStream) {
    error = FormatString("cannot open '%s': %s", texts.path.c_str(), std::strerror(errno));
    return 0;
  }
  std::vector<unsigned char> stored;
  std::vector<StoredMessage> found;
  for (uint16_t i = 0; i < check.count; ++i) {
    const MessagePointerRecord& record = check.records[i];
    stored.resize(record.length);
    // Seeking for every record lets texts lie in any order or overlap. A file that has shrunk
    // since the check gives a short read and ends here.
    if (!textStream.Seek(static_cast<int64_t>(record.position) - 1) ||
        textStream.Read(stored.data(), stored.size()) != stored.size()) {
      error = FormatString("'%s': cannot read the text of message %u", texts.path.c_str(), i + 1u);
      return 0;
    }
    found.push_back(StoredMessage{record.receiver, record.position,
                                  DecodeMessageText(stored.data(), stored.size())});
  }
  // Filled only after the last text was read, so a failure leaves the caller's list empty.
  messages = std::move(found);
  return 1;
}

std::string FormatMessageListing(const std::vector<StoredMessage>& messages) {
  if (messages.empty()) return "No messages.\n";
  std::string listing;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const StoredMessage& message = messages[i];
    listing += FormatString("Message %zu to player %d:\n", i + 1, message.receiver);
    for (char c : message.text) {
      // Compared as unsigned, since bytes from 128 up could be negative as char and pass for
      // control characters; they are printed unchanged, while byte 7 appears as \x07.
      unsigned char byte = static_cast<unsigned char>(c);
      if (c == static_cast<char>(kMessageLineEnd))
        listing += '\n';
      else if ((byte < 32 && c != '\n' && c != '\t') || byte == 127)
        listing += FormatString("\\x%02X", byte);
      else
        listing += c;
    }
    // A closing carriage return has already ended the line; a text without one gets its line end
    // here, so the next line feed makes an empty line either way.
    if (message.text.empty() || message.text.back() != static_cast<char>(kMessageLineEnd))
      listing += '\n';
    listing += '\n';
  }
  return listing;
}

}  // namespace quillmore
