// Where a file of the system is looked for, and how it is opened.
//
// A FilePlace names the directories of a file: the game directory, the root
// directory, or either (the game directory first). OpenOptions is a set of
// OpenOption values, written as OpenOption::MayFail | OpenOption::Append;
// each open operation says which of them it reads.
#ifndef QUILLMORE_RUNTIME_OPENOPTIONS_H_
#define QUILLMORE_RUNTIME_OPENOPTIONS_H_

namespace quillmore {

enum class FilePlace { Game, Root, Either };

enum class OpenOption : unsigned {
  // A file that cannot be opened gives a closed stream instead of ending
  // the process.
  MayFail = 1u << 0,
  // Input: an absent file is reported as an error naming the places tried
  // (for the files a load cannot do without).
  ReportMissing = 1u << 1,
  // Update: the file must exist and keeps its contents.
  KeepContents = 1u << 2,
  // Output: the bytes are appended to the file.
  Append = 1u << 3,
  // Output: written straight into the file instead of replacing it on
  // Close (the log, which must stay readable after a fatal stop).
  InPlace = 1u << 4,
  // Input: read without asking the system for the file's status, for the
  // inputs a save never replaces (runtime/unchangedfile.h judges a file by
  // that status): the stream tells no OpenedDirectly. Its bytes and every
  // refusal (a directory: EISDIR, at its first read) are as without.
  NoStatus = 1u << 5,
};

class OpenOptions {
 public:
  constexpr OpenOptions() = default;
  constexpr OpenOptions(OpenOption option) : bits_(static_cast<unsigned>(option)) {}  // NOLINT

  constexpr bool has(OpenOption option) const {
    return (bits_ & static_cast<unsigned>(option)) != 0;
  }
  constexpr OpenOptions operator|(OpenOptions other) const {
    OpenOptions both;
    both.bits_ = bits_ | other.bits_;
    return both;
  }
  constexpr bool operator==(const OpenOptions&) const = default;

 private:
  unsigned bits_ = 0;
};

constexpr OpenOptions operator|(OpenOption a, OpenOption b) { return OpenOptions(a) | b; }

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_OPENOPTIONS_H_
