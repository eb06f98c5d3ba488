// Cloak state: the host's per-turn file "cloakc.hst" in the game directory,
// which carries for every ship whether it is cloaked and a 16-bit shield
// value from one host run to the next.
//
// The file has no header: N cloak flags (ships 1 to N, 16-bit, 0 or 1), then
// N shield values. On reading N is the file length divided by 4; entries for
// ship numbers above 999 or without a ship are ignored. The flags live in
// bit 15 of the ship words of the auxiliary data, the shield values beside
// them. A written file replaces the old one only once it is complete; a file
// read that the save would give back byte for byte, its values unchanged
// since, is left as it is.
#ifndef QUILLMORE_HOSTFILES_CLOAK_H_
#define QUILLMORE_HOSTFILES_CLOAK_H_

#include <cstdint>

namespace quillmore {

class SaveTransaction;

// Reads "cloakc.hst" into the auxiliary data; a missing or damaged file is
// reported and the run goes on.
void LoadCloakState();
// Writes "cloakc.hst": 500 entries for format version 3 or lower, otherwise
// the count read or, without a file read, 999. 1 on success; 0 after
// "Can't write file 'cloakc.hst'" (the old file stays as it was).
int SaveCloakState(SaveTransaction& save);
// True when the file read may stay: the save would write its bytes back
// exactly (it then leaves the file in place, meeting the replacement's
// refusals as before).
bool CloakFileMayStay();
// The shield value of an existing ship; 0 for any other number.
uint16_t GetShieldValue(uint16_t ship);

}  // namespace quillmore

#endif  // QUILLMORE_HOSTFILES_CLOAK_H_
