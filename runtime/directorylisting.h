// The names of the locked game directory, read once, so that a name a run
// looks for in vain there costs no system call.
//
// A run that holds the exclusive flock of the game directory reads the
// directory once, on the lock's descriptor, right after the lock is taken
// (runtime/gamelock.cpp). While that listing is held, the openers ask
// CertainlyAbsent before they probe a path: a name counts as absent only
// when no entry of the listing equals it ignoring ASCII case (an entry
// with bytes outside ASCII counts as equal to every name), so on any
// filesystem (case-folding ones included) a name that may be there is
// probed exactly as without a listing, and a present file, a directory or a
// link of any kind meets the same open, lstat and message.
//
// The listing keeps a hash of each name with its letters folded to one
// case, so a name is compared only with the entries of its hash: the same
// answer as AbsentFrom gives on the names as spelled.
//
// Under the lock no other run changes the directory; what the run itself
// changes is noted here by the layer that makes the change (the real file
// system of runtime/filesystem.h, and the few creations made beside it): a
// name made (created, renamed to, linked to) counts as present from then on,
// a name unlinked leaves the listing. A name whose
// removal is not noted stays listed, which only costs a probe.
//
// Without a listing (no flock held, a shared lock, the lock-file fallback,
// getdents failed) and for any path outside the listed directory (the root
// directory when it is another, a link's target elsewhere) nothing is
// certainly absent: every probe is made as without this file.
#ifndef QUILLMORE_RUNTIME_DIRECTORYLISTING_H_
#define QUILLMORE_RUNTIME_DIRECTORYLISTING_H_

#include <string>
#include <vector>

namespace quillmore {

// Reads the directory open as fd (its position at the start), named
// directory as the run's paths name it, and keeps its names; on failure
// keeps none (every name is then probed).
void ListLockedDirectory(const std::string& directory, int fd);
// Drops the listing (the lock is given back).
void ForgetDirectoryListing();

// True only when path is the listed directory, "/" and a name that no entry
// equals ignoring ASCII case.
bool CertainlyAbsent(const std::string& path);

// The run made path (created it, renamed or linked a file to it).
void NoteNameMade(const std::string& path);
// The run unlinked path.
void NoteNameGone(const std::string& path);

// The listed names of directory that contain part, in the listing's order;
// false (names untouched) when directory is not listed.
bool ListedNamesContaining(const std::string& directory, const char* part,
                           std::vector<std::string>& names);

// The listing's rule on a list of names, plainly, as the reference its
// tests hold the listing to: true when no entry equals name ignoring ASCII
// case and every entry is ASCII.
bool AbsentFrom(const std::vector<std::string>& entries, const char* name);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_DIRECTORYLISTING_H_
