/*
 * Hands out large zeroed blocks from mmap and recognises them again on release through one
 * process-wide table of 16 slots. MapZeroPages records address and length in a free slot;
 * UnmapZeroPages looks the pointer up there and clears the slot.
 */
#include "runtime/zeropages.h"

#include <sys/mman.h>

namespace quillmore {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapBlocks = false;
#else
constexpr bool kMapBlocks = true;
#endif
#else
constexpr bool kMapBlocks = true;
#endif

// More than the run ever holds at once (six tables); beyond it blocks
// come from the C allocator.
constexpr int kMappedBlocks = 16;

struct MappedBlock {
  void* start = nullptr;
  std::size_t length = 0;
};

struct ZeroPagesState {
  MappedBlock blocks[kMappedBlocks];
  bool leaveToSystem = false;
};

ZeroPagesState& State() {
  static ZeroPagesState state;
  return state;
}

}  // namespace

void* MapZeroPages(std::size_t size) {
  if (!kMapBlocks || size < kZeroPagesMinimum) return nullptr;
  for (MappedBlock& block : State().blocks) {
    if (block.start != nullptr) continue;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    // 65536 bytes still get the flag, 65537 do not.
    if (size <= kZeroPagesPresentAtMost) flags |= MAP_POPULATE;
    void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    // A failed mapping leaves the slot free, as the block is recorded only after this test.
    if (start == MAP_FAILED) return nullptr;
    block = MappedBlock{start, size};
    return start;
  }
  return nullptr;
}

bool UnmapZeroPages(void* start) {
  if (start == nullptr) return false;
  for (MappedBlock& block : State().blocks) {
    if (block.start != start) continue;
    // Comes before the slot is cleared, which would lose the address and length.
    if (!State().leaveToSystem) munmap(block.start, block.length);
    block = MappedBlock{};
    return true;
  }
  return false;
}

void LeaveZeroPagesToSystem(bool leave) { State().leaveToSystem = leave; }

}  // namespace quillmore
