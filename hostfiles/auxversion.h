// Auxiliary data format version: the process-wide format version of
// "auxdata.hst", its starting value and the fresh mark.
//
// The version starts at 4.0, or at 3.0 when the environment variable
// "SARVO_VERSION" holds 3 (4 is accepted too; every other value is ignored).
// A usable value of the variable is remembered for the rest of the process.
// The auxiliary data module replaces the version with the one read from its
// file and sets the fresh mark when it starts without a file; the turn stamp
// reader asks for the version through GetAuxDataVersion.
#ifndef QUILLMORE_HOSTFILES_AUXVERSION_H_
#define QUILLMORE_HOSTFILES_AUXVERSION_H_

#include <cstdint>

namespace quillmore {

// Gives the version its starting value and marks it initialised.
void InitAuxVersion();
// 0 when the fresh mark is set (outputs untouched); otherwise stores the
// version and returns 1. Initialises the version first when needed.
int GetAuxDataVersion(uint16_t& major, uint16_t& minor);

// Replaces the version (the two bytes at the start of a file that was read)
// and marks it initialised.
void SetAuxVersion(uint8_t major, uint8_t minor);
// Sets or clears the fresh mark (no auxiliary data file was read).
void SetAuxFresh(bool fresh);
bool AuxFresh();
// The major version, initialising the version first when needed.
uint8_t AuxVersionMajor();

}  // namespace quillmore

#endif  // QUILLMORE_HOSTFILES_AUXVERSION_H_
