#include "runtime/streamedinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/diagnostics.h"
#include "runtime/files.h"

namespace quillmore {
namespace {

// The window a reader going straight on is given; reads at least this large
// go to the caller's buffer directly.
constexpr std::size_t kWindowBytes = 16 * 1024;
// What a read after a skip takes at least: a block header and a little more,
// so skipping large blocks costs almost nothing in memory.
constexpr std::size_t kAfterSkipBytes = 256;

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
    window_ = std::move(other.window_);
    windowStart_ = other.windowStart_;
    windowSize_ = std::exchange(other.windowSize_, 0);
  }
  return *this;
}

StreamedInput StreamedInput::OpenPath(const std::string& path) {
  StreamedInput input;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return input;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = error;
    return input;
  }
  input.fd_ = fd;
  input.path_ = path;
  input.length_ = static_cast<int64_t>(info.st_size);
  return input;
}

StreamedInput StreamedInput::Open(const char* name, unsigned flags) {
  Require(name != nullptr && (flags & (InGameDir | InRootDir | InEitherDir)) != 0);
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  const std::string* directories[2] = {nullptr, nullptr};
  if (flags & (InGameDir | InEitherDir)) directories[0] = &GameDirectory();
  if (flags & (InRootDir | InEitherDir)) directories[1] = &RootDirectory();
  std::string lastPath;
  for (const std::string* directory : directories) {
    if (directory == nullptr) continue;
    const char* variants[2] = {name, upper.c_str()};
    for (const char* variant : variants) {
      lastPath = *directory + '/' + variant;
      // The upper-cased name is tried only when it differs.
      if (variant == upper.c_str() && upper == name) continue;
      StreamedInput input = OpenPath(lastPath);
      if (input) return input;
    }
  }
  if (!(flags & MayFail)) ReportFatal("unable to open '%s' for reading", lastPath.c_str());
  return StreamedInput();
}

std::size_t StreamedInput::ReadAt(unsigned char* destination, std::size_t n, int64_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, destination + done, n - done, at + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readFailed_ = true;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void StreamedInput::Refill(std::size_t ahead) {
  if (window_ == nullptr) window_ = std::make_unique_for_overwrite<unsigned char[]>(kWindowBytes);
  windowStart_ = position_;
  windowSize_ = 0;
  windowSize_ = ReadAt(window_.get(), std::min(ahead, kWindowBytes), position_);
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
