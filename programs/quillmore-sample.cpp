// quillmore-sample: writes a complete sample game directory from a seed.
#include "runtime/signals.h"
#include "sample/samplecommand.h"

int main(int argc, char** argv) {
  quillmore::CheckStandardOutputAtExit(quillmore::SampleProgram().name,
                                       quillmore::kSampleWriteFailed);
  quillmore::IgnoreBrokenPipe();
  return quillmore::RunSampleProgram(argc, argv);
}
