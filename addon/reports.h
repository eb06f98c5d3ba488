// The player reports and the announcement.
//
// After the tax passes every player who takes part in the game and has
// SendMessages on receives either the all-clear or tables of the planets
// whose colonist and native rates were set, with the old and the new rate and
// the cause: "Too low happy" or "Cannot collect" for a rate lowered, "Above
// minimum" for a rate raised above the planet's own. A report is
// cut into pages of at most 18 lines, each beginning with the message header.
// Pages go to a MessageSink: normally QueuePlayerMessage, which appends them
// to the external message files; a read-only preview passes its own sink.
#ifndef QUILLMORE_ADDON_REPORTS_H_
#define QUILLMORE_ADDON_REPORTS_H_

#include <cstdint>

#include "hostfiles/messages.h"

namespace quillmore {

// Receives one page for one player; the result is not examined.
using MessageSink = int (*)(int32_t receiver, const char* text);

// "Sending messages to players." and the report pages of every player who
// receives a report.
void SendPlayerReports(MessageSink sink = QueuePlayerMessage);
// True when the player takes part and has SendMessages on.
// REQUIRES: player is 1 to 11; the game state and settings are loaded.
bool PlayerReceivesReport(int player);
// The add-on's introduction, once to every active player.
void SendAnnouncement(MessageSink sink = QueuePlayerMessage);
// True on the first turns of a game (next turn 1 to 3); a missing next-turn
// stamp (turn 0) never announces.
bool AnnouncementDue(uint16_t nextTurn);

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_REPORTS_H_
