// Starbases: the starbase table of one turn, read from and written back to
// the host's starbase data file "bdata.hst" in the game directory.
//
// "bdata.hst" is a 2-byte leading word, 500 records of 156 bytes (starbase p
// orbits planet p) and a 2-byte trailing word, 78004 bytes in all. Neither
// word is interpreted: both are carried through byte for byte, and a missing
// trailing word reads as 0. A starbase exists when its owner is non-zero; a
// record with owner 0 is no starbase and is written back as its position
// number followed by zeros. The table lives from its first use until runtime
// shutdown; the file is only written after a complete read. The load checks
// the file and keeps it open; the records are read back from it and decoded
// when first needed. A file that cannot be read back then is told ("Can't
// read file '%s'" and the reason): the table is lost until runtime shutdown
// and its save fails.
#ifndef QUILLMORE_GAMEDATA_STARBASES_H_
#define QUILLMORE_GAMEDATA_STARBASES_H_

#include <cstdint>

#include "gamedata/codec.h"

namespace quillmore {

class SaveTransaction;

inline constexpr int kMaxStarbases = 500;

// One starbase in memory; the on-disk layout is kStarbaseDescriptor.
struct StarbaseRecord {
  uint16_t number;  // the planet it orbits
  uint32_t owner;   // player 1 to 11; 0: no starbase
  uint16_t word4;
  uint16_t word6;
  uint16_t techLevels[4];
  uint16_t engines[9];  // per engine type 1 to 9
  uint16_t hulls[20];   // per hull slot 1 to 20 of the owner
  uint16_t storage1[10];
  uint16_t storage2[10];
  uint16_t storage3[10];
  uint16_t word134;
  uint16_t shipNumber;
  uint32_t word138;
  uint32_t mission;
  uint16_t buildOrder[6];  // hull, engine, beam type and count, torpedo type, launchers
  uint16_t finalWord;

  friend bool operator==(const StarbaseRecord&, const StarbaseRecord&) = default;
};

// The 156-byte starbase record (78 fields).
extern const RecordDescriptor kStarbaseDescriptor;

// Reads "bdata.hst" into the table and hands out its leading and trailing
// words. 1 on success; 0 when the file is missing (no message) or holds
// fewer than 500 records ("Can't read file '%s'").
int LoadStarbasesFile(uint16_t& leadingWord, uint16_t& trailingWord);
// Writes the table to "bdata.hst", framed by the two words given. 1 on
// success; 0 before a complete read ("Cannot write bases file without first
// reading it.\n") or when a write fails ("Can't write to file '%s'", the old
// file is kept).
// A file the save would write back byte for byte is left as it is (see
// runtime/unchangedfile.h), unless opening it would refuse it.
int SaveStarbasesFile(SaveTransaction& save, uint16_t leadingWord, uint16_t trailingWord);
// True when the save with these words may leave "bdata.hst" as it is: the
// table was read completely and writing it would give the file's bytes.
bool StarbasesFileMayStay(uint16_t leadingWord, uint16_t trailingWord);

// Whether b is 1 to 500 and starbase b exists; never asserts.
bool StarbaseExists(int b);

// The table as the reads left it (starbase b at [b - 1]): each read that
// found the file stores the records of the existing starbases it holds
// whole, and a record without an owner leaves what an earlier read stored.
// nullptr before the first load, or when the kept file could not be read
// back. The table is decoded from the kept file at the first use that needs
// more than which starbases exist.
const StarbaseRecord* StarbaseRecords();

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_STARBASES_H_
