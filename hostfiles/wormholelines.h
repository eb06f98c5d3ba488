// Lines of the wormhole file: how one line's text becomes a wormhole record.
//
// ScanWormholeLine is the general reader of any line: six to ten numbers
// after white space, as strtol and strtof read them. ScanUsualWormholeLine
// takes only the line the save writes when every number fits its columns
// (52 characters, non-negative integers, a stability of one decimal) and
// checks it in a few wide operations; for every line it takes it gives
// exactly what the general reader gives, and it declines every other text,
// which then goes to the general reader.
#ifndef QUILLMORE_HOSTFILES_WORMHOLELINES_H_
#define QUILLMORE_HOSTFILES_WORMHOLELINES_H_

#include <cstddef>

#include "hostfiles/wormholes.h"

namespace quillmore {

// The fields of a line: both ends, the mass, the stability, the second
// positions.
inline constexpr int kWormholeFieldCount = 10;
// The save's line when every number fits its columns, line feed included.
inline constexpr std::size_t kUsualWormholeLineLength = 52;

// Converts up to ten fields of the NUL-terminated line, white space between
// them, into record; returns how many converted. Text after the last
// converted field is ignored. outOfRange is set for an integer beyond the
// signed 16-bit range (stored as 0). canonical is cleared unless the line is
// the one the save writes for the record: all ten fields in the writer's
// text, its line feed and no more.
int ScanWormholeLine(const char* line, WormholeRecord& record, bool& outOfRange, bool& canonical);

// The save's usual line at text + at, in a text of size bytes: true when
// it is one, its ten fields then in record (outOfRange set as the general
// reader sets it); such a line is the writer's text of its record. false
// for any other text, record and outOfRange then untouched. Reads no byte
// outside the text. REQUIRES: the line's kUsualWormholeLineLength
// characters are within the text.
bool ScanUsualWormholeLine(const char* text, std::size_t size, std::size_t at,
                           WormholeRecord& record, bool& outOfRange);

}  // namespace quillmore

#endif  // QUILLMORE_HOSTFILES_WORMHOLELINES_H_
