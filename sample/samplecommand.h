// The command line of the sample-game program quillmore-sample:
//
//   quillmore-sample [--seed N] [--planets N] [--ships N] [--minefields N]
//                    [--wormholes N] [--aux-extra-bytes N] [--turn N]
//                    [--all-owned] [--max] DIRECTORY
//
// --max starts from the largest game (MaximalSampleOptions); options given
// besides it change that starting point whatever their order. Values may
// also be written "--name=N".
#ifndef QUILLMORE_SAMPLE_SAMPLECOMMAND_H_
#define QUILLMORE_SAMPLE_SAMPLECOMMAND_H_

#include <string>

#include "sample/samplegame.h"

namespace quillmore {

// Exit statuses of the program.
inline constexpr int kSampleWritten = 0;
inline constexpr int kSampleWriteFailed = 1;
inline constexpr int kSampleBadUsage = 2;

// The usage text, ending in a line feed.
const char* SampleUsage();

// Reads the arguments (argv[1] to argv[argc - 1]). 1 with the options and
// the directory; 0 with error describing the first bad argument. help is
// set (and 1 returned) when -h or --help was given.
int ParseSampleCommandLine(int argc, const char* const* argv, SampleOptions& options,
                           std::string& directory, bool& help, std::string& error);

// The whole program: parses, writes the game, reports on standard output
// (success) or standard error (failure, with the usage for bad usage) and
// returns the exit status.
int RunSampleProgram(int argc, const char* const* argv);

}  // namespace quillmore

#endif  // QUILLMORE_SAMPLE_SAMPLECOMMAND_H_
