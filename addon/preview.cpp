#include "addon/preview.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "addon/commandconventions.h"
#include "addon/entry.h"
#include "addon/reports.h"
#include "addon/settings.h"
#include "addon/taxes.h"
#include "gamedata/gamestate.h"
#include "gamedata/planetmap.h"
#include "gamedata/planets.h"
#include "gamedata/racenames.h"
#include "hostfiles/messagereader.h"
#include "hostfiles/messages.h"
#include "runtime/cleanup.h"
#include "runtime/commitrecord.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/gamelock.h"
#include "runtime/lookup.h"
#include "runtime/players.h"

namespace quillmore {
namespace {

constexpr char kPreviewUsage[] =
    "Usage: Quillmore-preview -p phase [options] [GameDirectory [RootDirectory]]\n"
    "Shows what Quillmore would do over the game; writes no file.\n"
    "Options may stand before or after the directories.\n"
    "options:\n"
    "        -c      -- Print command line strings.\n"
    "        -l      -- Accepted; the preview never creates a log file.\n"
    "        -f name -- Use file name as config file.\n"
    "        -h, --help    -- Print help and exit.\n"
    "        -v, --version -- Print version and exit.\n"
    "        --format=text -- Print the listing (the default).\n"
    "        --format=csv  -- Print only the planet rows, as CSV.\n";

// The preview's options: the add-on's letters and its own long options.
enum PreviewOptionId { kPhase, kEcho, kNoLog, kSettingsFile, kFormat };
constexpr CommandOption kPreviewOptions[] = {
    {kPhase, nullptr, 'p', "a phase"},    {kEcho, nullptr, 'c', nullptr},
    {kNoLog, nullptr, 'l', nullptr},      {kSettingsFile, nullptr, 'f', "a file name"},
    {kFormat, "--format", 0, "a format"}, kHelpRow,
    {kHelpOption, nullptr, 'H', nullptr}, kVersionRow,
};
constexpr HelperProgram kPreviewProgram{"quillmore-preview", kPreviewUsage, kPreviewOptions};

// The add-on's spelling of the options the preview hands to its scanner,
// which reads the elements and never writes them.
constexpr char kEchoElement[] = "-c";
constexpr char kNoLogElement[] = "-l";
constexpr char kPhaseElement[] = "-p";
constexpr char kSettingsFileElement[] = "-f";
constexpr char kOptionsEnd[] = "--";

// An element of the scanned command line.
char* Element(const char* text) { return const_cast<char*>(text); }

constexpr char kCsvHeader[] =
    "player,planet,name,tax,colonists,natives,happiness,change,rate,new_rate,new_change,cause,"
    "minimum,reported\n";

constexpr int kPlanets = kTaxAdjustmentPlanets;

// Forecasts of one planet at the rates it had before the passes.
struct Forecast {
  int colonists = 0;
  int natives = 0;
};

// What the preview of a started runtime has gathered: empty until
// StartPreview.
struct PreviewState {
  std::vector<Forecast> before;                 // index 1 to 500
  std::vector<std::vector<std::string>> pages;  // index 1 to 11
  std::vector<PlayerMessage> queued;            // every page, as the run queues them
};

using PreviewStorage = RuntimeStorage<PreviewState>;

// REQUIRES: StartPreview ran in this start of the runtime.
PreviewState& State() {
  PreviewState* state = PreviewStorage::Get();
  Require(state != nullptr && !state->pages.empty());
  return *state;
}

void Prepare() {
  PreviewState& state = PreviewStorage::Ensure();
  state.before.assign(kPlanets + 1, Forecast{});
  state.pages.assign(kPlayers + 1, {});
  state.queued.clear();
}

__attribute__((format(printf, 2, 3))) void Append(std::string& text, const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  text += line;
}

const char* Plural(int count, const char* one, const char* many) { return count == 1 ? one : many; }

// The steps that set a row's rate, in the order they ran: for the listing
// ("Too low happy, cannot collect") and for the CSV ("happiness+collection").
struct CauseName {
  bool PreviewRow::*ran;
  const char* text;
  const char* token;
};
constexpr CauseName kCauseNames[] = {
    {&PreviewRow::tooLowHappy, "too low happy", "happiness"},
    {&PreviewRow::cannotCollect, "cannot collect", "collection"},
    {&PreviewRow::raised, "above minimum", "raise"},
};

std::string CauseText(const PreviewRow& row) {
  std::string text;
  for (const CauseName& cause : kCauseNames) {
    if (!(row.*cause.ran)) continue;
    if (!text.empty()) text += ", ";
    text += cause.text;
  }
  if (text.empty()) text = kCauseNames[0].text;
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string CauseToken(const PreviewRow& row) {
  std::string token;
  for (const CauseName& cause : kCauseNames) {
    if (!(row.*cause.ran)) continue;
    if (!token.empty()) token += '+';
    token += cause.token;
  }
  return token.empty() ? kCauseNames[0].token : token;
}

bool OwnedValid(int p) { return PlanetIsValid(p) && PlanetGetOwner(p) != 0; }

void FormatRows(std::string& text, const std::vector<PreviewRow>& rows, int player) {
  bool any = false;
  for (const PreviewRow& row : rows) {
    if (row.player != player) continue;
    if (!any) {
      Append(text, "%6s  %-20s  %-8s %10s %10s %5s %6s %4s -> %3s %6s  %s\n", "Planet", "Name",
             "Tax", "Colonists", "Natives", "Happy", "Change", "Rate", "New", "Change", "Cause");
      any = true;
    }
    Append(text, "%6d  %-20s  %-8s %10lld %10lld %5d %+6d %4d -> %3d %+6d  %s\n", row.planet,
           PreviewText(row.name).c_str(), row.natives ? "natives" : "colonist",
           static_cast<long long>(row.colonists), static_cast<long long>(row.nativesCount),
           row.happiness, row.change, row.rate, row.newRate, row.newChange, CauseText(row).c_str());
  }
}

bool IsPlayer(int owner) { return owner >= 1 && owner <= kPlayers; }

// Why an owner receives no report, or nullptr when it does.
const char* NotReportedBecause(int owner) {
  if (!IsPlayer(owner)) return "not a player number";
  if (PlayerIsActive(owner) == 0) return "does not take part";
  if (!PlayerReceivesReport(owner)) return "SendMessages is No";
  return nullptr;
}

// The opt-in keys are shown when the file gives one or a player has one on;
// otherwise the settings read as they did before those keys existed.
bool ShowsSetting(int position) {
  if (SettingListedWhenDefaulted(position)) return true;
  for (int key = 0; key < kSettingCount; ++key) {
    if (!SettingListedWhenDefaulted(key) && (SettingAssigned(key) || SwitchOnForSomePlayer(key)))
      return true;
  }
  return false;
}

// The owner's settings in force, three keys a line.
void FormatSettings(std::string& text, int owner) {
  constexpr int kKeysPerLine = 3;
  std::vector<int> shown;
  for (int position = 0; position < kSettingCount; ++position)
    if (ShowsSetting(position)) shown.push_back(position);
  text += "Settings:";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i != 0 && i % kKeysPerLine == 0) text += "\n         ";
    bool lineEnds = i + 1 == shown.size() || (i + 1) % kKeysPerLine == 0;
    Append(text, " %s = %s%s", SettingName(shown[i]), SettingValueText(shown[i], owner).c_str(),
           lineEnds ? "" : ",");
  }
  text += "\n";
}

// Standard output is kept for the listing; the console lines of the run go
// to standard error instead. Returns the kept descriptor, or -1.
int KeepStandardOutputForListing() {
  std::fflush(stdout);
  int kept = dup(STDOUT_FILENO);
  if (kept < 0) return -1;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(kept);
    return -1;
  }
  return kept;
}

