// Minefields: the minefield table of one turn, read from and written back to
// "mines.hst" (minefields 1 to 500, 6000 bytes) and "extmines.hst"
// (minefields 501 to 10000, 114000 bytes) in the game directory.
//
// Both files are plain sequences of 12-byte records. "mines.hst" is required;
// a game without extra minefields may lack "extmines.hst", whose minefields
// then stay empty. Records are kept and written back whole, whether the
// minefield exists (units non-zero) or not, and saving always writes both
// files in full. Every load empties the table first. The table lives from
// its first load until runtime shutdown; the files are only written after a
// complete read of both (or of "mines.hst" alone where "extmines.hst" is
// missing). The load checks the files and keeps them open; the records are
// read back and decoded when first needed, so a run that leaves both files
// in place never decodes them. A file that cannot be read back then is told
// ("Can't read file '%s'" and the reason) and the table is lost until the
// next load: its save fails.
#ifndef QUILLMORE_GAMEDATA_MINEFIELDS_H_
#define QUILLMORE_GAMEDATA_MINEFIELDS_H_

#include <cstdint>

#include "gamedata/codec.h"

namespace quillmore {

class SaveTransaction;

inline constexpr int kMaxMinefields = 10000;
// Minefields held in "mines.hst"; the rest live in "extmines.hst".
inline constexpr int kBaseMinefields = 500;

// One minefield in memory; the on-disk layout is kMinefieldDescriptor.
struct MinefieldRecord {
  uint16_t x;
  uint16_t y;
  uint32_t owner;
  uint32_t units;  // 0: no minefield; the radius is the square root
  uint32_t kind;   // only the lowest bit is significant

  friend bool operator==(const MinefieldRecord&, const MinefieldRecord&) = default;
};

// The 12-byte minefield record (5 fields).
extern const RecordDescriptor kMinefieldDescriptor;

// Reads both files into the emptied table. 1 on success (also without
// "extmines.hst"); 0 when a file is too short ("Can't read file '%s'").
// A missing "mines.hst" ends the process ("unable to open '%s' for reading").
int LoadMinefieldsFiles();
// Writes "mines.hst" and "extmines.hst" in full; a failure of the first file
// does not keep the second from being written. 1 on success; 0 after a write
// failure ("Can't write file '%s'") or before a complete read ("Cannot
// write minefields file without first reading it.\n").
// A file the save would write back byte for byte is left as it is (see
// runtime/unchangedfile.h), unless opening it would refuse it.
int SaveMinefieldsFiles(SaveTransaction& save);
// True when the save may leave "mines.hst" (with extended, "extmines.hst")
// as it is: both were read completely and writing the table would give the
// file's bytes.
bool MinefieldsFileMayStay(bool extended);

// The table as the last load left it (minefield m at [m - 1]): the records
// of the files as far as they arrived, the one a file ends inside field by
// field, zero elsewhere. nullptr before the first load, or when a kept file
// could not be read back. The table is decoded from the kept files at its
// first use.
const MinefieldRecord* MinefieldRecords();

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_MINEFIELDS_H_
