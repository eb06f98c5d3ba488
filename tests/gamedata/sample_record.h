// A record for the codec tests: padding after code and before big, a wide
// field, bytes in the middle, and signed members of both widths.
#ifndef QUILLMORE_TESTS_GAMEDATA_SAMPLE_RECORD_H_
#define QUILLMORE_TESTS_GAMEDATA_SAMPLE_RECORD_H_

#include <cstddef>
#include <cstdint>

#include "gamedata/codec.h"

namespace quillmore::testing {

struct Sample {
  uint16_t small;
  char code[3];
  uint32_t big;
  uint32_t wide;
  int16_t signedSmall;
  int32_t signedBig;
};

inline constexpr auto kSampleFields = ExpandFields<6>({
    {offsetof(Sample, small), FieldInt16},
    {offsetof(Sample, code), FieldBytes, 3},
    {offsetof(Sample, big), FieldInt32},
    {offsetof(Sample, wide), FieldInt16Wide},
    {offsetof(Sample, signedSmall), FieldInt16},
    {offsetof(Sample, signedBig), FieldInt32},
});
inline constexpr RecordDescriptor kSample = DescriptorOf(kSampleFields);

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_GAMEDATA_SAMPLE_RECORD_H_
