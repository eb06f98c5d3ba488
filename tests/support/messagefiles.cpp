/*
 * Turns the library's parsed message records into the structure the tests inspect. Reading first
 * checks that both files exist, then lets the library parse them; either failure returns early
 * with ok still false and the reason in problem. MessagesFor filters an already loaded result by
 * receiver and touches no file.
 */
#include "tests/support/messagefiles.h"

#include "hostfiles/messagereader.h"
#include "tests/support/testing.h"

namespace quillmore::testing {

// The pair as the library's message reader sees it, with each text's stored
// length and lines added for the tests.
MessageFiles ReadMessageFiles(const std::string& directory) {
  MessageFiles files;
  if (!FileExists(directory + "/messpnt.ext") || !FileExists(directory + "/mess.ext")) {
    files.problem = "message files missing";
    return files;
  }
  std::vector<quillmore::StoredMessage> stored;
  // The qualifier picks the library's reader; the unqualified name would mean this function.
  if (!quillmore::ReadMessageFiles(directory, stored, files.problem)) return files;
  files.count = static_cast<uint16_t>(stored.size());
  for (const quillmore::StoredMessage& read : stored) {
    StoredMessage message;
    message.receiver = static_cast<uint16_t>(read.receiver);
    message.position = read.position;
    message.length = static_cast<uint16_t>(read.text.size());
    message.text = read.text;
    std::string line;
    for (char c : read.text) {
      if (c == '\r') {
        message.lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    // Keeps text after the last carriage return: "Hi\rYo" gives "Hi" and "Yo", while "\r\r" gives
    // two empty lines.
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
