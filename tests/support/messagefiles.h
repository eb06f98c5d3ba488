// Test support: the external message file pair of a game directory
// ("messpnt.ext" and "mess.ext") read through the library's message reader,
// with each text's stored length and lines for the tests.
#ifndef QUILLMORE_TESTS_SUPPORT_MESSAGEFILES_H_
#define QUILLMORE_TESTS_SUPPORT_MESSAGEFILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quillmore::testing {

struct StoredMessage {
  uint16_t receiver = 0;
  uint32_t position = 0;  // 1-based offset in "mess.ext"
  uint16_t length = 0;    // stored bytes
  // The decoded text (each byte minus 13) with its terminating carriage
  // return (13) included.
  std::string text;
  // The same text split at the carriage returns (the terminating one ends
  // the last line).
  std::vector<std::string> lines;
};

struct MessageFiles {
  bool ok = false;                      // both files present and every record inside "mess.ext"
  std::string problem;                  // what is wrong when !ok
  uint16_t count = 0;                   // the count at the start of "messpnt.ext"
  std::vector<StoredMessage> messages;  // the first count records
};

// Reads the pair in directory.
MessageFiles ReadMessageFiles(const std::string& directory);
// The messages addressed to one receiver, in file order.
std::vector<StoredMessage> MessagesFor(const MessageFiles& files, uint16_t receiver);

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_SUPPORT_MESSAGEFILES_H_
