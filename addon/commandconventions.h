// The command-line conventions of the project's helper programs
// (quillmore-preview, quillmore-sample, quillmore-messages), and the check
// of standard output that every program of the project makes at exit.
//
// A helper describes its options in one table of CommandOption rows.
// ParseCommand reads the arguments in any order: options may stand before,
// between or after the operands; "--" ends the options and a lone "-" is an
// operand. A long option's value follows "=" or is the next argument
// ("--seed=7", "--seed 7"); a letter's value is the rest of its cluster or
// the next argument ("-pmain", "-p main"); letters without a value may be
// clustered ("-cl"). A value is taken whatever it looks like ("-f --x" names
// the file "--x").
//
// "-h"/"--help" prints the usage on standard output with status 0,
// "-v"/"--version" the program's name and version with status 0 (every
// helper's table holds kHelpRow and kVersionRow); a bad option or argument
// prints "NAME: reason", then the usage, on standard error with status 2.
//
// CheckStandardOutputAtExit makes the process end with a message on
// standard error and the given status when anything it wrote to standard
// output did not reach it (a full disk, a closed descriptor), whichever way
// the process ends.
#ifndef QUILLMORE_ADDON_COMMANDCONVENTIONS_H_
#define QUILLMORE_ADDON_COMMANDCONVENTIONS_H_

#include <span>
#include <string>
#include <vector>

namespace quillmore {

// Exit status of a bad command line.
inline constexpr int kBadUsageStatus = 2;

// Identifiers of the two options every helper has; a program's own options
// use identifiers from 0 up.
inline constexpr int kHelpOption = -1;
inline constexpr int kVersionOption = -2;

// One row of a program's option table.
struct CommandOption {
  int id;             // the program's own number for the option
  const char* name;   // long name with its dashes ("--seed"), or nullptr
  char letter;        // single letter ('p'), or 0
  const char* value;  // what the value is ("a number"), nullptr for no value
};

// The help and version rows of every helper's table.
inline constexpr CommandOption kHelpRow{kHelpOption, "--help", 'h', nullptr};
inline constexpr CommandOption kVersionRow{kVersionOption, "--version", 'v', nullptr};

// One option as given.
struct GivenOption {
  int id = 0;
  const char* value = nullptr;  // points into the arguments; nullptr for none
};

struct ParsedCommand {
  std::vector<GivenOption> options;   // in the order given
  std::vector<const char*> operands;  // in the order given
  int request = 0;                    // kHelpOption or kVersionOption when one was given, else 0
};

// A helper program: its name, its usage text (ending in a line feed) and
// its option table, which holds the help and version rows too.
struct HelperProgram {
  const char* name;
  const char* usage;
  std::span<const CommandOption> options;
};

// Reads elements[1] to elements[count - 1] against table. Stops at the
// first help or version option (request set). 1 with command; 0 with error
// describing the first bad argument.
int ParseCommand(int count, const char* const* elements, std::span<const CommandOption> table,
                 ParsedCommand& command, std::string& error);

// The usage on standard output; returns 0.
int ShowUsage(const HelperProgram& program);
// "NAME (Quillmore) VERSION" on standard output; returns 0.
int ShowVersion(const HelperProgram& program);
// "NAME: error" and the usage on standard error; returns kBadUsageStatus.
int RefuseCommand(const HelperProgram& program, const std::string& error);

// Parses the command line of program and answers help, version and bad
// options itself. -1 when the program goes on with command; otherwise the
// exit status after the usage, the version or the refusal was printed.
int ReadHelperCommand(const HelperProgram& program, int count, const char* const* elements,
                      ParsedCommand& command);

// From now on, the end of the process checks standard output: it is flushed
// and closed, and when a write, the flush or the close failed, the process
// prints "PROGRAM: cannot write to standard output: REASON" on standard
// error and ends with status instead. Call once, first thing in main, so the
// check runs after every other exit handler. REQUIRES: program given.
void CheckStandardOutputAtExit(const char* program, int status);

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_COMMANDCONVENTIONS_H_
