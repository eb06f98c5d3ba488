/*
 * Parses a helper program's arguments against its option table, answers help, version and bad
 * command lines, and checks standard output as the process ends. ReadHelperCommand drives the
 * first part: it runs ParseCommand, then picks the refusal, the usage, the version or -1 to go on.
 * The exit check is separate: CheckStandardOutputAtExit stores a name and a status in one static
 * record, and the handler reads them from there. Parsed values and operands are pointers into the
 * argument array, which must outlive the ParsedCommand.
 */
#include "addon/commandconventions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addon/version.h"
#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

// An atexit handler takes no arguments, so its data waits here. A null program means the handler
// is not registered yet.
struct OutputCheck {
  const char* program = nullptr;
  int status = 0;
};

// Read by the exit handler, so it lives until the process ends.
OutputCheck& State() {
  static OutputCheck check;
  return check;
}

void CheckStandardOutput() {
  const OutputCheck& check = State();
  int reason = 0;
  // Catches a write that failed earlier, even when the last flush succeeds. Its errno is long
  // gone, so reason stays 0 and the message names no cause.
  bool failed = std::ferror(stdout) != 0;
  if (std::fflush(stdout) != 0) {
    failed = true;
    reason = errno;
  }
  // A closed descriptor is no failure when nothing was written to it.
  if (std::fclose(stdout) != 0 && errno != EBADF && !failed) {
    failed = true;
    reason = errno;
  }
  if (!failed) return;
  if (reason != 0)
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", check.program,
                 std::strerror(reason));
  else
    std::fprintf(stderr, "%s: cannot write to standard output\n", check.program);
  // _exit does not flush stdio streams, so the message must be out before it.
  std::fflush(stderr);
  // The exit handlers registered before this one and the objects built
  // before main hold nothing that must still be written.
  _exit(check.status);
}

// Only the whole name matches: "--see" does not find "--seed".
const CommandOption* FindLong(std::span<const CommandOption> table, const std::string& name) {
  for (const CommandOption& row : table)
    if (row.name != nullptr && name == row.name) return &row;
  return nullptr;
}

const CommandOption* FindLetter(std::span<const CommandOption> table, char letter) {
  for (const CommandOption& row : table)
    if (row.letter != 0 && row.letter == letter) return &row;
  return nullptr;
}

}  // namespace

int ParseCommand(int count, const char* const* elements, std::span<const CommandOption> table,
                 ParsedCommand& command, std::string& error) {
  command = ParsedCommand{};
  bool optionsEnded = false;
  // One option found, its value attached (or nullptr) and the element index
  // to take a detached value from: 0 on an error, -1 at --help or
  // --version, 1 to go on.
  auto take = [&](const CommandOption* row, const std::string& name, const char* attached, int& i) {
    if (row == nullptr) {
      error = "unknown option '" + name + "'";
      return 0;
    }
    GivenOption given{row->id, attached};
    if (row->value != nullptr && attached == nullptr) {
      if (i + 1 >= count) {
        error = "option '" + name + "' needs " + row->value;
        return 0;
      }
      // i is the caller's loop index, so advancing it keeps the value from being read again as an
      // option or operand.
      given.value = elements[++i];
    }
    if (row->id == kHelpOption || row->id == kVersionOption) {
      command.request = row->id;
      return -1;
    }
    command.options.push_back(given);
    return 1;
  };
  for (int i = 1; i < count; ++i) {
    const char* element = elements[i];
    // An empty argument is an operand too, and after "--" so is "-x".
    if (optionsEnded || element[0] != '-' || element[1] == '\0') {
      command.operands.push_back(element);
      continue;
    }
    if (std::strcmp(element, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    if (element[1] == '-') {
      const char* equals = std::strchr(element, '=');
      std::string name = equals ? std::string(element, equals) : std::string(element);
      const CommandOption* row = FindLong(table, name);
      // Tested here because take would accept the attached value without complaint.
      if (row != nullptr && row->value == nullptr && equals != nullptr) {
        error = "option '" + name + "' takes no value";
        return 0;
      }
      // "--seed=" attaches an empty string, not nullptr, so the next argument is left alone.
      int result = take(row, name, equals != nullptr ? equals + 1 : nullptr, i);
      // Help and version (-1) return success at once, so bad arguments after them go unnoticed.
      if (result <= 0) return result == 0 ? 0 : 1;
      continue;
    }
    for (const char* letter = element + 1; *letter != '\0'; ++letter) {
      const CommandOption* row = FindLetter(table, *letter);
      // A value may follow its letter in the same element.
      bool valueHere = row != nullptr && row->value != nullptr && letter[1] != '\0';
      int result = take(row, std::string("-") + *letter, valueHere ? letter + 1 : nullptr, i);
      if (result <= 0) return result == 0 ? 0 : 1;
      // With a valued 'p', "-clpmain" gives c, l, then p with "main"; the letters of "main" must
      // not be read as options.
      if (row->value != nullptr) break;
    }
  }
  return 1;
}

int ShowUsage(const HelperProgram& program) {
  std::fputs(program.usage, stdout);
  return 0;
}

int ShowVersion(const HelperProgram& program) {
  std::printf("%s (Quillmore) %u.%u%c\n", program.name, static_cast<unsigned>(kAddonVersion.major),
              static_cast<unsigned>(kAddonVersion.minor), kAddonVersion.letter);
  return 0;
}

int RefuseCommand(const HelperProgram& program, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n%s", program.name, error.c_str(), program.usage);
  return kBadUsageStatus;
}

int ReadHelperCommand(const HelperProgram& program, int count, const char* const* elements,
                      ParsedCommand& command) {
  std::string error;
  if (!ParseCommand(count, elements, program.options, command, error))
    return RefuseCommand(program, error);
  if (command.request == kHelpOption) return ShowUsage(program);
  if (command.request == kVersionOption) return ShowVersion(program);
  return -1;
}

// The pointer is kept, not the text, so program must stay valid until the process ends.
void CheckStandardOutputAtExit(const char* program, int status) {
  Require(program != nullptr);
  OutputCheck& check = State();
  // Read before the record is overwritten: a repeated call replaces name and status but adds no
  // second handler.
  bool registered = check.program != nullptr;
  check = OutputCheck{program, status};
  if (!registered) std::atexit(CheckStandardOutput);
}

}  // namespace quillmore
