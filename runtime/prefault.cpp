#include "runtime/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

// The call exists on kernels from 5.14 on; older headers lack its number.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace quillmore {

void PrefaultForWriting(void* bytes, std::size_t size) {
  if (bytes == nullptr || size < kPrefaultAtLeast) return;
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
  uintptr_t first = start & ~(page - 1);
  uintptr_t end = (start + size + page - 1) & ~(page - 1);
  // A hint: a refusal (EINVAL on an older kernel, ENOMEM) leaves the pages
  // to be faulted in by the read, as without it.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace quillmore
