#include "tests/support/messagefiles.h"

#include "tests/support/testing.h"

namespace quillmore::testing {
namespace {

uint16_t Le16(const Bytes& bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t Le32(const Bytes& bytes, std::size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace

MessageFiles ReadMessageFiles(const std::string& directory) {
  MessageFiles files;
  std::string pointerPath = directory + "/messpnt.ext";
  std::string textPath = directory + "/mess.ext";
  if (!FileExists(pointerPath) || !FileExists(textPath)) {
    files.problem = "message files missing";
    return files;
  }
  Bytes pointers = ReadFile(pointerPath);
  Bytes texts = ReadFile(textPath);
  if (pointers.size() < 2) {
    files.problem = "messpnt.ext shorter than its count";
    return files;
  }
  files.count = Le16(pointers, 0);
  if (pointers.size() < 2 + 8 * static_cast<std::size_t>(files.count)) {
    files.problem = "messpnt.ext shorter than its records";
    return files;
  }
  for (std::size_t i = 0; i < files.count; ++i) {
    std::size_t offset = 2 + 8 * i;
    StoredMessage message;
    message.receiver = Le16(pointers, offset);
    message.position = Le32(pointers, offset + 2);
    message.length = Le16(pointers, offset + 6);
    if (message.position == 0 || uint64_t{message.position} - 1 + message.length > texts.size()) {
      files.problem = "record " + std::to_string(i) + " lies outside mess.ext";
      return files;
    }
    std::string line;
    for (std::size_t k = 0; k < message.length; ++k) {
      char c = static_cast<char>(texts[message.position - 1 + k] - 13);
      message.text += c;
      if (c == '\r') {
        message.lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    if (!line.empty()) message.lines.push_back(line);
    files.messages.push_back(message);
  }
  files.ok = true;
  return files;
}

std::vector<StoredMessage> MessagesFor(const MessageFiles& files, uint16_t receiver) {
  std::vector<StoredMessage> result;
  for (const StoredMessage& message : files.messages) {
    if (message.receiver == receiver) result.push_back(message);
  }
  return result;
}

}  // namespace quillmore::testing