void RestoreStandardOutput(int kept) {
  std::fflush(stdout);
  if (kept < 0) return;
  dup2(kept, STDOUT_FILENO);
  close(kept);
}

// The status of a run that stops.
constexpr int kStoppedStatus = 255;

// After the listing: the run's own message for each check it would fail
// before its first change, and the status it would end with. With CSV the
// messages go to standard error, like every line but the rows.
int ReportRunChecks(const MessageCheck& check, bool csv) {
  if (check.errors.empty() && !check.refused) return 0;
  int listingOutput = csv ? KeepStandardOutputForListing() : -1;
  for (const std::string& error : check.errors) ReportError("%s", error.c_str());
  if (check.refused && !check.fatal) ReportError("%s", kReportsRefusedMessage);
  RestoreStandardOutput(listingOutput);
  return check.refused || check.fatal ? kStoppedStatus : 0;
}

}  // namespace

int TakePreviewOptions(int count, char** elements, PreviewCommand& command, std::string& error) {
  Require(count >= 1 && elements != nullptr);
  command = PreviewCommand{};
  ParsedCommand parsed;
  if (!ParseCommand(count, elements, kPreviewOptions, parsed, error)) return 0;
  command.request = parsed.request;
  if (parsed.request != 0) return 1;
  if (parsed.operands.size() > 2) {
    error = "more than two directories given";
    return 0;
  }
  command.scanned.push_back(elements[0]);
  for (const GivenOption& given : parsed.options) {
    char* value = Element(given.value);
    switch (given.id) {
      case kFormat:
        if (std::strcmp(value, "text") == 0) {
          command.format = PreviewFormat::Text;
        } else if (std::strcmp(value, "csv") == 0) {
          command.format = PreviewFormat::Csv;
        } else {
          error =
              std::string("unknown format '") + value + "' (give --format=text or --format=csv)";
          return 0;
        }
        break;
      case kEcho:
        command.scanned.push_back(Element(kEchoElement));
        break;
      case kNoLog:
        command.scanned.push_back(Element(kNoLogElement));
        break;
      case kPhase:
        command.scanned.insert(command.scanned.end(), {Element(kPhaseElement), value});
        break;
      case kSettingsFile:
        command.scanned.insert(command.scanned.end(), {Element(kSettingsFileElement), value});
        break;
    }
  }
  command.scanned.push_back(Element(kOptionsEnd));
  for (const char* operand : parsed.operands) command.scanned.push_back(Element(operand));
  return 1;
}

