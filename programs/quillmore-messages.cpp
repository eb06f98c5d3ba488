// quillmore-messages: lists the messages that the external message files of
// a game directory hold, decoded, with the player each one goes to.
#include <cstdio>
#include <string>
#include <vector>

#include "addon/commandconventions.h"
#include "hostfiles/messagereader.h"
#include "runtime/commitrecord.h"
#include "runtime/files.h"
#include "runtime/gamelock.h"
#include "runtime/lookup.h"
#include "runtime/signals.h"

namespace {

constexpr const char* kUsage =
    "usage: quillmore-messages GAMEDIR\n"
    "Lists every message of \"messpnt.ext\" and \"mess.ext\" in GAMEDIR, decoded,\n"
    "as \"Message N to player R:\" followed by the lines the player receives.\n"
    "  -h, --help     this text\n"
    "  -v, --version  the version\n";

constexpr quillmore::CommandOption kOptions[] = {
    quillmore::kHelpRow,
    quillmore::kVersionRow,
};

constexpr quillmore::HelperProgram kProgram{"quillmore-messages", kUsage, kOptions};

}  // namespace

int main(int argc, char** argv) {
  quillmore::CheckStandardOutputAtExit(kProgram.name, 1);
  quillmore::IgnoreBrokenPipe();
  quillmore::ParsedCommand command;
  int status = quillmore::ReadHelperCommand(kProgram, argc, argv, command);
  if (status >= 0) return status;
  if (command.operands.size() != 1)
    return quillmore::RefuseCommand(kProgram, command.operands.empty()
                                                  ? "missing the game directory"
                                                  : "expected exactly one game directory");
  if (command.operands[0][0] == '\0')
    return quillmore::RefuseCommand(kProgram, "the game directory name is empty");
  // Never a pair being saved: a run holds the lock exclusively. A directory
  // that is missing is reported by the reader.
  quillmore::SetGameDirectory(command.operands[0]);
  quillmore::GameLockResult lock = quillmore::LockGameDirectory(quillmore::GameLockMode::Shared);
  if (lock == quillmore::GameLockResult::Busy || lock == quillmore::GameLockResult::Failed) {
    std::fprintf(stderr, "%s: %s%s\n", kProgram.name, quillmore::GameLockProblem(lock).c_str(),
                 lock == quillmore::GameLockResult::Busy ? "; nothing was changed" : "");
    return 1;
  }
  std::string note = quillmore::InterruptedSaveNote(command.operands[0]);
  if (!note.empty()) std::fprintf(stderr, "%s: warning: %s\n", kProgram.name, note.c_str());
  std::vector<quillmore::StoredMessage> messages;
  std::string error;
  int read = quillmore::ReadMessageFiles(command.operands[0], messages, error);
  // Read: a viewer stalled on its output keeps no run out.
  quillmore::UnlockGameDirectory();
  if (!read) {
    std::fprintf(stderr, "%s: %s\n", kProgram.name, error.c_str());
    return 1;
  }
  std::string listing = quillmore::FormatMessageListing(messages);
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  return 0;
}
