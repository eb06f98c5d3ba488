#include "runtime/memoryinputs.h"

#include <cerrno>

#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

struct MemoryInputsState {
  const MemoryInputs* inputs = nullptr;
};

MemoryInputsState& State() {
  static MemoryInputsState state;
  return state;
}

}  // namespace

void InstallMemoryInputs(const MemoryInputs* inputs) { State().inputs = inputs; }

bool MemoryInputsInstalled() { return State().inputs != nullptr; }

const std::string* FindMemoryInput(const std::string& path) {
  Require(State().inputs != nullptr);
  auto found = State().inputs->find(path);
  if (found != State().inputs->end()) return &found->second;
  errno = ENOENT;
  return nullptr;
}

}  // namespace quillmore