void StartPreview() {
  Require(RuntimeStarted());
  Prepare();
  PreviewState& state = State();
  for (int p = 1; p <= kPlanets; ++p) {
    if (!PlanetIsValid(p)) continue;
    state.before[p] = Forecast{ColonistHappinessChange(p), NativeHappinessChange(p)};
  }
}

int KeepPreviewPage(int32_t receiver, const char* text) {
  PreviewState& state = State();
  Require(text != nullptr);
  if (receiver >= 1 && receiver <= kPlayers) state.pages[receiver].emplace_back(text);
  state.queued.push_back(PlayerMessage{receiver, text});
  return 1;
}

std::vector<PreviewRow> CollectPreviewRows() {
  const PreviewState& state = State();
  // Owners 1 to 11 by number, then any other owner a damaged file names.
  std::vector<std::pair<int, int>> owned;  // owner, planet
  for (int p = 1; p <= kPlanets; ++p) {
    if (OwnedValid(p)) owned.emplace_back(PlanetGetOwner(p), p);
  }
  std::stable_sort(owned.begin(), owned.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PreviewRow> rows;
  for (auto [owner, p] : owned) {
    const TaxAdjustment& record = TaxAdjustmentOf(p);
    const AddonSettings& settings = SettingsOf(owner);
    const TaxCauses causes = TaxCausesOf(record);
    PreviewRow row;
    row.player = owner;
    row.planet = p;
    row.name = PlanetGetName(p);
    row.colonists = PlanetGetCargo(p, CargoColonists);
    row.nativesCount = PlanetGetNatives(p);
    row.reported = NotReportedBecause(owner) == nullptr;
    if (record.newColonistTax != -1) {
      row.natives = false;
      row.happiness = PlanetGetColonistHappiness(p);
      row.change = state.before[p].colonists;
      row.rate = record.oldColonistTax;
      row.newRate = record.newColonistTax;
      row.newChange = ColonistHappinessChange(p);
      row.tooLowHappy = causes.colonistTooLowHappy;
      row.cannotCollect = false;
      row.raised = causes.colonistRaised;
      row.minimum = settings.colonistHappyMinimalLevel;
      rows.push_back(row);
    }
    if (record.newNativeTax != -1) {
      row.natives = true;
      row.happiness = PlanetGetNativeHappiness(p);
      row.change = state.before[p].natives;
      row.rate = record.oldNativeTax;
      row.newRate = record.newNativeTax;
      row.newChange = NativeHappinessChange(p);
      row.tooLowHappy = causes.nativesTooLowHappy;
      row.cannotCollect = causes.nativesCannotCollect;
      row.raised = causes.nativesRaised;
      row.minimum = settings.nativesHappyMinimalLevel;
      rows.push_back(row);
    }
  }
  return rows;
}

const std::vector<std::string>& PreviewPagesOf(int player) {
  const PreviewState& state = State();
  Require(player >= 1 && player <= kPlayers);
  return state.pages[player];
}

PreviewSummary SummarizePreview() {
  PreviewSummary summary;
  summary.nativesPass = SwitchOnForSomePlayer(kAdjustNativesTax);
  summary.colonistPass = SwitchOnForSomePlayer(kAdjustColonistTax);
  for (int p = 1; p <= kPlanets; ++p) {
    if (!OwnedValid(p)) continue;
    ++summary.planetsChecked;
    const TaxAdjustment& record = TaxAdjustmentOf(p);
    if (record.newNativeTax != -1) ++summary.nativesAdjusted;
    if (record.newColonistTax != -1) ++summary.colonistAdjusted;
    bool set = record.newNativeTax != -1 || record.newColonistTax != -1;
    if (set && NotReportedBecause(PlanetGetOwner(p)) != nullptr) ++summary.unreportedPlanets;
  }
  for (int player = 1; player <= kPlayers; ++player) {
    const std::vector<std::string>& pages = PreviewPagesOf(player);
    if (!pages.empty()) ++summary.playersReportedTo;
    summary.pages += static_cast<int>(pages.size());
  }
  return summary;
}

std::string FormatPreviewListing() {
  std::vector<PreviewRow> rows = CollectPreviewRows();
  // Every player taking part, and every other owner of a planet set.
  std::vector<int> owners;
  for (int player = 1; player <= kPlayers; ++player) {
    bool anyRow = std::any_of(rows.begin(), rows.end(),
                              [player](const PreviewRow& row) { return row.player == player; });
    if (PlayerIsActive(player) != 0 || anyRow) owners.push_back(player);
  }
  for (const PreviewRow& row : rows) {
    if (!IsPlayer(row.player) && (owners.empty() || owners.back() != row.player))
      owners.push_back(row.player);
  }
  std::string text = "\nPreview of the run (no file is written)\n";
  for (int owner : owners) {
    int count = 0;
    for (const PreviewRow& row : rows) count += row.player == owner;
    if (IsPlayer(owner)) {
      std::string race = PreviewText(RaceName(2, owner));
      Append(text, "\nPlayer %d%s%s%s: ", owner, race.empty() ? "" : " (", race.c_str(),
             race.empty() ? "" : ")");
    } else {
      Append(text, "\nOwner %d: ", owner);
    }
    if (count == 0)
      text += "no rates set\n";
    else
      Append(text, "%d %s set\n", count, Plural(count, "rate", "rates"));
    FormatSettings(text, owner);
    if (const char* why = NotReportedBecause(owner))
      Append(text, "Not reported to: %s; the rates are set all the same\n", why);
    FormatRows(text, rows, owner);
    if (!IsPlayer(owner) || PlayerIsActive(owner) == 0) continue;
    std::vector<StoredMessage> messages;
    for (const std::string& page : PreviewPagesOf(owner))
      messages.push_back(StoredMessage{owner, 0, page});
    text += "Pages:\n";
    text += FormatMessageListing(messages);
  }
  PreviewSummary summary = SummarizePreview();
  text += "\nSummary\n";
  Append(text, "Planets checked: %d\n", summary.planetsChecked);
  if (summary.nativesPass)
    Append(text, "Natives pass: %d %s adjusted\n", summary.nativesAdjusted,
           Plural(summary.nativesAdjusted, "planet", "planets"));
  else
    text += "Natives pass: off\n";
  if (summary.colonistPass)
    Append(text, "Colonist pass: %d %s adjusted\n", summary.colonistAdjusted,
           Plural(summary.colonistAdjusted, "planet", "planets"));
  else
    text += "Colonist pass: off\n";
  Append(text, "Players reported to: %d (%d %s)\n", summary.playersReportedTo, summary.pages,
         Plural(summary.pages, "page", "pages"));
  Append(text, "Planets set for players not reported to: %d\n", summary.unreportedPlanets);
  text += "No file was written.\n";
  return text;
}

std::string FormatPreviewCsv(const std::vector<PreviewRow>& rows) {
  std::string text = kCsvHeader;
  for (const PreviewRow& row : rows) {
    Append(text, "%d,%d,%s,%s,%lld,%lld,%d,%d,%d,%d,%d,%s,%d,%s\n", row.player, row.planet,
           CsvField(row.name).c_str(), row.natives ? "natives" : "colonist",
           static_cast<long long>(row.colonists), static_cast<long long>(row.nativesCount),
           row.happiness, row.change, row.rate, row.newRate, row.newChange, CauseToken(row).c_str(),
           static_cast<int>(row.minimum), row.reported ? "yes" : "no");
  }
  return text;
}

std::string PreviewText(const std::string& text) {
  std::string shown;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127)
      Append(shown, "\\x%02X", byte);
    else
      shown += c;
  }
  return shown;
}

