// Byte blocks cut to what they hold keep their first bytes, against a plain
// copy of what was written, for every length cut to.
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace quillmore {
namespace {

std::string Pattern(std::size_t size, int seed) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 31 + seed) % 251);
  return bytes;
}

TEST(HeapBytes, ACutBlockKeepsItsFirstBytes) {
  struct Case {
    std::size_t size;
    std::size_t cut;
  };
  const Case cases[] = {
      {16384, 682},   {16384, 0}, {16384, 1},     {16384, 16383},
      {16384, 16384}, {1, 1},     {65536, 10000}, {300000, 299999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " cut to " + std::to_string(c.cut));
    std::string expected = Pattern(c.size, static_cast<int>(c.cut));
    HeapBytes block = AllocateBytes(c.size);
    ASSERT_NE(block, nullptr);
    std::copy(expected.begin(), expected.end(), block.get());
    // A block after it, as the next read's, takes nothing of its bytes.
    CutBytes(block, c.cut);
    ASSERT_NE(block, nullptr);
    HeapBytes next = AllocateBytes(c.size);
    std::fill(next.get(), next.get() + c.size, '\xEE');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.get()), c.cut),
              expected.substr(0, c.cut));
  }
  HeapBytes none;
  CutBytes(none, 10);
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(AllocateBytes(0), nullptr);
}

#if !defined(__SANITIZE_ADDRESS__)
int handlerCalls = 0;
void GiveUp() {
  ++handlerCalls;
  std::set_new_handler(nullptr);
}

// A block the system cannot give goes to the new handler, as operator new
// does, and without one ends in std::bad_alloc.
TEST(HeapBytes, AFailedBlockGoesToTheNewHandler) {
  std::new_handler before = std::set_new_handler(GiveUp);
  handlerCalls = 0;
  EXPECT_THROW(AllocateBytes(SIZE_MAX / 2), std::bad_alloc);
  EXPECT_EQ(handlerCalls, 1);
  std::set_new_handler(before);
}
#endif

}  // namespace
}  // namespace quillmore
