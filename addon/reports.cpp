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

// The most a page holds: the header and 18 counted lines, a row's numbers
// at their widest.
constexpr std::size_t kPageCapacity = 2048;

char* PutText(char* out, std::string_view piece) {
  std::memcpy(out, piece.data(), piece.size());
  return out + piece.size();
}

// One player's report while it is built.
struct ReportPage {
  ReportPage(int32_t receiver, MessageSink destination) : player(receiver), sink(destination) {
    text.reserve(kPageCapacity);
  }

  int32_t player;
  MessageSink sink;
  std::string text;
  int lines = 0;
  bool colonistTitle = false;
  bool nativesTitle = false;

  void Start() {
    text.assign(MessageHeader());
    text.append(kEmptyLine);
    lines = 2;
  }
  void Send() { sink(player, text.c_str()); }
  void AddLine(std::string_view line) {
    text.append(line);
    ++lines;
  }
  void AddTitles(std::string_view title) {
    AddLine(title);
    AddLine(kColumnTitles);
    AddLine(kRule);
  }
  // The row has no line end; its reason text completes the line.
  // "    %3d    %3d %% -> %2d %%", the report's hot line, without printf.
  void AddRow(int planet, int32_t oldRate, int32_t newRate, std::string_view reason) {
    char row[96];
    char* end = row;
    end = PutText(end, "    ");
    end = PutShortDecimal(end, planet, 3);
    end = PutText(end, "    ");
    end = PutShortDecimal(end, oldRate, 3);
    end = PutText(end, " % -> ");
    end = PutShortDecimal(end, newRate, 2);
    end = PutText(end, " %");
    end = PutText(end, reason);
    text.append(row, static_cast<std::size_t>(end - row));
    ++lines;
  }
};

// The valid planets of each player in ascending order, found once for all
// reports.
class PlanetOwners {
 public:
  PlanetOwners() {
    int owners[kPlanets + 1] = {};
    int counts[kPlayers + 1] = {};
    for (int q : ValidPlanets()) {
      int owner = PlanetGetOwner(q);
      if (owner >= 1 && owner <= kPlayers) {
        owners[q] = owner;
        ++counts[owner];
      }
    }
    for (int player = 1; player <= kPlayers; ++player) {
      first_[player + 1] = first_[player] + counts[player];
    }
    int next[kPlayers + 1];
    for (int player = 1; player <= kPlayers; ++player) next[player] = first_[player];
    const TaxAdjustment* const records = TaxAdjustments();
    for (int q = 1; q <= kPlanets; ++q) {
      if (owners[q] != 0) planets_[next[owners[q]]++] = {q, &records[q]};
    }
  }
  struct Planet {
    int number;
    const TaxAdjustment* record;
  };
  // The planets of player 1 to 11.
  const Planet* begin(int player) const { return planets_ + first_[player]; }
  const Planet* end(int player) const { return planets_ + first_[player + 1]; }

 private:
  Planet planets_[kPlanets];
  int first_[kPlayers + 2] = {};  // player's planets from planets_[first_[player]]
};

bool AnyAdjusted(const PlanetOwners& owners, int player) {
  for (const auto* planet = owners.begin(player); planet != owners.end(player); ++planet) {
    const TaxAdjustment& record = *planet->record;
    if (record.newColonistTax != -1 || record.newNativeTax != -1) return true;
  }
  return false;
}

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

void SendReport(const PlanetOwners& owners, int32_t player, MessageSink sink) {
  ReportPage page{player, sink};
  page.Start();
  for (const auto* planet = owners.begin(player); planet != owners.end(player); ++planet) {
    const int q = planet->number;
    const TaxAdjustment& record = *planet->record;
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
  for (const auto* planet = owners.begin(player); planet != owners.end(player); ++planet) {
    const int q = planet->number;
    const TaxAdjustment& record = *planet->record;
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
  const PlanetOwners owners;
  for (int32_t player = 1; player <= kPlayers; ++player) {
    if (!PlayerReceivesReport(player)) continue;
    if (AnyAdjusted(owners, player)) {
      SendReport(owners, player, sink);
    } else {
      std::string text = MessageHeader();
      text += kEmptyLine;
      text += kAllClear;
      sink(player, text.c_str());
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
