// The command line of the sample-game program quillmore-sample:
//
//   quillmore-sample [--seed N] [--planets N] [--ships N] [--minefields N]
//                    [--wormholes N] [--aux-extra-bytes N] [--turn N]
//                    [--all-owned] [--max] [--force] DIRECTORY
//
// --max starts from the largest game (MaximalSampleOptions); options given
// besides it change that starting point whatever their order. Values may
// also be written "--name=N", and options may follow the directory.
// A directory that already holds a file of the game's names (in either
// letter case) is left alone unless --force is given, so a real game is
// never overwritten by mistake.
#ifndef QUILLMORE_SAMPLE_SAMPLECOMMAND_H_
#define QUILLMORE_SAMPLE_SAMPLECOMMAND_H_

#include <string>
#include <vector>

#include "addon/commandconventions.h"
#include "sample/samplegame.h"

namespace quillmore {

// Exit statuses of the program.
inline constexpr int kSampleWritten = 0;
inline constexpr int kSampleWriteFailed = 1;
inline constexpr int kSampleBadUsage = kBadUsageStatus;

// What the command line asks for.
struct SampleCommand {
  SampleOptions options;
  std::string directory;
  bool force = false;  // replace the host files the directory already holds
};

// The program's name, usage and option table.
const HelperProgram& SampleProgram();

// The command from a parsed command line: 1 with command; 0 with error
// describing the first bad argument.
int TakeSampleCommand(const ParsedCommand& parsed, SampleCommand& command, std::string& error);

// The files of the sample game that directory already holds, as found on
// disk (lower- or upper-case names), in writing order.
std::vector<std::string> HostFilesIn(const std::string& directory);

// The whole program: parses, writes the game, reports on standard output
// (success) or standard error (failure, with the usage for bad usage) and
// returns the exit status.
int RunSampleProgram(int argc, const char* const* argv);

}  // namespace quillmore

#endif  // QUILLMORE_SAMPLE_SAMPLECOMMAND_H_