std::string CsvField(const std::string& text) {
  std::string field = "\"";
  for (char c : PreviewText(text)) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

int RunQuillmorePreview(int count, char** elements) {
  SetUsageText(kPreviewUsage);
  PreviewCommand command;
  std::string error;
  if (!TakePreviewOptions(count, elements, command, error))
    return RefuseCommand(kPreviewProgram, error);
  if (command.request == kHelpOption) return ShowUsage(kPreviewProgram);
  if (command.request == kVersionOption) return ShowVersion(kPreviewProgram);
  SetGameDirectory(".");
  SetRootDirectory(".");
  ParseCommandLine(static_cast<int>(command.scanned.size()), command.scanned.data());
  // What the preview prints while it holds the lock waits in memory until
  // the lock is given back, so a reader of its output that stalls keeps no
  // run out.
  static char held[1 << 20];
  std::setvbuf(stdout, held, _IOFBF, sizeof held);
  // Never a half-saved game: a run that saves holds the lock exclusively.
  LockGameDirectoryOrExit(GameLockMode::Shared, elements[0]);
  bool csv = command.format == PreviewFormat::Csv;
  int listingOutput = csv ? KeepStandardOutputForListing() : -1;
  WarnOfInterruptedSave();
  StartAndLoad(count, elements);
  StartPreview();
  AdjustTaxesAndReport(KeepPreviewPage);
  // The checks the run makes of the message pair before it changes a file,
  // made over the pair while the lock still keeps a saving run out.
  MessageCheck runChecks = CheckPlayerMessages(State().queued);
  // Every file of the game is read: from here on a preview stalled on its
  // output keeps no run out.
  UnlockGameDirectory();
  std::string listing = csv ? FormatPreviewCsv(CollectPreviewRows()) : FormatPreviewListing();
  RuntimeStopAtExit();
  RestoreStandardOutput(listingOutput);
  // A listing that does not reach standard output is reported by the check
  // the program makes at exit.
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  return ReportRunChecks(runChecks, csv);
}

}  // namespace quillmore
