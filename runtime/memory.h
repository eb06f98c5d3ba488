// Memory: blocks come from MemAlloc and MemCalloc, which never return
// without a block. When the system has none, the process ends with
// "out of memory" (status -1), or with the banner "***\n*** Out of memory\n***\n"
// on standard error and status 1 once an allocation has failed before.
#ifndef QUILLMORE_RUNTIME_MEMORY_H_
#define QUILLMORE_RUNTIME_MEMORY_H_

#include <cstddef>
#include <memory>
#include <type_traits>

namespace quillmore {

void* MemAlloc(std::size_t size);
void* MemCalloc(std::size_t count, std::size_t size);
// Releasing nullptr does nothing.
void MemFree(void* block);
// A zero-filled block, or nullptr when the system has none (no report).
void* TryCalloc(std::size_t count, std::size_t size);

// Makes a failed allocation of the standard library (operator new) end the
// process the way MemAlloc's does: "out of memory", status -1. Also tells
// the C allocator (where it takes the hint) to keep freed heap memory for
// the rest of the process instead of trimming the heap after large frees:
// a run is short, and its peak resident size does not change; and to grow
// the heap in one large step rather than several (untouched pages are not
// resident).
void InstallOutOfMemoryHandler();

// True once an allocation has failed in this process.
bool OutOfMemory();
// Writes the out-of-memory banner to standard error and ends with status 1.
[[noreturn]] void OutOfMemoryBanner();

// A zero-filled array of n trivially constructible records from MemCalloc.
template <class T>
T* MemCallocArray(std::size_t n) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
  return static_cast<T*>(MemCalloc(n, sizeof(T)));
}

// A block of bytes from the C allocator that can be cut, where it lies, to
// the bytes it came to hold: a read of unknown length takes a generous
// block and gives the rest back at once, so that the next block follows
// it rather than landing on pages of their own beyond it. A failed
// allocation goes as the standard library's does (the new handler: "out of
// memory", see InstallOutOfMemoryHandler; std::bad_alloc without one).
struct FreeBytes {
  void operator()(unsigned char* bytes) const;
};
using HeapBytes = std::unique_ptr<unsigned char[], FreeBytes>;
HeapBytes AllocateBytes(std::size_t size);
// Cuts block to its first size bytes (at least one byte is kept); the bytes
// stay where they are unless the allocator moves them (their values kept).
void CutBytes(HeapBytes& block, std::size_t size);

// Test seam: the system allocator used by MemAlloc and MemCalloc. nullptr
// restores the default (malloc and calloc).
struct Allocator {
  void* (*alloc)(std::size_t size);
  void* (*calloc)(std::size_t count, std::size_t size);
};
void SetAllocatorForTesting(const Allocator* allocator);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_MEMORY_H_
