// Zero pages: large zero-filled blocks mapped straight from the system.
//
// Anonymous pages come from the kernel already zero, so a table of several
// kilobytes (ships, starbases, planets, planet names and positions, tax
// records) costs no stores to clear and no page is touched before its
// records are. MemCalloc takes its large
// blocks from here and MemFree gives them back; every other block keeps
// coming from the C allocator.
//
// The blocks mapped are kept in a small fixed list, so a block is known to
// be one of them without looking at memory outside it. When the list is
// full or the system refuses a mapping there is no block (nullptr), and the
// caller falls back to the C allocator. Under AddressSanitizer no block is
// mapped, so every block stays under its checks; every other build maps
// them, the shipped ones and the Debug one, and their tests run that path.
//
// A block of at most kZeroPagesPresentAtMost bytes (a table of one of a
// game's fixed sizes) is mapped with its pages made present by the mapping
// call itself: such a table's records are mostly all written, and making a
// page present in that call costs about half of the fault its first store
// would take. A larger block is left to be faulted in as it is touched, so
// the pages of its records that stay unused take no memory.
//
// A process about to end need not unmap anything: the system takes its pages
// back with it. While LeaveZeroPagesToSystem is on, a block given back is
// only forgotten, at no system call; in-process starts and stops leave it
// off, so their blocks go back to the system as they are released.
#ifndef QUILLMORE_RUNTIME_ZEROPAGES_H_
#define QUILLMORE_RUNTIME_ZEROPAGES_H_

#include <cstddef>

namespace quillmore {

// Blocks of at least this many bytes are worth a mapping of their own.
inline constexpr std::size_t kZeroPagesMinimum = 8 * 1024;
// Blocks up to this many bytes come with their pages present (see above).
inline constexpr std::size_t kZeroPagesPresentAtMost = 64 * 1024;

// A zero-filled block of size bytes (at least kZeroPagesMinimum) on pages of
// its own, or nullptr when none is mapped (see above).
void* MapZeroPages(std::size_t size);
// Unmaps block when it came from MapZeroPages and says so; false (and
// nothing done) for any other pointer, nullptr included.
// While leaving blocks to the system, a block of MapZeroPages is forgotten
// instead, still mapped, and true is returned all the same.
bool UnmapZeroPages(void* block);
// Switches between unmapping given-back blocks (off, the default) and
// leaving them mapped for the system to reclaim at process exit (on).
void LeaveZeroPagesToSystem(bool leave);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_ZEROPAGES_H_
