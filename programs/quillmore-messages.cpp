// quillmore-messages: lists the messages that the external message files of
// a game directory hold, decoded, with the player each one goes to.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostfiles/messagereader.h"

namespace {

constexpr const char* kUsage =
    "usage: quillmore-messages GAMEDIR\n"
    "Lists every message of \"messpnt.ext\" and \"mess.ext\" in GAMEDIR, decoded,\n"
    "as \"Message N to player R:\" followed by the lines the player receives.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const char* problem = nullptr;
  if (argc < 2)
    problem = "missing the game directory";
  else if (argc > 2)
    problem = "expected exactly one game directory";
  else if (argv[1][0] == '\0')
    problem = "the game directory name is empty";
  else if (argv[1][0] == '-')
    problem = "unknown option";
  if (problem) {
    if (argc == 2 && argv[1][0] == '-')
      std::fprintf(stderr, "quillmore-messages: %s '%s'\n", problem, argv[1]);
    else
      std::fprintf(stderr, "quillmore-messages: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<quillmore::StoredMessage> messages;
  std::string error;
  if (!quillmore::ReadMessageFiles(argv[1], messages, error)) {
    std::fprintf(stderr, "quillmore-messages: %s\n", error.c_str());
    return 1;
  }
  std::string listing = quillmore::FormatMessageListing(messages);
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
