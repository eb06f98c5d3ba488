#include "addon/reports.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "addon/settings.h"
#include "addon/taxes.h"
#include "addon/version.h"
#include "gamedata/gamestate.h"
#include "gamedata/planets.h"
#include "runtime/diagnostics.h"
#include "runtime/players.h"
#include "runtime/textformat.h"

namespace quillmore {
namespace {

constexpr int kPlanets = 500;
// A page is sent once its line count exceeds kPageFull; a natives section
// that would start beyond kNativesStartLimit lines starts a new page; a page
// of at most kPageEmpty lines holds nothing worth sending.
constexpr int kPageFull = 17;
constexpr int kNativesStartLimit = 13;
constexpr int kPageEmpty = 4;

constexpr std::string_view kAllClear = "No taxes adjusted. Good.\r";
constexpr std::string_view kColonistTitle = "Colonist taxes adjusted.\r";
constexpr std::string_view kNativesTitle = "Natives taxes adjusted.\r";
constexpr std::string_view kColumnTitles = "Planet ID Old tax New tax Reason\r";
constexpr std::string_view kRule = "----------------------------------------\r";
constexpr std::string_view kTooLowHappy = "  Too low happy\r";
constexpr std::string_view kCannotCollect = " Cannot collect\r";
constexpr std::string_view kAboveMinimum = "  Above minimum\r";
constexpr std::string_view kEmptyLine = "\r";

// The longest line of a page: a row with every number at its widest (a
// rate of any int32 value) and its reason; the longest header
// (MessageHeader's room). A page holds at most kPageFull + 1 counted
// lines, the header and the empty line after it among them.
constexpr std::size_t kLongestLine = 96;
constexpr std::size_t kLongestHeader = kMessageHeaderRoom;
constexpr std::size_t kPageCapacity = 2048;
static_assert(kLongestHeader + (kPageFull + 1) * kLongestLine < kPageCapacity);

char* PutText(char* out, std::string_view piece) {
  std::memcpy(out, piece.data(), piece.size());
  return out + piece.size();
}

// The message header and the empty line after it, at out.
char* PutPageStart(char* out) { return PutText(PutText(out, MessageHeader()), kEmptyLine); }

// One player's report while it is built, in a buffer of its own.
struct ReportPage {
  ReportPage(int32_t receiver, MessageSink destination) : player(receiver), sink(destination) {}

  int32_t player;
  MessageSink sink;
  char* end = text;
  int lines = 0;
  bool colonistTitle = false;
  bool nativesTitle = false;
  char text[kPageCapacity];

  void Start() {
    end = PutPageStart(text);
    lines = 2;
  }
  void Send() {
    *end = '\0';
    sink(player, text);
  }
  void AddLine(std::string_view line) {
    end = PutText(end, line);
    ++lines;
  }
  void AddTitles(std::string_view title) {
    AddLine(title);
    AddLine(kColumnTitles);
    AddLine(kRule);
  }
  // The row has no line end; its reason text completes the line.
  // "    %3d    %3d %% -> %2d %%", the report's hot line, without printf.
  // (Written through a cursor of its own, which the characters written
  // cannot alias, so it stays in a register.)
  void AddRow(int planet, int32_t oldRate, int32_t newRate, std::string_view reason) {
    char* out = end;
    out = PutText(out, "    ");
    out = PutShortDecimal(out, planet, 3);
    out = PutText(out, "    ");
    out = PutShortDecimal(out, oldRate, 3);
    out = PutText(out, " % -> ");
    out = PutShortDecimal(out, newRate, 2);
    out = PutText(out, " %");
    end = PutText(out, reason);
    ++lines;
  }
};

// The valid planets of each player whose rates a pass set, in ascending
// order, found once for all reports: a player without any gets the
// all-clear.
class AdjustedPlanets {
 public:
  AdjustedPlanets() {
    const TaxAdjustment* const records = TaxAdjustments();
    const PlanetRecord* const planets = PlanetRecords();
    uint16_t found[kPlanets];
    uint8_t owners[kPlanets];
    int count = 0;
    int counts[kPlayers + 1] = {};
    // The record tells first: most planets were not set.
    for (int q : ValidPlanets()) {
      const TaxAdjustment& record = records[q];
      if (record.newColonistTax == -1 && record.newNativeTax == -1) continue;
      const int owner = static_cast<int>(planets[q - 1].owner);
      if (owner < 1 || owner > kPlayers) continue;
      found[count] = static_cast<uint16_t>(q);
      owners[count] = static_cast<uint8_t>(owner);
      ++count;
      ++counts[owner];
    }
    for (int player = 1; player <= kPlayers; ++player) {
      first_[player + 1] = first_[player] + counts[player];
    }
    int next[kPlayers + 1];
    for (int player = 1; player <= kPlayers; ++player) next[player] = first_[player];
    for (int k = 0; k < count; ++k) planets_[next[owners[k]]++] = found[k];
  }
  // The planets of player 1 to 11.
  const uint16_t* begin(int player) const { return planets_ + first_[player]; }
  const uint16_t* end(int player) const { return planets_ + first_[player + 1]; }
  bool Any(int player) const { return first_[player + 1] != first_[player]; }

