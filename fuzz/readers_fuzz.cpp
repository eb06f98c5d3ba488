// libFuzzer entry for one target, named by QUILLMORE_FUZZ_TARGET at build time.
#include <cstdlib>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!quillmore::FuzzTargetExists(QUILLMORE_FUZZ_TARGET)) std::abort();
  quillmore::PrepareFuzzing(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillmore::RunFuzzTarget(QUILLMORE_FUZZ_TARGET, data, size);
  return 0;
}
