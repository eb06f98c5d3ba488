// Asking the system for the pages of a buffer at once, before the system
// fills it.
//
// A read into fresh memory takes a page fault for every page it reaches,
// each a trip into the kernel of its own. A buffer that a read is about to
// fill whole (a file read at its known size) may instead have its pages
// made present in one call. It is a hint only: where the system cannot
// (an older kernel, no such call), nothing happens and the read faults
// them in as before. Nothing the program writes or reports depends on it.
#ifndef QUILLMORE_RUNTIME_PREFAULT_H_
#define QUILLMORE_RUNTIME_PREFAULT_H_

#include <cstddef>

namespace quillmore {

// Buffers smaller than this gain too little for the call they cost: the
// call costs about as much as a fault, and each page it makes present
// about half of one, so it pays from some four pages on.
constexpr std::size_t kPrefaultAtLeast = 12 * 1024;

// Makes the pages that bytes [0, size) reach present and writable, when
// size is at least kPrefaultAtLeast and the system can; else does nothing.
// The pages at the two ends may hold other bytes of the same mapping too:
// making a page present changes none of them.
void PrefaultForWriting(void* bytes, std::size_t size);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_PREFAULT_H_
