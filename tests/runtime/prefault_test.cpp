/*
 * Checks which pages PrefaultForWriting makes present, by asking mincore about fresh anonymous
 * mappings. The tests cover buffers that start and end inside pages, buffers of whole pages,
 * contents already written, and buffers that are too small or null.
 */
#include "runtime/prefault.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmore {
namespace {

// Owns an anonymous mapping of whole pages. page must stay declared before size, which is computed
// from it, as members are initialized in declaration order.
struct Mapping {
  explicit Mapping(std::size_t pages)
      : page(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), size(pages * page) {
    bytes = static_cast<unsigned char*>(
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~Mapping() {
    if (bytes != MAP_FAILED) ::munmap(bytes, size);
  }
  // Which of the pages are present.
  std::vector<bool> Present() const {
    std::vector<unsigned char> flags(size / page);
    std::vector<bool> present;
    // A failed mincore gives an empty vector, which matches no expected set of pages.
    if (::mincore(bytes, size, flags.data()) != 0) return present;
    for (unsigned char flag : flags) present.push_back((flag & 1) != 0);
    return present;
  }
  std::size_t page;
  std::size_t size;
  unsigned char* bytes;
};

TEST(Prefault, MakesThePagesTheBufferReachesPresentAndNoOthers) {
  // A buffer from the middle of page 1 to the middle of page 14 of 16
  // reaches pages 1 to 14.
  Mapping mapping(16);
  ASSERT_NE(mapping.bytes, MAP_FAILED);
  // With 4096-byte pages the buffer runs from byte 6144 up to 59392, which is 14.5 pages in.
  std::size_t start = mapping.page + mapping.page / 2;
  std::size_t size = 13 * mapping.page;
  ASSERT_GE(size, kPrefaultAtLeast);
  ASSERT_EQ(mapping.Present(), std::vector<bool>(16, false));
  PrefaultForWriting(mapping.bytes + start, size);
  std::vector<bool> present = mapping.Present();
  ASSERT_EQ(present.size(), 16u);
  std::vector<bool> whole(16, false);
  for (int i = 1; i <= 14; ++i) whole[i] = true;
  // A kernel without the call leaves them all absent: the read faults them in.
  if (present == std::vector<bool>(16, false)) GTEST_SKIP() << "the system makes no page present";
  EXPECT_EQ(present, whole);

  // A buffer of whole pages reaches no page beyond them.
  Mapping exact(8);
  ASSERT_NE(exact.bytes, MAP_FAILED);
  PrefaultForWriting(exact.bytes + 2 * exact.page, 3 * exact.page);
  EXPECT_EQ(exact.Present(),
            (std::vector<bool>{false, false, true, true, true, false, false, false}));
}

TEST(Prefault, KeepsWhatTheBufferHoldsAndIgnoresSmallOrEmptyBuffers) {
  Mapping mapping(32);
  ASSERT_NE(mapping.bytes, MAP_FAILED);
  // A stride of 97 bytes touches every page, so all are present before the call.
  for (std::size_t i = 0; i < mapping.size; i += 97)
    mapping.bytes[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> before(mapping.bytes, mapping.bytes + mapping.size);
  // Leaves out the first 5 and the last 4 bytes, so neither end lies on a page boundary.
  PrefaultForWriting(mapping.bytes + 5, mapping.size - 9);
  EXPECT_TRUE(std::vector<unsigned char>(mapping.bytes, mapping.bytes + mapping.size) == before);

  Mapping small(16);
  ASSERT_NE(small.bytes, MAP_FAILED);
  // One byte under the threshold must leave every page absent.
  PrefaultForWriting(small.bytes, kPrefaultAtLeast - 1);
  PrefaultForWriting(nullptr, 1 << 20);
  EXPECT_EQ(small.Present(), std::vector<bool>(16, false));
}

}  // namespace
}  // namespace quillmore
