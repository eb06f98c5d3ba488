#include "runtime/writeback.h"

#include <fcntl.h>

namespace quillmore {

void StartWriteback(int fd) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  // Offset 0 and length 0: the whole file. A failure leaves the sync to do it.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

}  // namespace quillmore
