// Binary host configuration import: "hconfig.hst", the older fixed-layout
// form of the host configuration, read when "sconfig.src" is absent.
//
// Only the first 500 bytes are looked at. The 81 fields the file holds are
// described by BinaryConfigFieldMap; each becomes the value text a
// configuration file would hold ("75", "Yes", "200,100,...") and goes through
// the ordinary option parser, so ranges and messages are those of the text
// configuration. A field that does not lie wholly within the bytes read is
// skipped; every option not taken from the file receives its default.
#ifndef QUILLMORE_CONFIG_BINARYCONFIG_H_
#define QUILLMORE_CONFIG_BINARYCONFIG_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillmore {

enum class BinaryEncoding : uint8_t {
  kNumber16,  // 16-bit unsigned number, written "%u"
  kNumber32,  // 32-bit unsigned number, written "%lu"
  kFlag16,    // 16-bit flag: 0 is "No", anything else "Yes"
};

// One field of the file: count consecutive elements from offset.
struct BinaryConfigField {
  BinaryEncoding encoding;
  uint8_t count;    // 1, 8 or 11
  uint16_t offset;  // of the first element
  const char* option;
};

inline constexpr int kBinaryConfigFieldCount = 81;
// Bytes of the file that are looked at.
inline constexpr std::size_t kBinaryConfigReadLimit = 500;
// The fields of "hconfig.hst", in file order.
extern const std::array<BinaryConfigField, kBinaryConfigFieldCount> BinaryConfigFieldMap;

// Reads "hconfig.hst" from the game directory. 1 when the file was read and
// every value it supplied was accepted; 0 when it is absent (nothing changes)
// or some value was refused (every option holds a value nevertheless). Sets
// BinaryConfigUsed whenever the file was found. REQUIRES: the block exists.
int LoadHostConfigBinary();

// The import over the given bytes and field map (LoadHostConfigBinary passes
// the bytes read and BinaryConfigFieldMap); returns 1 when no value was
// refused. REQUIRES: the block exists; bytes given when size is not 0.
int ImportHostConfigBinary(const unsigned char* bytes, std::size_t size,
                           const BinaryConfigField* fields, std::size_t fieldCount);

}  // namespace quillmore

#endif  // QUILLMORE_CONFIG_BINARYCONFIG_H_
