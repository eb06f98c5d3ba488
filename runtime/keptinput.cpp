#include "runtime/keptinput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "runtime/diagnostics.h"
#include "runtime/filesystem.h"
#include "runtime/openfiles.h"
#include "runtime/prefault.h"

namespace quillmore {
namespace {

// The room every kept input is read into, for the whole process.
struct ScratchState {
  std::unique_ptr<unsigned char[]> room;
  std::size_t capacity = 0;
  // The bytes of the room a read has filled or had made present so far.
  std::size_t touched = 0;
  bool leaveToSystem = false;
};

ScratchState& State() {
  static ScratchState state;
  return state;
}

// Makes the room at least n bytes large, keeping its first used bytes.
unsigned char* RoomOf(std::size_t n, std::size_t used = 0) {
  ScratchState& state = State();
  if (state.capacity < n) {
    std::size_t capacity = std::max({n, kKeptInputRoom, state.capacity * 2});
    auto grown = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    if (used > 0) std::memcpy(grown.get(), state.room.get(), used);
    state.room = std::move(grown);
    state.capacity = capacity;
    state.touched = used;
  }
  return state.room.get();
}

// Reads fd from at (at its position when negative) into the room from
// offset done until n bytes or the end; the count read in all, -1 with
// errno after a failed read. With grow the room doubles whenever it fills,
// until the end shows.
ssize_t ReadIntoRoom(const std::string& path, int fd, int64_t at, std::size_t n, bool grow) {
  FileSystem& system = System();
  std::size_t done = 0;
  for (;;) {
    if (done == n) {
      if (!grow) break;
      n *= 2;
      RoomOf(n, done);
    }
    std::size_t wanted = system.ReadRoom(path, n - done);
    ssize_t got = system.Read(path, fd, State().room.get() + done, wanted,
                              at < 0 ? -1 : at + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

KeptInput& KeptInput::operator=(KeptInput&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    length_ = other.length_;
    readError_ = other.readError_;
    openedDirectly_ = other.openedDirectly_;
    openedInfo_ = other.openedInfo_;
  }
  return *this;
}

KeptInput KeptInput::Open(const char* name, FilePlace place, OpenOptions options) {
  Require(name != nullptr);
  KeptInput input;
  LookForInputFile(name, place, options, [&](std::string& path) { return input.OpenPath(path); });
  return input;
}

bool KeptInput::OpenPath(std::string& path) {
  Require(fd_ < 0);
  struct stat info {};
  bool direct = false;
  int fd = System().OpenInput(path, &info, direct);
  if (fd < 0) return false;
  // As a whole read of a HostStream: room for the size and one byte more,
  // so that the end shows in the call after the last bytes; a file of no
  // known size is read until the room it starts with fills, which then grows.
  bool regular = S_ISREG(info.st_mode);
  std::size_t room = regular ? static_cast<std::size_t>(info.st_size) + 1 : kKeptInputRoom;
  unsigned char* bytes = RoomOf(room);
  ScratchState& state = State();
  if (regular && room > state.touched) {
    PrefaultForWriting(bytes + state.touched, room - state.touched);
  }
  ssize_t got = ReadIntoRoom(path, fd, -1, room, true);
  if (got < 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  state.touched = std::max(state.touched, room);
  fd_ = fd;
  path_ = std::move(path);
  length_ = static_cast<std::size_t>(got);
  readError_ = 0;
  openedDirectly_ = direct;
  openedInfo_ = info;
  return true;
}

const unsigned char* KeptInput::bytes() const { return State().room.get(); }

const unsigned char* KeptInput::ReadAt(int64_t at, std::size_t n, std::size_t& got) {
  Require(fd_ >= 0 && at >= 0);
  RoomOf(n);
  got = 0;
  ssize_t read = ReadIntoRoom(path_, fd_, at, n, false);
  readError_ = read < 0 ? errno : 0;
  if (read < 0) return nullptr;
  got = static_cast<std::size_t>(read);
  return got == n ? State().room.get() : nullptr;
}

int64_t KeptInput::LengthNow() const {
  struct stat info;
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void KeptInput::Close() {
  if (fd_ >= 0 && !State().leaveToSystem) ::close(fd_);
  fd_ = -1;
}

void LeaveKeptInputsToSystem(bool leave) { State().leaveToSystem = leave; }

}  // namespace quillmore
