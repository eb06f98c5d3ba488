#include "runtime/streamedinput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/filesystem.h"
#include "runtime/openfiles.h"
#include "runtime/prefault.h"

namespace quillmore {
namespace {

// The window a reader going straight on is given; reads at least this large
// go to the caller's buffer directly.
constexpr std::size_t kWindowBytes = 16 * 1024;
// What a read after a skip takes at least: a block header and a little more,
// so skipping large blocks costs almost nothing in memory.
constexpr std::size_t kAfterSkipBytes = 256;
// A file smaller than this is read whole by the first fill at its start:
// its size and one byte more, so that its end shows in the next call. A
// larger one is read through the window from the start, as ever, so its
// skipped blocks cost no more memory than before.
constexpr std::size_t kWholeFileBytes = 64 * 1024;

}  // namespace

StreamedInput::~StreamedInput() { Close(); }

StreamedInput::StreamedInput(StreamedInput&& other) noexcept { *this = std::move(other); }

StreamedInput& StreamedInput::operator=(StreamedInput&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    length_ = other.length_;
    position_ = other.position_;
    readFailed_ = other.readFailed_;
    readError_ = other.readError_;
    window_ = std::move(other.window_);
    windowStart_ = other.windowStart_;
    windowSize_ = std::exchange(other.windowSize_, 0);
    end_ = other.end_;
    openedDirectly_ = other.openedDirectly_;
    openedInfo_ = other.openedInfo_;
  }
  return *this;
}

StreamedInput StreamedInput::OpenPath(const std::string& path) {
  StreamedInput input;
  struct stat info;
  bool direct = false;
  int fd = System().OpenInput(path, &info, direct);
  if (fd < 0) return input;
  input.fd_ = fd;
  input.path_ = path;
  input.length_ = static_cast<int64_t>(info.st_size);
  input.openedDirectly_ = direct;
  input.openedInfo_ = info;
  return input;
}

StreamedInput StreamedInput::Open(const char* name, FilePlace place, OpenOptions options) {
  StreamedInput input;
  LookForInputFile(name, place, options, [&](const std::string& path) {
    input = OpenPath(path);
    return static_cast<bool>(input);
  });
  return input;
}

std::size_t StreamedInput::ReadAt(unsigned char* destination, std::size_t n, int64_t at) {
  std::size_t done = 0;
  while (done < n && at + static_cast<int64_t>(done) < end_) {
    FileSystem& system = System();
    std::size_t wanted = system.ReadRoom(path_, n - done);
    ssize_t got =
        system.Read(path_, fd_, destination + done, wanted, at + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (!readFailed_) readError_ = errno;
      readFailed_ = true;
    }
    if (got == 0) end_ = at + static_cast<int64_t>(done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void StreamedInput::Refill(std::size_t ahead) {
  std::size_t wanted = std::min(ahead, kWindowBytes);
  if (window_ == nullptr) {
    if (position_ == 0 && length_ < static_cast<int64_t>(kWholeFileBytes)) {
      wanted = static_cast<std::size_t>(length_) + 1;
    }
    window_ = std::make_unique_for_overwrite<unsigned char[]>(std::max(wanted, kWindowBytes));
    // The read fills what it asks for whole (but the byte that shows the
    // end): a large one has its pages made present at once.
    PrefaultForWriting(window_.get(), wanted);
  }
  windowStart_ = position_;
  windowSize_ = 0;
  windowSize_ = ReadAt(window_.get(), wanted, position_);
}

std::size_t StreamedInput::Read(void* destination, std::size_t n) {
  if (fd_ < 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(destination);
  std::size_t done = 0;
  while (done < n) {
    int64_t windowEnd = windowStart_ + static_cast<int64_t>(windowSize_);
    if (position_ >= windowStart_ && position_ < windowEnd) {
      std::size_t at = static_cast<std::size_t>(position_ - windowStart_);
      std::size_t take = std::min(n - done, windowSize_ - at);
      std::memcpy(out + done, window_.get() + at, take);
      done += take;
      position_ += static_cast<int64_t>(take);
      continue;
    }
    std::size_t wanted = n - done;
    if (wanted >= kWindowBytes) {
      std::size_t got = ReadAt(out + done, wanted, position_);
      done += got;
      position_ += static_cast<int64_t>(got);
      break;
    }
    bool straightOn = position_ == windowEnd;
    Refill(straightOn ? kWindowBytes : std::max(wanted, kAfterSkipBytes));
    if (windowSize_ == 0) break;
  }
  return done;
}

const unsigned char* StreamedInput::FillAndReadInPlace(std::size_t n, std::size_t& got) {
  got = 0;
  if (fd_ < 0 || n > kWindowBytes) return nullptr;
  // Reading on from inside the window or its end fills the window ahead.
  int64_t windowEnd = windowStart_ + static_cast<int64_t>(windowSize_);
  bool straightOn = window_ != nullptr && position_ >= windowStart_ && position_ <= windowEnd;
  Refill(straightOn ? kWindowBytes : std::max(n, kAfterSkipBytes));
  std::size_t at = static_cast<std::size_t>(position_ - windowStart_);
  got = std::min(n, windowSize_ - at);
  position_ += static_cast<int64_t>(got);
  return window_.get() + at;
}

bool StreamedInput::Seek(int64_t position) {
  if (fd_ < 0 || position < 0) return false;
  position_ = position;
  return true;
}

void StreamedInput::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  window_.reset();
  windowSize_ = 0;
}

}  // namespace quillmore
