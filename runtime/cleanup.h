// Runtime start-up and shutdown with the clean-up registry.
//
// RuntimeStart creates the 32-slot clean-up registry and the host
// configuration block with every option's default; RuntimeStop runs the
// registered clean-ups newest first and releases the block. Data modules
// register the release of their storage at their first use.
#ifndef QUILLMORE_RUNTIME_CLEANUP_H_
#define QUILLMORE_RUNTIME_CLEANUP_H_

#include <cstddef>
#include <cstdint>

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
    if (records_ == nullptr) {
      records_ = MemCallocArray<T>(Count);
      RegisterCleanup(Release);
    }
    return records_;
  }
  // The records, or nullptr before the first use.
  static T* Get() { return records_; }
  static void Release() {
    MemFree(records_);
    records_ = nullptr;
  }

 private:
  static inline T* records_ = nullptr;
};

// The host option PlayerRace (PlayerSpecialMission) of player 1 to 11; 0 for
// any other number.
uint16_t PlayerRaceOf(int player);
uint16_t PlayerSpecialMissionOf(int player);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_CLEANUP_H_
