// The program entry of the add-on: the command line with its option
// scanner, the banner, and the run sequence from reading the options to
// writing every host file back.
#ifndef QUILLMORE_ADDON_ENTRY_H_
#define QUILLMORE_ADDON_ENTRY_H_

namespace quillmore {

// State of the single-letter option scanner, kept between calls.
struct OptionScanner {
  int index = 0;                 // next element to examine; 0 before the first call
  const char* cursor = nullptr;  // next letter of the current cluster, or none
  const char* value = nullptr;   // parameter of the letter last returned, or none
};
OptionScanner& OptionScannerState();

// Returns the next option letter of elements (a parameter, if the letter
// takes one, is then in OptionScannerState().value), '?' for an unknown
// letter or a missing parameter (after a message on standard error), or -1
// when the options are exhausted. In the specification a letter followed by
// ':' takes a parameter.
int NextOption(int count, char* const* elements, const char* specification);

// The usage text, then the process ends with status 0.
[[noreturn]] void PrintUsage();
// "Orbivane Quillmore v1.0b" and an empty line; composes the message header.
void PrintBanner();
// The options and the two directories; ends the process for -h, -H, -v and
// bad command lines.
void ParseCommandLine(int count, char* const* elements);
// "Command line strings :", every element, an empty line.
void PrintCommandLine(int count, char* const* elements);

bool LogEnabled();
bool EchoCommandLine();

// The whole run; returns the exit status.
int RunQuillmore(int count, char* const* elements);

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_ENTRY_H_
