#include "runtime/memory.h"

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "runtime/diagnostics.h"
#include "runtime/zeropages.h"

namespace quillmore {
namespace {

struct MemoryState {
  bool outOfMemory = false;
  const Allocator* allocator = nullptr;
};

MemoryState& State() {
  static MemoryState state;
  return state;
}

[[noreturn]] void AllocationFailed() {
  State().outOfMemory = true;
  ReportFatal("out of memory");
}

}  // namespace

bool OutOfMemory() { return State().outOfMemory; }

void OutOfMemoryBanner() {
  static const char kBanner[] = "***\n*** Out of memory\n***\n";
  std::fflush(stdout);
  std::fwrite(kBanner, 1, sizeof kBanner - 1, stderr);
  std::fflush(stderr);
  std::exit(1);
}

void* MemAlloc(std::size_t size) {
  if (State().outOfMemory) OutOfMemoryBanner();
  if (size == 0) size = 1;
  void* block = State().allocator ? State().allocator->alloc(size) : std::malloc(size);
  if (block == nullptr) AllocationFailed();
  return block;
}

void* MemCalloc(std::size_t count, std::size_t size) {
  if (State().outOfMemory) OutOfMemoryBanner();
  if (count == 0 || size == 0) count = size = 1;
  void* block = nullptr;
  if (State().allocator != nullptr) {
    block = State().allocator->calloc(count, size);
  } else {
    // A large table comes zero-filled from the system (no stores to clear
    // it); when no mapping is made, from the C allocator.
    if (count <= SIZE_MAX / size) block = MapZeroPages(count * size);
    if (block == nullptr) block = std::calloc(count, size);
  }
  if (block == nullptr) AllocationFailed();
  return block;
}

void MemFree(void* block) {
  if (!UnmapZeroPages(block)) std::free(block);
}

namespace {

constexpr int kHeapKept = 1 << 30;
// The heap grows by this much beyond a request when it needs more: a run's
// heap then grows once on the largest game (some 200 KiB past what the C library takes at
// start-up); a larger step would make a run under a tight memory limit fail sooner. Pages the run
// never touches are not resident.
constexpr int kHeapGrowth = 256 << 10;

// Memory the standard library cannot get (a file's bytes, a buffer) ends
// the run as MemAlloc's does; a second failure on that way gives the banner.
void StandardLibraryOutOfMemory() {
  if (State().outOfMemory) OutOfMemoryBanner();
  AllocationFailed();
}

}  // namespace

void InstallOutOfMemoryHandler() {
  std::set_new_handler(StandardLibraryOutOfMemory);
#ifdef M_TRIM_THRESHOLD
  // One short run: the heap keeps what is freed for the next allocation
  // instead of giving it back to the system after every large free.
  ::mallopt(M_TRIM_THRESHOLD, kHeapKept);
#endif
#ifdef M_TOP_PAD
  ::mallopt(M_TOP_PAD, kHeapGrowth);
#endif
}

void* TryCalloc(std::size_t count, std::size_t size) {
  return State().allocator ? State().allocator->calloc(count, size) : std::calloc(count, size);
}

void FreeBytes::operator()(unsigned char* bytes) const { std::free(bytes); }

HeapBytes AllocateBytes(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = std::malloc(size)) return HeapBytes(static_cast<unsigned char*>(block));
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void CutBytes(HeapBytes& block, std::size_t size) {
  if (block == nullptr) return;
  if (size == 0) size = 1;
  // Cutting a block never needs more memory; should the allocator refuse
  // all the same, the block stays as it was.
  if (void* cut = std::realloc(block.get(), size)) {
    (void)block.release();
    block.reset(static_cast<unsigned char*>(cut));
  }
}

void SetAllocatorForTesting(const Allocator* allocator) { State().allocator = allocator; }

}  // namespace quillmore
