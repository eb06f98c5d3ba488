// Kept open files: the open file a load read whole, held after its load for a
// table whose records are decoded only when asked for.
//
// A load reads its file through a kept input (runtime/keptinput.h), checks
// it from the bytes while they are in the scratch room, and hands the
// input over: what is held is the open descriptor, not the bytes. The
// decode reads the records back from that very file (ReadBack); a read
// that fails or finds the file shorter than its load did is told here
// ("Can't read file '%s'", then the system's reason or the length the file
// has now) and gives nothing, so that the caller never builds a table from
// less than the load found. The file is held until the next hand-over,
// Forget, or the end of the holder (a member of a module's runtime storage).
// Nothing here decodes.
#ifndef QUILLMORE_GAMEDATA_KEPTOPENFILE_H_
#define QUILLMORE_GAMEDATA_KEPTOPENFILE_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "runtime/diagnostics.h"
#include "runtime/keptinput.h"
#include "runtime/readfailures.h"

namespace quillmore {

class KeptOpenFile {
 public:
  // Holds input, open, the file the load named name.
  void Hold(KeptInput input, const char* name) {
    input_ = std::move(input);
    name_ = name;
  }
  bool held() const { return static_cast<bool>(input_); }
  void Forget() { input_.Close(); }

  // The n bytes of the held file from offset at, read again into the
  // scratch room (valid until the next kept input reads into it); nullptr
  // after reporting a failed or short read. REQUIRES: held.
  const unsigned char* ReadBack(int64_t at, std::size_t n) {
    std::size_t got = 0;
    const unsigned char* bytes = input_.ReadAt(at, n, got);
    if (bytes != nullptr) return bytes;
    ReportError("Can't read file '%s'", name_);
    if (input_.ReadError() != 0) {
      ReportReadError(input_.path(), input_.ReadError());
    } else {
      int64_t now = input_.LengthNow();
      ReportShortFile(input_.path(), now >= 0 ? now : at + static_cast<int64_t>(got),
                      at + static_cast<int64_t>(n), "what its load read");
    }
    return nullptr;
  }

 private:
  KeptInput input_;
  const char* name_ = "";
};

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_KEPTOPENFILE_H_
