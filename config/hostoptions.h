// Host option table: the 301 options of the host configuration, one constant
// row each (name, element count, value type, range, fill flag, default text),
// the layout of their fields in the configuration block that follows from the
// table, the name lookup, and the parsers of list values and their elements.
//
// The table is fixed at build time and checked while compiling: names are
// unique ignoring case (old names included), counts are 1 to 255, ranges are
// ordered, and a default that refers to another option names one whose own
// default is not a reference. The element parsers print their own refusal
// (label of the file being loaded first) and return 0; a number outside the
// option's range ends the run.
#ifndef QUILLMORE_CONFIG_HOSTOPTIONS_H_
#define QUILLMORE_CONFIG_HOSTOPTIONS_H_

#include <cstddef>
#include <cstdint>

namespace quillmore {

// Value type codes; kOptionNone exists in the type list only.
enum HostOptionType : uint8_t {
  kOptionU16 = 0,
  kOptionS16 = 1,
  kOptionU32 = 2,
  kOptionBoolean = 3,
  kOptionLanguage = 4,
  kOptionScoring = 5,
  kOptionString = 6,
  kOptionBuildQueue = 7,
  kOptionTristate = 8,
  kOptionNone = 9,
};

struct HostOption {
  const char* name;  // as written in configuration files; matched ignoring case
  HostOptionType type;
  uint8_t count;  // elements; player p is element p - 1
  int32_t minimum;
  int32_t maximum;
  bool fillFromLast;        // a short list is completed with its last value
  const char* defaultText;  // configuration syntax; "$Name" refers to another option
};

inline constexpr int kHostOptionCount = 301;
inline constexpr int kOldOptionNameCount = 6;
// The most elements an option has.
inline constexpr int kMaxOptionElements = 255;

// The row of option 0 to 300. REQUIRES: option in range.
const HostOption& HostOptionAt(int option);
// Display name of a type code 0 to 9 ("unsigned 16 bit" ... "None").
// REQUIRES: type in range.
const char* HostOptionTypeName(int type);
// Bytes per element: 2, 4 or 1 (string). REQUIRES: type 0 to 8.
int HostOptionElementWidth(HostOptionType type);
// Byte offset of the option's field in the configuration block; fields are
// aligned to their element width. REQUIRES: option in range.
std::size_t HostOptionOffset(int option);
// Size of the configuration block in bytes.
std::size_t HostConfigBlockSize();
// Every option's default in the layout of the configuration block (a
// reference takes the referenced option's default), built while compiling.
const unsigned char* HostOptionDefaultBlock();
// Gives every option not marked in assigned (one flag per option) its
// default in block (a configuration block), a reference taking the
// referenced option's value in block, its default applied first when it
// was not assigned, and marks it: what applying each default in table
// order gives. REQUIRES: block and assigned given.
void ApplyDefaultsWhereUnassigned(unsigned char* block, bool* assigned);
// Option position 0 to 300 for a current or old name (ignoring case), or -1.
int FindHostOption(const char* name);
// Old name i (0 to 5) and the position of the option it stands for.
// REQUIRES: i in range.
const char* OldOptionName(int i);
int OldOptionTarget(int i);

// Parses one list element of an option into value; 0 after printing the
// refusal. Numbers outside the option's range end the run.
using ElementParser = int (*)(int option, const char* element, int32_t& value);
int ParseNumberElement(int option, const char* element, int32_t& value);
int ParseBooleanElement(int option, const char* element, int32_t& value);
int ParseTristateElement(int option, const char* element, int32_t& value);
int ParseLanguageElement(int option, const char* element, int32_t& value);
int ParseScoringElement(int option, const char* element, int32_t& value);
int ParseBuildQueueElement(int option, const char* element, int32_t& value);
// The element parser of a type; nullptr for strings (taken whole).
ElementParser ElementParserFor(HostOptionType type);

// Splits text (cut at the first "#") at blanks, tabs, commas, carriage
// returns and character 26 and parses the elements into destination[0 ..
// count - 1]; a short list is completed from its last element when the
// option has FillFromLast. 1 when the list was accepted; otherwise the
// refusal was printed ("too many"/"too few" values or the element's own) and
// destination holds the elements parsed so far.
// REQUIRES: option in range, text and parser given, destination holds the
// option's count.
int ParseValueList(int option, const char* text, ElementParser parser, int32_t* destination);

}  // namespace quillmore

#endif  // QUILLMORE_CONFIG_HOSTOPTIONS_H_
