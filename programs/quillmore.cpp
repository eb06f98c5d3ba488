// quillmore: lowers tax rates that would push native or colonist happiness
// below the operator's minimum, and reports to every player.
#include "addon/entry.h"

int main(int argc, char** argv) { return quillmore::RunQuillmore(argc, argv); }
