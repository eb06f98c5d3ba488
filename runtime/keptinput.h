// Kept inputs: a file read whole through the process's one scratch room,
// whose descriptor stays open after the read so that its bytes can be read
// again, at chosen offsets, when they are needed.
//
// A load that checks a file from its bytes but decodes it only later keeps
// the open file rather than the bytes: the read takes the same calls as a
// whole read of a HostStream (one of the file's size and a byte more, then
// the one that meets its end), into a room that every kept input shares, so
// that the memory touched stays that of the largest file instead of the sum
// of them. The bytes stay in the room until the next kept input is read or
// a kept input reads into it again (ReadAt). A file read back is the one
// that was read: it is never opened again by name, and the save replaces
// files by renaming new ones over them, which changes nothing for it.
//
// Movable, not copyable; the descriptor is closed by Close or destruction,
// except while the process is ending (LeaveKeptInputsToSystem), when the
// system takes it back with the process.
#ifndef QUILLMORE_RUNTIME_KEPTINPUT_H_
#define QUILLMORE_RUNTIME_KEPTINPUT_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/openoptions.h"

namespace quillmore {

// The room the scratch is given at its first use: each file a game's kept
// tables come from, as the host writes it, fits whole with the byte that
// shows its end (the largest, "extmines.hst", holds 114,000 bytes). A larger
// file grows it.
inline constexpr std::size_t kKeptInputRoom = 120 * 1024;

class KeptInput {
 public:
  KeptInput() = default;
  ~KeptInput() { Close(); }
  KeptInput(KeptInput&& other) noexcept { *this = static_cast<KeptInput&&>(other); }
  KeptInput& operator=(KeptInput&& other) noexcept;
  KeptInput(const KeptInput&) = delete;
  KeptInput& operator=(const KeptInput&) = delete;

  // Opens a file for reading, looked for as OpenInputFile does with these
  // options (MayFail, ReportMissing), and reads it whole into the room.
  // REQUIRES: name given.
  static KeptInput Open(const char* name, FilePlace place, OpenOptions options = {});

  explicit operator bool() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The bytes the open read: Length() of them, in the room (see above).
  const unsigned char* bytes() const;
  int64_t Length() const { return static_cast<int64_t>(length_); }
  // True when the file opened was the file named itself on disk (no link
  // followed, not a layer's stand-in), the status its open gave in info.
  bool OpenedDirectly(struct stat& info) const {
    info = openedInfo_;
    return openedDirectly_;
  }

  // Reads n bytes of the file at offset at again, into the room, and gives
  // them; nullptr when fewer arrived: got tells how many, and ReadError()
  // the system's error of a read that failed (0 when the file ended
  // early). REQUIRES: open.
  const unsigned char* ReadAt(int64_t at, std::size_t n, std::size_t& got);
  int ReadError() const { return readError_; }
  // The length of the file now (it may have been cut since it was read);
  // -1 when the system cannot tell.
  int64_t LengthNow() const;

  // Closes the descriptor (nothing for a closed input).
  void Close();

 private:
  // Opens and reads path, taking it for path_ when it succeeds (path left
  // as it was when not).
  bool OpenPath(std::string& path);

  int fd_ = -1;
  std::string path_;
  std::size_t length_ = 0;
  int readError_ = 0;
  bool openedDirectly_ = false;
  struct stat openedInfo_ {};
};

// Switches between closing the descriptors of the kept inputs destroyed
// (off, the default) and leaving them open for the system to close at the
// process's exit (on).
void LeaveKeptInputsToSystem(bool leave);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_KEPTINPUT_H_
