// Runtime start-up and shutdown with the clean-up registry.
//
// RuntimeStart creates the 32-slot clean-up registry and the host
// configuration with every option's default; RuntimeStop runs the
// registered clean-ups newest first and then ends the host configuration.
//
// A module's state takes one of two forms, never a mutable variable at
// namespace scope:
// - What it keeps for the whole process (a parser's place, a composed text,
//   what an exit handler reads) is one struct in an anonymous namespace of
//   its .cpp, reached through a function State() returning a function-local
//   static. Built on first use, it depends on no other file's globals being
//   initialised first; it lives until the process ends, so exit handlers
//   may still use it.
// - What must exist only while the runtime is started (the records of a
//   data file, what a run has read or queued) is one struct of the module
//   held by a RuntimeStorage: built value-initialised at its first use
//   after a start, which registers its clean-up, and destroyed whole by
//   that clean-up, so every start begins from the type's own initial state
//   and no member is cleared or released by hand. Its block is heap memory
//   that nothing frees at process exit: an exit handler that runs while the
//   runtime is started still finds it through Get().
#ifndef QUILLMORE_RUNTIME_CLEANUP_H_
#define QUILLMORE_RUNTIME_CLEANUP_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "runtime/diagnostics.h"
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
// RuntimeStop for a process about to end: the same clean-ups in the same
// order, but the large zero-filled blocks they release stay mapped, and the
// kept inputs they destroy open (runtime/keptinput.h), for the system to
// take back with the process (runtime/zeropages.h); every other block is
// released as RuntimeStop releases it. A later start and stop
// releases everything again.
void RuntimeStopAtExit();
bool RuntimeStarted();
// Appends a clean-up; returns the new count.
// REQUIRES: the runtime is started and fewer than 32 are registered.
int RegisterCleanup(CleanupOperation operation);

// Nothing to do before a storage is destroyed.
inline void NothingToFinish() {}

// The storage of one module while the runtime is started: one T, built on
// first use and destroyed by the clean-up registered at that moment. T is a
// struct of the module's own (in its anonymous namespace, or in a namespace
// only its own files reach), so that no two modules share a storage. A T that is trivially
// constructible and destructible (records only) is the zero-filled block from MemCalloc, on pages
// no one touched; any other T is constructed there with T() and destroyed with ~T(). Finish runs
// first when the clean-up comes, while Get() still gives the storage (the message pair writes its
// count there).
template <class T, CleanupOperation Finish = NothingToFinish>
class RuntimeStorage {
 public:
  // The storage, built on first use. REQUIRES: the runtime is started and
  // fewer than 32 clean-ups are registered.
  static T& Ensure() {
    if (object_ == nullptr) [[unlikely]]
      return FirstUse();
    return *object_;
  }
  // The storage, or nullptr before its first use in this start.
  static T* Get() { return object_; }

  // Only for the storage that the runtime frames itself (the host
  // configuration): built by RuntimeStart before any clean-up is registered
  // and destroyed by RuntimeStop after the last one ran. REQUIRES (Create):
  // no storage exists.
  static T& Create() {
    Require(object_ == nullptr);
    void* block = MemCalloc(1, sizeof(T));
    if constexpr (kZeroFilled) {
      object_ = static_cast<T*>(block);
    } else {
      object_ = ::new (block) T();
    }
    return *object_;
  }
  // Nothing when no storage exists.
  static void Destroy() {
    if (object_ == nullptr) return;
    Finish();
    T* object = object_;
    object_ = nullptr;
    object->~T();
    MemFree(object);
  }

 private:
  static constexpr bool kZeroFilled =
      std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>;
  static_assert(alignof(T) <= alignof(std::max_align_t), "MemCalloc's blocks hold any T");

  // Out of line, so that an accessor reaching the storage through Ensure
  // stays a few instructions long. The clean-up is registered first: a
  // start that cannot take it allocates nothing.
  [[gnu::noinline, gnu::cold]] static T& FirstUse() {
    RegisterCleanup(Destroy);
    return Create();
  }

  static inline T* object_ = nullptr;
};

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_CLEANUP_H_
