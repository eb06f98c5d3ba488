// quillmore-plantlink: the add-on with a symbolic link planted during its
// save, for the tests of links met while the save is under way.
//
// At the first write of the save (the first write of a replaced file),
// the name QUILLMORE_PLANT_PATH is replaced by a symbolic link to
// QUILLMORE_PLANT_TARGET, owned by uid QUILLMORE_PLANT_OWNER (when given),
// as the game's owner could do while the run goes on. The line "link
// planted" goes to standard error when it was.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "addon/entry.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"

namespace {

bool planted = false;

bool PlantLink(quillmore::IoOperation operation, const std::string& path) {
  if (planted || operation != quillmore::IoOperation::Write) return false;
  if (path.size() >= 13 && path.compare(path.size() - 13, 13, "quillmore.log") == 0) return false;
  const char* name = std::getenv("QUILLMORE_PLANT_PATH");
  const char* target = std::getenv("QUILLMORE_PLANT_TARGET");
  const char* owner = std::getenv("QUILLMORE_PLANT_OWNER");
  if (name == nullptr || target == nullptr) return false;
  planted = true;
  ::unlink(name);
  if (::symlink(target, name) != 0) std::perror("symlink");
  if (owner != nullptr) {
    auto uid = static_cast<uid_t>(std::strtol(owner, nullptr, 10));
    if (::lchown(name, uid, static_cast<gid_t>(uid)) != 0) std::perror("lchown");
  }
  return false;
}

void ReportPlanting() {
  if (planted) std::fprintf(stderr, "link planted\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::atexit(ReportPlanting);
  quillmore::SetIoFaultHook(PlantLink);
  return quillmore::RunQuillmore(argc, argv);
}
