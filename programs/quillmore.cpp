// quillmore: lowers tax rates that would push native or colonist happiness
// below the operator's minimum, and reports to every player.
#include "addon/commandconventions.h"
#include "addon/entry.h"

int main(int argc, char** argv) {
  // Console lines that cannot be written end the run with the status of a
  // fatal error.
  quillmore::CheckStandardOutputAtExit("quillmore", 255);
  return quillmore::RunQuillmore(argc, argv);
}
