// Input files held in memory, for running the readers without the
// filesystem (the fuzz targets): while a set is installed, its layer of the
// file system (runtime/filesystem.h) looks every input file up in it by its
// path, as the lookup rule forms the path, instead of opening it, and gives
// a memory file holding the bytes; a path the set lacks counts as absent.
// Files that are written, updated or appended to still go to the system.
// Nothing but the fuzz targets installs a set.
#ifndef QUILLMORE_RUNTIME_MEMORYINPUTS_H_
#define QUILLMORE_RUNTIME_MEMORYINPUTS_H_

#include <map>
#include <string>

namespace quillmore {

using MemoryInputs = std::map<std::string, std::string>;  // path -> bytes

// Installs a set (owned by the caller, alive while installed), or with
// nullptr goes back to the system.
void InstallMemoryInputs(const MemoryInputs* inputs);
// True while a set is installed.
bool MemoryInputsInstalled();
// The bytes held for path, or nullptr (errno ENOENT) when the installed set
// lacks it. REQUIRES: a set is installed.
const std::string* FindMemoryInput(const std::string& path);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_MEMORYINPUTS_H_
