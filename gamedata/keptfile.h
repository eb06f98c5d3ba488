// Kept files: the bytes of a file read whole, held after its load for a
// table whose records are decoded only when asked for.
//
// A load that finds in its stream every byte its table takes hands the
// stream over with those bytes (HostStream::ReadInPlace gives them); the
// bytes stay valid while the holder keeps them: until the next hand-over,
// Forget, or the end of the holder (a member of a module's runtime
// storage). A load that finds fewer decodes what arrived into its table as
// before and forgets what was held, once the table holds what it gave.
// Nothing here reads, decodes or prints.
#ifndef QUILLMORE_GAMEDATA_KEPTFILE_H_
#define QUILLMORE_GAMEDATA_KEPTFILE_H_

#include <utility>

#include "runtime/files.h"

namespace quillmore {

class KeptFile {
 public:
  // Holds stream, open for reading, and bytes, which it holds.
  void Hold(HostStream stream, const unsigned char* bytes) {
    stream_ = std::move(stream);
    bytes_ = bytes;
  }
  // The bytes held, nullptr when none are.
  const unsigned char* bytes() const { return bytes_; }
  void Forget() {
    stream_.Close();
    bytes_ = nullptr;
  }

 private:
  HostStream stream_;
  const unsigned char* bytes_ = nullptr;
};

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_KEPTFILE_H_
