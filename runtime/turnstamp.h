// Turn stamp: the stamp of the turn that the game's data files belong to.
//
// The host marks every turn with an 18-byte time stamp text and a 16-bit turn
// number. "nextturn.hst" holds the stamp of the coming turn; "lastturn.hst"
// the text of the previous one, which the stamp of the data files takes when
// the configuration came from "hconfig.hst" or the auxiliary data format is
// newer than version 3. Both files are only read. A missing or short
// "nextturn.hst" leaves both stamps all zero and sets TurnStampMissing.
#ifndef QUILLMORE_RUNTIME_TURNSTAMP_H_
#define QUILLMORE_RUNTIME_TURNSTAMP_H_

#include <cstdint>

#include "gamedata/codec.h"

namespace quillmore {

// 20 bytes on disk: the text, then the turn number little-endian.
struct TurnStamp {
  char text[18];  // compared byte for byte, never interpreted
  uint16_t turn;
};

// An 18-byte string and one 16-bit value.
extern const RecordDescriptor kTurnStampDescriptor;

// Reads both stamp files again from the start; always 1.
int ReadTurnStamps();
// Establishes the current stamp again by the format version now in force,
// from the files as the last ReadTurnStamps found them ("lastturn.hst" is
// read only when it is needed now and was not before); reads them when
// ReadTurnStamps never ran. Always 1.
int EstablishTurnStamp();
// The turn number of the next-turn stamp; 0 when it is missing.
uint16_t NextTurnNumber();
// The stamp that the game's data files must carry.
const TurnStamp& CurrentTurnStamp();
// True when "nextturn.hst" could not be opened or holds fewer than 20 bytes.
bool TurnStampMissing();

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_TURNSTAMP_H_
