// The program entry of the add-on: the command line with its option
// scanner, the banner, and the run sequence from reading the options to
// writing every host file back.
#ifndef QUILLMORE_ADDON_ENTRY_H_
#define QUILLMORE_ADDON_ENTRY_H_

#include "addon/reports.h"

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
// when the options are exhausted. In letters, a letter followed by
// ':' takes a parameter.
int NextOption(int count, char* const* elements, const char* letters);
// The option letters of the add-on: "cf:hHlp:v".
const char* AddonOptionLetters();

// The usage text, then the process ends with status 0.
[[noreturn]] void PrintUsage();
// Replaces the usage text that PrintUsage prints (a program over the same
// command line has its own). REQUIRES: usage given; it outlives the run.
void SetUsageText(const char* usage);
// "Orbivane Quillmore v1.0b" and an empty line; composes the message header.
void PrintBanner();
// The options and the two directories; ends the process for -h, -H, -v and
// bad command lines.
void ParseCommandLine(int count, char* const* elements);
// "Command line strings :", every element, an empty line.
void PrintCommandLine(int count, char* const* elements);

bool LogEnabled();
bool EchoCommandLine();

// The steps of the run shared by the add-on and its read-only preview:
// banner, runtime start, the command line echo, the settings and the loads
// of the game-wide and per-turn files. Any failure ends the process.
// REQUIRES: the command line was read.
void StartAndLoad(int count, char* const* elements);
// The adjustment records, the announcement when it is due, the passes the
// settings switch on and the player reports, every page handed to sink.
// Changes the loaded planet table only. REQUIRES: StartAndLoad ran.
void AdjustTaxesAndReport(MessageSink sink);
// The run's stop, before the save, when the message pair refused the
// reports (players must hear of the changes).
inline constexpr char kReportsRefusedMessage[] = "Cannot send player reports.";

// The whole run; returns the exit status.
int RunQuillmore(int count, char* const* elements);

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_ENTRY_H_
