// Runtime start-up and shutdown with the clean-up registry.
//
// RuntimeStart creates the 32-slot clean-up registry and the host
// configuration block with every option's default; RuntimeStop runs the
// registered clean-ups newest first and releases the block. Data modules
// register the release of their storage at their first use.
//
// A module's state takes one of two forms, never a mutable variable at
// namespace scope:
// - What it keeps for the whole process (a parser's place, a composed text,
//   what an exit handler reads) is one struct in an anonymous namespace of
//   its .cpp, reached through a function State() returning a function-local
//   static. Built on first use, it depends on no other file's globals being
//   initialised first; it lives until the process ends, so exit handlers
//   may still use it.
// - Storage that must exist only while the runtime is started (the records
//   of a data file) is a ModuleTable: created with MemCalloc at first use and
//   released by the clean-up registered then, so every start of the runtime
//   begins from zero-filled records. A State() struct that also holds
//   storage of a started runtime registers its release the same way.
#ifndef QUILLMORE_RUNTIME_CLEANUP_H_
#define QUILLMORE_RUNTIME_CLEANUP_H_

#include <cstddef>

#include "runtime/memory.h"

namespace quillmore {

inline constexpr int kCleanupSlots = 32;
using CleanupOperation = void (*)();

// Starts the runtime (stopping it first when it runs); prints the layer
// banner on the first start of the process.
void RuntimeStart();
// Runs the clean-ups newest first and releases the configuration block;
// nothing when the runtime is not started.
void RuntimeStop();
bool RuntimeStarted();
// Appends a clean-up; returns the new count.
// REQUIRES: the runtime is started and fewer than 32 are registered.
int RegisterCleanup(CleanupOperation operation);

// The storage of one module: Count zero-filled records, created with
// MemCalloc on first use and released by the clean-up registered at that
// moment. Tag tells apart two tables of the same record type.
template <class T, std::size_t Count, class Tag = T>
class ModuleTable {
 public:
  // The records, created on first use. REQUIRES: the runtime is started.
  static T* Ensure() {
    if (records_ == nullptr) [[unlikely]]
      return Create();
    return records_;
  }
  // The records, or nullptr before the first use.
  static T* Get() { return records_; }
  static void Release() {
    MemFree(records_);
    records_ = nullptr;
  }

 private:
  // Out of line, so that an accessor reaching the records through Ensure
  // stays a few instructions long.
  [[gnu::noinline, gnu::cold]] static T* Create() {
    records_ = MemCallocArray<T>(Count);
    RegisterCleanup(Release);
    return records_;
  }

  static inline T* records_ = nullptr;
};

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_CLEANUP_H_
