// Fuzz targets for the readers of outside input, shared by the libFuzzer
// binaries and the regression test that replays the inputs they found.
#ifndef QUILLMORE_FUZZ_TARGETS_H_
#define QUILLMORE_FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>

namespace quillmore {

bool FuzzTargetExists(const char* name);
// Creates the private game directory (in memory where it can, removed at
// exit); quiet sends standard output to /dev/null.
void PrepareFuzzing(bool quiet);
// Runs one input through the named target.
void RunFuzzTarget(const char* name, const uint8_t* data, std::size_t size);

}  // namespace quillmore

#endif  // QUILLMORE_FUZZ_TARGETS_H_
