// quillmore-preview: shows what quillmore would do over a game (the rates
// it would set and the pages every player would receive) and writes no file.
#include "addon/commandconventions.h"
#include "addon/preview.h"
#include "runtime/signals.h"

int main(int argc, char** argv) {
  quillmore::CheckStandardOutputAtExit("quillmore-preview", 1);
  quillmore::IgnoreBrokenPipe();
  return quillmore::RunQuillmorePreview(argc, argv);
}
