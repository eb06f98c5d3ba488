#include "runtime/linkrule.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

// Links followed from one name before the open gives up (ELOOP), as the
// system's own limit.
constexpr int kMaxHops = 40;

// A link met on the way, as the messages name it.
struct SeenLink {
  std::string path;
  uid_t owner;
};

// The directory part of a path: "." for a plain name, "/" at the top.
std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The last part of a path ("." when the path ends with a slash).
std::string LastPartOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last.empty() ? "." : last;
}

// The path a link's text names, seen from the link at path.
std::string PathOfText(const std::string& path, const std::string& text) {
  if (!text.empty() && text[0] == '/') return text;
  if (path.find('/') == std::string::npos) return text;
  return ParentOf(path) + "/" + text;
}

// The text of the link open (O_PATH) as link.
bool ReadLinkText(int link, std::string& text) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t got = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(got));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

[[noreturn]] void ReportDangling(const std::string& path, const std::string& text) {
  ReportFatal("'%s' is a symbolic link to '%s', which does not exist", path.c_str(), text.c_str());
}

int CloseKeepingError(int fd) {
  int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

// The name at path is a symbolic link (or was one when it was opened):
// follows it hop by hop from its directory, each link judged on the link
// itself, the file reached on its own descriptor.
int FollowLinks(const std::string& path, int flags, struct stat& info, bool* followed) {
  int directory = ::open(ParentOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  std::string name = LastPartOf(path);
  std::string shown = path;
  std::string firstText;
  std::vector<SeenLink> links;
  int fd = -1;
  for (int hop = 0;; ++hop) {
    if (hop > kMaxHops) {
      errno = ELOOP;
      return CloseKeepingError(directory);
    }
    fd = ::openat(directory, name.c_str(), flags);
    if (fd >= 0) {
      if (::fstat(fd, &info) != 0) {
        CloseKeepingError(fd);
        return CloseKeepingError(directory);
      }
      if (!S_ISLNK(info.st_mode)) break;
      ::close(fd);  // O_PATH opens the link itself: followed below
      fd = -1;
    } else if (errno == ENOENT || errno == ENOTDIR) {
      // Nothing by the name: absent, unless a link led here.
      if (links.empty()) return CloseKeepingError(directory);
      ReportDangling(path, firstText);
    } else if (errno != ELOOP) {
      return CloseKeepingError(directory);
    }
    int link = ::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) {
      if ((errno == ENOENT || errno == ENOTDIR) && !links.empty()) ReportDangling(path, firstText);
      return CloseKeepingError(directory);
    }
    struct stat linkInfo;
    std::string text;
    if (::fstat(link, &linkInfo) != 0) {
      CloseKeepingError(link);
      return CloseKeepingError(directory);
    }
    if (!S_ISLNK(linkInfo.st_mode)) {
      ::close(link);  // no longer a link: the name is opened again
      continue;
    }
    bool read = ReadLinkText(link, text);
    CloseKeepingError(link);
    if (!read) return CloseKeepingError(directory);
    if (links.empty()) firstText = text;
    links.push_back(SeenLink{shown, linkInfo.st_uid});
    shown = PathOfText(shown, text);
    int next = ::openat(directory, ParentOf(text).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      if (errno == ENOENT || errno == ENOTDIR) ReportDangling(path, firstText);
      return CloseKeepingError(directory);
    }
    ::close(directory);
    directory = next;
    name = LastPartOf(text);
  }
  ::close(directory);
  if (followed != nullptr) *followed = !links.empty();
  if (::geteuid() == 0) {
    for (const SeenLink& link : links) {
      if (link.owner == 0 || link.owner == info.st_uid) continue;
      ::close(fd);
      ReportFatal(
          "refusing to follow symbolic link '%s' (owned by uid %u) to a file owned by uid %u: "
          "run as root, a link is followed only when its owner is root or owns the file it "
          "points to",
          link.path.c_str(), static_cast<unsigned>(link.owner), static_cast<unsigned>(info.st_uid));
    }
  }
  return fd;
}

}  // namespace

int OpenFollowingSafeLinks(const std::string& path, int flags, struct stat& info, bool* followed) {
  if (followed != nullptr) *followed = false;
  flags = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  if (fd >= 0) {
    if (::fstat(fd, &info) != 0) return CloseKeepingError(fd);
    if (!S_ISLNK(info.st_mode)) return fd;
    ::close(fd);  // O_PATH opened the link itself
  } else if (errno != ELOOP) {
    return -1;
  }
  return FollowLinks(path, flags, info, followed);
}

std::string ResolvedPathOfOpenedFile(const std::string& path, const struct stat& info) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result = resolved;
  std::free(resolved);
  struct stat now;
  if (::lstat(result.c_str(), &now) != 0 || now.st_dev != info.st_dev ||
      now.st_ino != info.st_ino) {
    ReportChangedWhileOpened(path);
  }
  return result;
}

void ReportChangedWhileOpened(const std::string& path) {
  ReportFatal("'%s' changed while it was being opened", path.c_str());
}

}  // namespace quillmore
