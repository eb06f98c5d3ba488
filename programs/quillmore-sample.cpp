// quillmore-sample: writes a complete sample game directory from a seed.
#include "sample/samplecommand.h"

int main(int argc, char** argv) { return quillmore::RunSampleProgram(argc, argv); }
