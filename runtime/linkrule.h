// Symbolic links among the files of the game and root directories.
//
// Every file of the system is opened through OpenFollowingSafeLinks, which
// decides on what it opened, never on a path looked at earlier: the name is
// opened with O_NOFOLLOW, and only when it turns out to be a symbolic link is
// the link itself opened (O_PATH), its owner taken from that descriptor, its
// text read from it, and the text opened relative to the link's directory,
// again with O_NOFOLLOW, hop by hop. The owner of the file reached is then
// taken from the descriptor that was opened, so nothing swapped in between
// can change what is judged.
//
// Two rules:
// - A link to nothing (its target does not exist) is an error naming the
//   link and its text, never a missing file: the run ends before it changes
//   anything, instead of taking the link for an absent file and replacing
//   it with a new one.
// - Run as root (effective user 0), a link is followed only when its owner
//   is root or owns the file reached; otherwise the run ends, naming the
//   link, its owner and the owner of the file it points to. So a game's
//   owner cannot make a root run read or write root's files through a link
//   planted in the game; a link of the owner to the owner's own file works
//   as for any user. Every link of a chain is judged so.
// Both end the process through ReportFatal (status 255).
#ifndef QUILLMORE_RUNTIME_LINKRULE_H_
#define QUILLMORE_RUNTIME_LINKRULE_H_

#include <sys/stat.h>

#include <string>

namespace quillmore {

// Opens the file at path with the open(2) flags given (O_CREAT, O_EXCL and
// O_TRUNC excluded: the caller creates or truncates once the file is
// judged), following symbolic links under the rules above. Returns the
// descriptor with the opened file's status in info, and tells in followed
// (when given) whether a link was followed. -1 with errno when the file
// cannot be opened; ENOENT only when the name holds neither a file nor a
// link. With O_PATH a descriptor of the file reached is returned (never one
// of a link).
int OpenFollowingSafeLinks(const std::string& path, int flags, struct stat& info,
                           bool* followed = nullptr);

// The path of the file a followed link led to, free of links (realpath),
// checked against the file that was opened (info, as OpenFollowingSafeLinks
// gave it): a name that no longer leads to that file ends the process
// ("'%s' changed while it was being opened"). "" with errno when the path
// cannot be resolved.
std::string ResolvedPathOfOpenedFile(const std::string& path, const struct stat& info);

// Ends the process: the file at path is no longer the file that was opened.
[[noreturn]] void ReportChangedWhileOpened(const std::string& path);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_LINKRULE_H_
