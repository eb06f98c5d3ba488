#include "runtime/unchangedfile.h"

#include <string>

#include "runtime/lookup.h"
#include "runtime/ownership.h"
#include "runtime/replacement.h"
#include "runtime/uppercase.h"

namespace quillmore {
namespace {

// The path of name in the game directory, as named or upper-cased.
std::string GamePathOf(const char* name, bool upperCase) {
  std::string spelled = name;
  if (upperCase) UpperCaseInPlace(spelled.data());
  return JoinPath(GameDirectory(), spelled.c_str());
}

// What an input of either kind opened at its path tells of the file name.
template <class Input>
LoadedFile LoadedFileOfInput(const Input& input, const char* name) {
  LoadedFile file{};
  file.known = input.OpenedDirectly(file.info);
  // The save's lookup tries the name as named first, then upper-cased.
  if (file.known && input.path() != GamePathOf(name, false)) {
    file.upperCase = true;
    file.known = input.path() == GamePathOf(name, true);
  }
  return file;
}

}  // namespace

LoadedFile LoadedFileOf(const HostStream& stream, const char* name) {
  return LoadedFileOfInput(stream, name);
}

LoadedFile LoadedFileOf(const StreamedInput& input, const char* name) {
  return LoadedFileOfInput(input, name);
}

LoadedFile LoadedFileOf(const KeptInput& input, const char* name) {
  return LoadedFileOfInput(input, name);
}

bool LeaveInPlace(const char* name, const LoadedFile& file) {
  if (!file.known || !S_ISREG(file.info.st_mode) || file.info.st_nlink != 1) return false;
  // The rule of Replacement::Open: root may write, and so may an owner
  // whose mode lets the owner write; anything else would need asking.
  uid_t user = EffectiveUser();
  bool ownerMayWrite = file.info.st_uid == user && (file.info.st_mode & S_IWUSR) != 0;
  if (user != 0 && !ownerMayWrite) return false;
  RemoveStaleTemporaries(GamePathOf(name, file.upperCase));
  return true;
}

}  // namespace quillmore
