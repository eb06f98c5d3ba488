#include "hostfiles/messagereader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "gamedata/codec.h"
#include "hostfiles/messages.h"
#include "runtime/files.h"

namespace quillmore {
namespace {

constexpr const char* kPointerFileName = "messpnt.ext";
constexpr const char* kTextFileName = "mess.ext";
constexpr int64_t kCountSize = 2;
constexpr int64_t kRecordSize = 8;
constexpr unsigned char kByteShift = 13;
constexpr char kCarriageReturn = 13;

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

// One file of the pair, found as named or upper-cased.
struct MessageFile {
  HostStream stream;
  std::string path;   // the path opened, or the last one tried
  int openError = 0;  // errno of the failed open
};

MessageFile OpenMessageFile(const std::string& directory, const char* name) {
  MessageFile file;
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  for (const std::string& candidate : {std::string(name), upper}) {
    file.path = directory + "/" + candidate;
    file.stream = HostStream::OpenForReading(file.path);
    if (file.stream) return file;
    file.openError = errno;
    if (file.openError != ENOENT) return file;
  }
  return file;
}

bool Missing(const MessageFile& file) { return !file.stream && file.openError == ENOENT; }

std::string OpenFailure(const MessageFile& file) {
  return Format("cannot open '%s': %s", file.path.c_str(), std::strerror(file.openError));
}

// Reads the records of the count; the file is known to hold them.
int ReadPointerRecords(MessageFile& pointers, uint16_t count,
                       std::vector<MessagePointerRecord>& records, std::string& error) {
  records.assign(count, MessagePointerRecord{});
  for (uint16_t i = 0; i < count; ++i) {
    if (!ReadRecord(kMessagePointerDescriptor, &records[i], pointers.stream)) {
      error = Format("'%s': cannot read the pointer record of message %u", pointers.path.c_str(),
                     i + 1u);
      return 0;
    }
  }
  return 1;
}

}  // namespace

std::string DecodeMessageText(const unsigned char* bytes, std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(static_cast<unsigned char>(bytes[i] - kByteShift));
  return text;
}

int ReadMessageFiles(const std::string& directory, std::vector<StoredMessage>& messages,
                     std::string& error) {
  messages.clear();
  error.clear();
  struct stat status;
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    error = Format("'%s' is not a directory", directory.c_str());
    return 0;
  }

  MessageFile pointers = OpenMessageFile(directory, kPointerFileName);
  if (Missing(pointers)) return 1;  // no message was ever queued
  if (!pointers.stream) {
    error = OpenFailure(pointers);
    return 0;
  }
  const int64_t pointerLength = pointers.stream.Length();
  uint16_t count = 0;
  if (pointerLength < kCountSize || !ReadLE16Array(&count, 1, pointers.stream)) {
    error = Format("'%s' is truncated: %lld bytes, but the message count needs %lld",
                   pointers.path.c_str(), static_cast<long long>(pointerLength),
                   static_cast<long long>(kCountSize));
    return 0;
  }
  const int64_t needed = kCountSize + kRecordSize * count;
  if (pointerLength < needed) {
    error = Format(
        "'%s' counts %u messages, but its %lld bytes hold only %lld pointer records (%lld "
        "bytes needed)",
        pointers.path.c_str(), count, static_cast<long long>(pointerLength),
        static_cast<long long>((pointerLength - kCountSize) / kRecordSize),
        static_cast<long long>(needed));
    return 0;
  }
  std::vector<MessagePointerRecord> records;
  if (!ReadPointerRecords(pointers, count, records, error)) return 0;
  if (count == 0) return 1;

  MessageFile texts = OpenMessageFile(directory, kTextFileName);
  if (!texts.stream) {
    error = Missing(texts) ? Format("'%s' is missing, but '%s' counts %u messages",
                                    texts.path.c_str(), pointers.path.c_str(), count)
                           : OpenFailure(texts);
    return 0;
  }
  const int64_t textLength = texts.stream.Length();
  std::vector<unsigned char> stored;
  std::vector<StoredMessage> found;
  for (uint16_t i = 0; i < count; ++i) {
    const MessagePointerRecord& record = records[i];
    const int64_t first = static_cast<int64_t>(record.position) - 1;
    if (record.position == 0) {
      error = Format("message %u (to player %d): position 0 in '%s'; positions start at 1", i + 1u,
                     record.receiver, pointers.path.c_str());
      return 0;
    }
    if (first + record.length > textLength) {
      error = Format(
          "message %u (to player %d) lies outside '%s': bytes %lld to %lld, but the file has "
          "%lld bytes",
          i + 1u, record.receiver, texts.path.c_str(), static_cast<long long>(first + 1),
          static_cast<long long>(first + record.length), static_cast<long long>(textLength));
      return 0;
    }
    stored.resize(record.length);
    if (!texts.stream.Seek(first) ||
        texts.stream.Read(stored.data(), stored.size()) != stored.size()) {
      error = Format("'%s': cannot read the text of message %u", texts.path.c_str(), i + 1u);
      return 0;
    }
    found.push_back(StoredMessage{record.receiver, record.position,
                                  DecodeMessageText(stored.data(), stored.size())});
  }
  messages = std::move(found);
  return 1;
}

std::string FormatMessageListing(const std::vector<StoredMessage>& messages) {
  if (messages.empty()) return "No messages.\n";
  std::string listing;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const StoredMessage& message = messages[i];
    listing += Format("Message %zu to player %d:\n", i + 1, message.receiver);
    for (char c : message.text) {
      unsigned char byte = static_cast<unsigned char>(c);
      if (c == kCarriageReturn)
        listing += '\n';
      else if ((byte < 32 && c != '\n' && c != '\t') || byte == 127)
        listing += Format("\\x%02X", byte);
      else
        listing += c;
    }
    if (message.text.empty() || message.text.back() != kCarriageReturn) listing += '\n';
    listing += '\n';
  }
  return listing;
}

}  // namespace quillmore
