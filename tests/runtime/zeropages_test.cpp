// Large zero-filled blocks come from pages of their own and go back to the
// system; everything else still comes from the C allocator. The mapped path
// runs in every build without AddressSanitizer (the ones that ship and the
// Debug one); under it, these tests check that every block stays with the
// allocator instead, so no build skips them.
#include "runtime/zeropages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/memory.h"

namespace quillmore {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapped = false;
#else
constexpr bool kMapped = true;
#endif

bool AllZero(const void* block, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(ZeroPages, LargeBlocksAreMappedZeroAndUnmappedOnce) {
  const std::size_t size = kZeroPagesMinimum + 12345;
  void* block = MapZeroPages(size);
  if (!kMapped) {
    EXPECT_EQ(block, nullptr) << "under AddressSanitizer every block stays with the allocator";
    return;
  }
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllZero(block, size));
  std::memset(block, 0xA5, size);  // every byte is writable
  EXPECT_TRUE(UnmapZeroPages(block));
  EXPECT_FALSE(UnmapZeroPages(block)) << "a block is given back once";
}

// Left to the system, a block given back stays mapped and leaves the list;
// switched back, blocks are unmapped again.
TEST(ZeroPages, BlocksLeftToTheSystemStayMapped) {
  if (!kMapped) GTEST_SKIP() << "under AddressSanitizer no block is mapped";
  const std::size_t size = 2 * kZeroPagesMinimum;
  void* left = MapZeroPages(size);
  ASSERT_NE(left, nullptr);
  LeaveZeroPagesToSystem(true);
  EXPECT_TRUE(UnmapZeroPages(left));
  LeaveZeroPagesToSystem(false);
  EXPECT_EQ(msync(left, size, MS_ASYNC), 0) << "still mapped";
  EXPECT_FALSE(UnmapZeroPages(left)) << "no longer one of the list's blocks";
  EXPECT_EQ(munmap(left, size), 0);

  void* given = MapZeroPages(size);
  ASSERT_NE(given, nullptr);
  EXPECT_TRUE(UnmapZeroPages(given));
  EXPECT_NE(msync(given, size, MS_ASYNC), 0) << "unmapped";
}

// Which of the pages of block (size bytes) are present.
std::vector<bool> PresentPages(void* block, std::size_t size) {
  std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags((size + page - 1) / page);
  std::vector<bool> present;
  if (::mincore(block, size, flags.data()) != 0) return present;
  for (unsigned char flag : flags) present.push_back((flag & 1) != 0);
  return present;
}

// A block of a table's size comes with every page present, zero-filled; a
// larger one has none present until it is touched, and stays zero-filled.
TEST(ZeroPages, TableSizedBlocksComePresentLargerOnesAsTouched) {
  if (!kMapped) GTEST_SKIP() << "under AddressSanitizer no block is mapped";
  struct Case {
    std::size_t size;
    bool present;
  };
  const Case cases[] = {
      {kZeroPagesMinimum, true},       {kZeroPagesMinimum + 1, true},        {50040, true},
      {kZeroPagesPresentAtMost, true}, {kZeroPagesPresentAtMost + 1, false}, {1024 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* block = MapZeroPages(c.size);
    ASSERT_NE(block, nullptr);
    std::vector<bool> present = PresentPages(block, c.size);
    ASSERT_FALSE(present.empty());
    EXPECT_EQ(present, std::vector<bool>(present.size(), c.present));
    EXPECT_TRUE(AllZero(block, c.size));
    std::memset(block, 0x5A, c.size);
    EXPECT_TRUE(UnmapZeroPages(block));
  }
}

TEST(ZeroPages, SmallBlocksAndForeignPointersAreNotTheirs) {
  EXPECT_EQ(MapZeroPages(kZeroPagesMinimum - 1), nullptr);
  EXPECT_EQ(MapZeroPages(0), nullptr);
  EXPECT_FALSE(UnmapZeroPages(nullptr));
  void* foreign = std::malloc(kZeroPagesMinimum);
  EXPECT_FALSE(UnmapZeroPages(foreign));
  std::free(foreign);
}

// More large blocks than the list holds: the others come from calloc, and
// MemFree gives every one back the way it came, all of them zero-filled.
TEST(ZeroPages, MemCallocBeyondTheListFallsBackToTheAllocator) {
  const std::size_t size = 3 * kZeroPagesMinimum;
  std::vector<unsigned char*> blocks;
  int mapped = 0;
  for (int i = 0; i < 40; ++i) {
    unsigned char* block = static_cast<unsigned char*>(MemCalloc(size, 1));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllZero(block, size)) << "block " << i;
    std::memset(block, i + 1, size);
    blocks.push_back(block);
  }
  for (unsigned char* block : blocks) {
    if (UnmapZeroPages(block)) {
      ++mapped;
    } else {
      MemFree(block);
    }
  }
  if (kMapped) {
    EXPECT_GT(mapped, 0);
    EXPECT_LT(mapped, 40) << "the list is small and fixed";
  } else {
    EXPECT_EQ(mapped, 0);
  }
  // Once given back, blocks come zero-filled again, mapped or not.
  for (int i = 0; i < 20; ++i) {
    void* block = MemCalloc(size, 1);
    EXPECT_TRUE(AllZero(block, size));
    MemFree(block);
  }
}

}  // namespace
}  // namespace quillmore