 private:
  uint16_t planets_[kPlanets];
  int first_[kPlayers + 2] = {};  // player's planets from planets_[first_[player]]
};

// The reason of a native rate: a rate above the planet's own was raised;
// any other was lowered, and the lowering step that ran last names it.
std::string_view NativesReason(const TaxAdjustment& record) {
  if (record.newNativeTax > record.oldNativeTax) return kAboveMinimum;
  return TaxCausesOf(record).nativesCannotCollect ? kCannotCollect : kTooLowHappy;
}

// The reason of a colonist rate: raised above the planet's own, or lowered.
std::string_view ColonistReason(const TaxAdjustment& record) {
  return record.newColonistTax > record.oldColonistTax ? kAboveMinimum : kTooLowHappy;
}

void SendReport(const AdjustedPlanets& adjusted, int32_t player, MessageSink sink) {
  const TaxAdjustment* const records = TaxAdjustments();
  ReportPage page{player, sink};
  page.Start();
  for (const uint16_t* planet = adjusted.begin(player); planet != adjusted.end(player); ++planet) {
    const int q = *planet;
    const TaxAdjustment& record = records[q];
    if (record.newColonistTax == -1) continue;
    if (!page.colonistTitle) {
      page.AddTitles(kColonistTitle);
      page.colonistTitle = true;
    }
    page.AddRow(q, record.oldColonistTax, record.newColonistTax, ColonistReason(record));
    if (page.lines > kPageFull) {
      page.Send();
      page.Start();
      page.colonistTitle = false;
    }
  }
  for (const uint16_t* planet = adjusted.begin(player); planet != adjusted.end(player); ++planet) {
    const int q = *planet;
    const TaxAdjustment& record = records[q];
    if (record.newNativeTax == -1) continue;
    if (!page.nativesTitle) {
      if (page.lines > kNativesStartLimit) {
        page.Send();
        page.Start();
      } else if (page.lines != 2) {
        page.AddLine(kEmptyLine);
      }
      page.AddTitles(kNativesTitle);
      page.nativesTitle = true;
    }
    page.AddRow(q, record.oldNativeTax, record.newNativeTax, NativesReason(record));
    if (page.lines > kPageFull) {
      page.Send();
      page.Start();
      page.nativesTitle = false;
    }
  }
  if (page.lines > kPageEmpty) page.Send();
}

}  // namespace

void SendPlayerReports(MessageSink sink) {
  ReportInfoText("Sending messages to players.");
  const AdjustedPlanets adjusted;
  for (int32_t player = 1; player <= kPlayers; ++player) {
    if (!PlayerReceivesReport(player)) continue;
    if (adjusted.Any(player)) {
      SendReport(adjusted, player, sink);
    } else {
      char text[kLongestHeader + kEmptyLine.size() + kAllClear.size() + 1];
      *PutText(PutPageStart(text), kAllClear) = '\0';
      sink(player, text);
    }
  }
}

bool PlayerReceivesReport(int player) {
  return PlayerIsActive(player) != 0 && SettingsOf(player).sendMessages;
}

void SendAnnouncement(MessageSink sink) {
  char introduction[64];
  std::snprintf(introduction, sizeof introduction, "This game uses Quillmore v%u.%u%c add-on.\r",
                static_cast<unsigned>(kAddonVersion.major),
                static_cast<unsigned>(kAddonVersion.minor), kAddonVersion.letter);
  std::string text = MessageHeader();
  text += kEmptyLine;
  text += introduction;
  text += kEmptyLine;
  text += "Ask your host person for configuration\n";
  text += "of this add-on.\n";
  for (int32_t player = 1; player <= kPlayers; ++player) {
    if (PlayerIsActive(player) != 0) sink(player, text.c_str());
  }
}

bool AnnouncementDue(uint16_t nextTurn) { return nextTurn >= 1 && nextTurn <= 3; }

}  // namespace quillmore
