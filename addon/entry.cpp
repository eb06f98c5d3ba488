#include "addon/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addon/reports.h"
#include "addon/settings.h"
#include "addon/taxes.h"
#include "addon/version.h"
#include "hostfiles/messages.h"
#include "runtime/cleanup.h"
#include "runtime/commitrecord.h"
#include "runtime/diagnostics.h"
#include "runtime/gamelock.h"
#include "runtime/memory.h"
#include "runtime/openfiles.h"
#include "runtime/sequence.h"
#include "runtime/signals.h"
#include "runtime/turnstamp.h"

namespace quillmore {
namespace {

constexpr char kUsage[] =
    "Usage: Quillmore -p phase [options] [GameDirectory [RootDirectory]]\n"
    "options:\n"
    "        -c      -- Print command line strings.\n"
    "        -l      -- Don't create log file.\n"
    "        -f name -- Use file name as config file.\n"
    "        -h      -- Print help and exit.\n"
    "        -v      -- Print version and exit.\n";

constexpr char kOptionLetters[] = "cf:hHlp:v";
constexpr char kLogFileName[] = "quillmore.log";

struct EntryState {
  bool logEnabled = true;
  bool echoCommandLine = false;
  const char* usage = kUsage;
};

EntryState& State() {
  static EntryState state;
  return state;
}

[[noreturn]] void PrintVersion() {
  PrintBanner();
#if defined(__clang__)
  ReportInfo("Compiled with clang %d.%d.%d", __clang_major__, __clang_minor__,
             __clang_patchlevel__);
#elif defined(__GNUC__)
  ReportInfo("Compiled with g++ %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  ReportInfo("Compiled with an unknown C++ compiler");
#endif
  ReportInfo("Compilation date & time: %s %s", __DATE__, __TIME__);
  std::exit(0);
}

}  // namespace

OptionScanner& OptionScannerState() {
  static OptionScanner scanner;
  return scanner;
}

int NextOption(int count, char* const* elements, const char* letters) {
  OptionScanner& scanner = OptionScannerState();
  scanner.value = nullptr;
  if (scanner.cursor == nullptr || *scanner.cursor == '\0') {
    if (scanner.index == 0) scanner.index = 1;
    if (scanner.index >= count) return -1;
    const char* element = elements[scanner.index];
    if (element[0] != '-' || element[1] == '\0') return -1;
    if (std::strcmp(element, "--") == 0) {
      ++scanner.index;
      return -1;
    }
    ++scanner.index;
    scanner.cursor = element + 1;
  }
  char letter = *scanner.cursor++;
  const char* found = letter == ':' ? nullptr : std::strchr(letters, letter);
  if (found == nullptr) {
    std::fprintf(stderr, "%s: unknown option -%c\n", elements[0], letter);
    return '?';
  }
  if (found[1] != ':') return letter;
  if (*scanner.cursor != '\0') {
    scanner.value = scanner.cursor;
    scanner.cursor = nullptr;
    return letter;
  }
  if (scanner.index < count) {
    scanner.value = elements[scanner.index++];
    return letter;
  }
  std::fprintf(stderr, "%s: option -%c requires a parameter\n", elements[0], letter);
  return '?';
}

const char* AddonOptionLetters() { return kOptionLetters; }

void PrintUsage() {
  ReportInfo("%s", State().usage);
  std::exit(0);
}

void SetUsageText(const char* usage) {
  Require(usage != nullptr);
  State().usage = usage;
}

void PrintBanner() {
  ReportInfo("Orbivane Quillmore v%u.%u%c\n", static_cast<unsigned>(kAddonVersion.major),
             static_cast<unsigned>(kAddonVersion.minor), kAddonVersion.letter);
}

void ParseCommandLine(int count, char* const* elements) {
  for (;;) {
    int option = NextOption(count, elements, kOptionLetters);
    if (option == -1) break;
    switch (option) {
      case 'p':
        break;
      case 'c':
        State().echoCommandLine = true;
        break;
      case 'l':
        State().logEnabled = false;
        break;
      case 'f':
        SetSettingsFileName(OptionScannerState().value);
        break;
      case 'v':
        PrintVersion();
      default:  // -h, -H and everything the scanner refused
        PrintUsage();
    }
  }
  int positional = OptionScannerState().index;
  if (positional < count) SetGameDirectory(elements[positional]);
  if (positional + 1 < count) SetRootDirectory(elements[positional + 1]);
  if (positional + 2 < count) PrintUsage();
}

void PrintCommandLine(int count, char* const* elements) {
  ReportInfo("Command line strings :");
  for (int i = 0; i < count; ++i) ReportInfo("%s", elements[i]);
  ReportInfo("");
}

bool LogEnabled() { return State().logEnabled; }
bool EchoCommandLine() { return State().echoCommandLine; }

void StartAndLoad(int count, char* const* elements) {
  PrintBanner();
  RuntimeStart();
  if (EchoCommandLine()) PrintCommandLine(count, elements);
  LoadAddonSettings();
  if (!LoadGlobalGameData()) ReportFatal("Cannot read global data.");
  if (!LoadGameData()) ReportFatal("Cannot read host data.");
}

void AdjustTaxesAndReport(MessageSink sink) {
  StartTaxAdjustments();
  if (AnnouncementDue(NextTurnNumber())) SendAnnouncement(sink);
  // Each pass and the reports run when some player has them on; they skip
  // the planets and players that have them off.
  if (SwitchOnForSomePlayer(kAdjustNativesTax)) AdjustNativeTaxes();
  if (SwitchOnForSomePlayer(kAdjustColonistTax)) AdjustColonistTaxes();
  if (SwitchOnForSomePlayer(kSendMessages)) SendPlayerReports(sink);
}

int RunQuillmore(int count, char* const* elements) {
  // Constructed before any exit handler is registered, so it is closed (and
  // its last lines written) after every handler has run.
  static HostStream log;
  // Ctrl-C, SIGTERM and SIGHUP wait for a safe point from here on.
  HoldStopSignals();
  InstallOutOfMemoryHandler();
  BufferConsole();
  SetGameDirectory(".");
  SetRootDirectory(".");
  ParseCommandLine(count, elements);
  // One run at a time: nothing, the log included, is written before this.
  LockGameDirectoryOrExit(GameLockMode::Exclusive, elements[0]);
  if (LogEnabled()) {
    log = OpenOutputFile(kLogFileName, FilePlace::Game, OpenOption::InPlace);
    SetLogStream(&log);
  }
  // A save an earlier run left unfinished is undone (or finished) first.
  RecoverInterruptedSave();
  StartAndLoad(count, elements);
  AdjustTaxesAndReport(QueuePlayerMessage);
  // Players must hear of the changes: a pair that cannot take the reports
  // stops the run before any host file changes.
  if (MessagesRefused()) ReportFatal("%s", kReportsRefusedMessage);
  // The log reaches its file before the save and at the end: a warning or
  // an error reaches it at once, and every way the process ends writes the
  // rest (a fatal stop flushes it, and exit closes it).
  FlushLog();
  if (!SaveGameData()) ReportFatal(" Cannot save host data.");
  RuntimeStopAtExit();
  FlushLog();
  ExitIfSignalledDuringSave();
  return 0;
}

}  // namespace quillmore
