// The read-only preview: runs the add-on's own load sequence, tax passes and
// report code over a game and prints what a run would do, writing nothing.
//
// The preview reads exactly what the add-on reads, through the same steps
// (StartAndLoad), and runs the same passes and reports on the loaded data in
// memory (AdjustTaxesAndReport), with a page sink that keeps the pages for
// the listing instead of appending them to the message files. It never opens
// the log and never runs the save sequence, so no file of the game or root
// directory is created or changed. The listing shows every rate the passes
// set, one row each (with both forecasts, the rates, the causes: every step
// that set the rate, a raise included, and the minimum that applied), under
// the owner's settings in force (the opt-in switches only when the file
// gives them or a player has one on); every player
// taking part also gets the pages the player would receive. Planets of
// players who receive no report (not taking part, or SendMessages off) are
// listed and marked, since a run sets their rates all the same. A summary
// closes the listing. With --format=csv only the rows are printed, as CSV
// with a header line (new columns only ever added at the end), and every
// other line goes to standard error. Options may stand before or after the
// directories. The checks a run makes before it changes a file are made
// through the run's own code: the settings and the loads end the preview as
// they end the run, and the pages are put to the message pair's checks
// (CheckPlayerMessages, the pair opened for reading only); each failing one
// is reported with the run's own message after the listing, and the preview
// then ends with the status the run would (255).
#ifndef QUILLMORE_ADDON_PREVIEW_H_
#define QUILLMORE_ADDON_PREVIEW_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quillmore {

enum class PreviewFormat { Text, Csv };

// The preview's command line read into the add-on's.
struct PreviewCommand {
  PreviewFormat format = PreviewFormat::Text;
  int request = 0;             // kHelpOption or kVersionOption when one was given
  std::vector<char*> scanned;  // the add-on's command line that says the same
};

// Reads the preview's command line: the add-on's options (-p phase, -c, -l,
// -f name, -h, -H, -v) and the preview's own (--format=text or
// --format=csv, the last one counting; --help; --version), in any order
// around at most two directories, with the conventions of the helper
// programs. 1 with command, whose scanned elements (pointing into elements)
// give the option scanner every option before "--" and the directories;
// 0 with error for a bad option, an unknown format or a third directory.
// REQUIRES: count is at least 1 and elements holds count elements.
int TakePreviewOptions(int count, char** elements, PreviewCommand& command, std::string& error);

// One rate the passes set.
struct PreviewRow {
  int player = 0;  // the planet's owner
  int planet = 0;
  std::string name;      // from "planet.nm", trailing blanks dropped
  bool natives = false;  // the native rate; otherwise the colonist rate
  int64_t colonists = 0;
  int64_t nativesCount = 0;  // natives in persons
  int happiness = 0;         // of the population whose rate was set
  int change = 0;            // forecast change at the current rate
  int rate = 0;              // current rate
  int newRate = 0;
  int newChange = 0;  // forecast change at the new rate
  bool tooLowHappy = false;
  bool cannotCollect = false;
  bool raised = false;    // raised last, at the owner's request
  int32_t minimum = 0;    // the owner's happiness minimum for this population
  bool reported = false;  // the owner receives a report
};

// What the run would do beyond the rows.
struct PreviewSummary {
  int planetsChecked = 0;  // owned planets inside the map area
  bool nativesPass = false;
  bool colonistPass = false;
  int nativesAdjusted = 0;  // planets the pass set, whoever owns them
  int colonistAdjusted = 0;
  int playersReportedTo = 0;  // players who would receive at least one page
  int pages = 0;
  int unreportedPlanets = 0;  // planets set whose owner receives no report
};

// Remembers every valid planet's forecasts at its current rates and forgets
// pages kept earlier. Call after the loads and before the passes.
// REQUIRES: the runtime is started.
void StartPreview();
// The page sink of the preview: keeps the page for its receiver, and in the
// order of the run for the message pair's checks; 1.
// REQUIRES: text given; StartPreview ran.
int KeepPreviewPage(int32_t receiver, const char* text);

// After the passes and the reports: the rows of every owner, by owner, then
// planet, the colonist rate before the native rate.
// REQUIRES: StartPreview ran; the loaded data are still in memory.
std::vector<PreviewRow> CollectPreviewRows();
// The pages kept for a player, in the order they would be queued.
const std::vector<std::string>& PreviewPagesOf(int player);
PreviewSummary SummarizePreview();

// The listing: per player taking part, and per other owner of a planet set,
// a title, the settings in force, whether the player is reported to, the rows
// and the pages (as the message viewer shows them); then the summary.
std::string FormatPreviewListing();
// The rows as CSV: a header line and one line per row.
std::string FormatPreviewCsv(const std::vector<PreviewRow>& rows);
// A planet name made safe for the listing: control characters (and, in
// CSV, the whole field) escaped.
std::string PreviewText(const std::string& text);
std::string CsvField(const std::string& text);

// The whole program: command line, loads, passes, listing; the exit status.
int RunQuillmorePreview(int count, char** elements);

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_PREVIEW_H_
