#include "hostfiles/auxversion.h"

#include <cstdlib>

namespace quillmore {
namespace {

// Lives for the whole process: the remembered host version survives every
// stop and start of the runtime.
struct AuxFormatVersion {
  bool initialised = false;
  uint8_t major = 0;
  uint8_t minor = 0;
  int32_t rememberedHostVersion = 0;  // 0, or 3 or 4 from "SARVO_VERSION"
  bool fresh = false;
};

AuxFormatVersion& State() {
  static AuxFormatVersion state;
  return state;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of a decimal integer at the start of text (leading white space
// and a sign allowed, anything after the digits ignored); 0 without digits.
// Values far outside the accepted ones are held at a bound.
long LeadingInteger(const char* text) {
  while (IsSpace(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value < 1000000) value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

}  // namespace

void InitAuxVersion() {
  AuxFormatVersion& state = State();
  if (state.rememberedHostVersion == 0) {
    const char* value = std::getenv("SARVO_VERSION");
    if (value != nullptr) {
      long number = LeadingInteger(value);
      if (number == 3 || number == 4) state.rememberedHostVersion = static_cast<int32_t>(number);
    }
  }
  state.major =
      static_cast<uint8_t>(state.rememberedHostVersion != 0 ? state.rememberedHostVersion : 4);
  state.minor = 0;
  state.initialised = true;
}

int GetAuxDataVersion(uint16_t& major, uint16_t& minor) {
  AuxFormatVersion& state = State();
  if (!state.initialised) InitAuxVersion();
  if (state.fresh) return 0;
  major = state.major;
  minor = state.minor;
  return 1;
}

void SetAuxVersion(uint8_t major, uint8_t minor) {
  AuxFormatVersion& state = State();
  state.major = major;
  state.minor = minor;
  state.initialised = true;
}

void SetAuxFresh(bool fresh) { State().fresh = fresh; }

bool AuxFresh() { return State().fresh; }

uint8_t AuxVersionMajor() {
  AuxFormatVersion& state = State();
  if (!state.initialised) InitAuxVersion();
  return state.major;
}

}  // namespace quillmore
