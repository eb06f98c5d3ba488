/*
 * Checks in what order registered clean-ups run when the runtime stops, and how storage built at
 * first use lives and dies between a start and a stop. Clean-ups, destructors and the finishing
 * step leave their traces in variables at namespace scope, so a test resets those it reads before
 * it uses them. A test that starts the runtime in this process also stops it, because the next one
 * counts on a stopped runtime. Cases that must end the process run inside EXPECT_EXIT, whose child
 * takes the started runtime with it.
 */
#include "runtime/cleanup.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "config/hostconfig.h"
#include "runtime/diagnostics.h"
#include "runtime/memory.h"

namespace quillmore {
namespace {

std::string order;

TEST(Runtime, CleanupsRunNewestFirst) {
  RuntimeStart();
  order.clear();
  RegisterCleanup([] { order += "first "; });
  RegisterCleanup([] { order += "second "; });
  // The result counts the clean-ups registered so far, this one included; 3 also shows that the
  // start leaves none of its own.
  EXPECT_EQ(RegisterCleanup([] { order += "third "; }), 3);
  RuntimeStop();
  EXPECT_EQ(order, "third second first ");
  EXPECT_FALSE(RuntimeStarted());
}

TEST(Runtime, CleanupRegisteredDuringTheStopRunsNext) {
  RuntimeStart();
  order.clear();
  RegisterCleanup([] { order += "a "; });
  RegisterCleanup([] {
    order += "b ";
    // Registered while "a" still waits, so it is now the newest and runs before "a".
    RegisterCleanup([] { order += "late "; });
  });
  RuntimeStop();
  EXPECT_EQ(order, "b late a ");
}

TEST(Runtime, StopWithoutStartDoesNothing) {
  RuntimeStop();
  EXPECT_FALSE(RuntimeStarted());
  EXPECT_FALSE(HostConfigExists());
}

TEST(Runtime, SecondStartRunsTheCleanupsAndGivesFreshDefaults) {
  RuntimeStart();
  order.clear();
  RegisterCleanup([] { order += "cleaned "; });
  // 999 differs from the default of 500, so an option surviving the second start would show.
  SetHostOptionU16("NumShips", 999);
  ::testing::internal::CaptureStdout();
  // No stop comes before this start: it has to run the waiting clean-up itself. The banner may
  // belong to the first start, which is not captured.
  RuntimeStart();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(order, "cleaned ");
  EXPECT_EQ(HostOptionU16("NumShips"), 500);
  EXPECT_EQ(out.find("SARVO"), std::string::npos) << "the banner appears once per process";
  RuntimeStop();
}

TEST(Runtime, BrokenPreconditionsEndTheProcess) {
  EXPECT_EXIT(RegisterCleanup([] {}), ::testing::ExitedWithCode(255), "");
  // One registration more than there are slots; the last one has to end the process.
  EXPECT_EXIT(
      {
        RuntimeStart();
        for (int i = 0; i < kCleanupSlots + 1; ++i) RegisterCleanup([] {});
      },
      ::testing::ExitedWithCode(255), "");
}

// A module's storage with members of every kind: values with an initial
// value of their own, a container and a text that own memory.
int destroyed = 0;
struct Tracked {
  ~Tracked() {
    ++destroyed;
    order += "tracked ";
  }
  // Not zero, so a block that was only zero-filled and never constructed would fail the tests.
  int number = 7;
  std::vector<int> values;
  std::string text = "initial";
};
using TrackedStorage = RuntimeStorage<Tracked>;

// Records only: the block comes zero-filled.
struct Records {
  // 40000 words of 4 bytes are 160,000 bytes, so the block spans many pages and its mapping can be
  // probed after a stop.
  uint32_t words[40000];
};
using RecordStorage = RuntimeStorage<Records>;

struct Other {
  ~Other() { order += "other "; }
};
using OtherStorage = RuntimeStorage<Other>;

// What the finishing step found of its storage.
std::string seenByFinish;
// Declared ahead of the alias, which takes it as a template argument, and defined after it,
// because the body uses the alias.
void FinishTracked();
using FinishedStorage = RuntimeStorage<Tracked, FinishTracked>;
void FinishTracked() {
  seenByFinish = FinishedStorage::Get() != nullptr ? FinishedStorage::Get()->text : "gone";
  order += "finish ";
}

TEST(RuntimeStorage, IsBuiltAtFirstUseOnceAndRegistersOneCleanup) {
  RuntimeStart();
  EXPECT_EQ(TrackedStorage::Get(), nullptr);
  Tracked& first = TrackedStorage::Ensure();
  EXPECT_EQ(&TrackedStorage::Ensure(), &first);
  EXPECT_EQ(TrackedStorage::Get(), &first);
  // 2 is this clean-up plus one for the storage: the second Ensure registered nothing.
  EXPECT_EQ(RegisterCleanup([] {}), 2);
  RuntimeStop();
}

TEST(RuntimeStorage, EachStartBeginsFromTheTypesOwnInitialState) {
  RuntimeStart();
  destroyed = 0;
  Tracked& tracked = TrackedStorage::Ensure();
  EXPECT_EQ(tracked.number, 7);
  EXPECT_EQ(tracked.text, "initial");
  tracked.number = 8;
  tracked.values.assign(1000, 5);  // freed by the destructor, or reported as a leak
  tracked.text = std::string(100, 'x');
  Records& records = RecordStorage::Ensure();
  // Sets every bit, so a block handed out again without being cleared would fail the zero check
  // after the next start.
  std::fill(std::begin(records.words), std::end(records.words), 0xFFFFFFFFu);
  RuntimeStop();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(TrackedStorage::Get(), nullptr);
  EXPECT_EQ(RecordStorage::Get(), nullptr);

  RuntimeStart();
  EXPECT_EQ(TrackedStorage::Ensure().number, 7);
  EXPECT_TRUE(TrackedStorage::Ensure().values.empty());
  EXPECT_EQ(TrackedStorage::Ensure().text, "initial");
  const Records& fresh = RecordStorage::Ensure();
  EXPECT_TRUE(std::all_of(std::begin(fresh.words), std::end(fresh.words),
                          [](uint32_t word) { return word == 0; }));
  RuntimeStop();
  // The count is not reset between the two runs: one destruction for each stop.
  EXPECT_EQ(destroyed, 2);
}

TEST(RuntimeStorage, FirstUseOrderDecidesTheCleanupOrder) {
  RuntimeStart();
  order.clear();
  OtherStorage::Ensure();
  RegisterCleanup([] { order += "registered "; });
  TrackedStorage::Ensure();
  OtherStorage::Ensure();  // no second registration
  RuntimeStop();
  EXPECT_EQ(order, "tracked registered other ");
}

TEST(RuntimeStorage, FinishRunsFirstWhileTheStorageIsStillThere) {
  RuntimeStart();
  order.clear();
  seenByFinish.clear();
  // Differs from the initial text, so the finishing step is shown to see the used object and not a
  // newly built one.
  FinishedStorage::Ensure().text = "queued";
  RuntimeStop();
  EXPECT_EQ(seenByFinish, "queued");
  EXPECT_EQ(order, "finish tracked ");
  EXPECT_EQ(FinishedStorage::Get(), nullptr);
}

TEST(RuntimeStorage, ASecondStartDestroysTheStorageOfTheFirst) {
  RuntimeStart();
  destroyed = 0;
  TrackedStorage::Ensure().number = 9;
  ::testing::internal::CaptureStdout();
  RuntimeStart();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(destroyed, 1);
  // The second start only tears down; nothing is built again until the next Ensure, which gives 7
  // and not the 9 set before.
  EXPECT_EQ(TrackedStorage::Get(), nullptr);
  EXPECT_EQ(TrackedStorage::Ensure().number, 7);
  RuntimeStop();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kZeroPagesMapped = false;
#else
constexpr bool kZeroPagesMapped = true;
#endif

// Whether the pages of block are still mapped in the process.
bool StillMapped(const void* block) {
  // msync accepts only an address at a page start, so the low bits are cleared: with pages of 4096
  // bytes, 0x5010 becomes 0x5000.
  void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block) &
                                       ~static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) - 1));
  // msync fails when the range is not mapped, so the page is probed without touching its memory. A
  // length of 1 covers just the page that holds the start of block.
  return msync(page, 1, MS_ASYNC) == 0;
}

// The stop at process exit runs the same clean-ups, leaves the large
// zero-filled blocks mapped and releases the rest; the stop of an in-process
// start and stop after it gives every block back again.
TEST(Runtime, StopAtExitRunsTheCleanupsAndLeavesZeroPagesMapped) {
  RuntimeStart();
  order.clear();
  destroyed = 0;
  RegisterCleanup([] { order += "registered "; });
  TrackedStorage::Ensure().values.assign(1000, 5);  // released, or reported as a leak
  // The address has to be taken now, as Get() gives null after the stop.
  const Records* kept = &RecordStorage::Ensure();
  RuntimeStopAtExit();
  EXPECT_EQ(order, "tracked registered ");
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(RuntimeStarted());
  EXPECT_FALSE(HostConfigExists());
  EXPECT_EQ(RecordStorage::Get(), nullptr);
  if (kZeroPagesMapped) {
    EXPECT_TRUE(StillMapped(kept)) << "left to the system";
    // The stop at exit left this block mapped, so the test gives it back itself.
    munmap(const_cast<Records*>(kept), sizeof(Records));
  }

  RuntimeStart();
  const Records* released = &RecordStorage::Ensure();
  // Probed before the stop, to show that the later negative answer comes from the stop.
  const bool mapped = StillMapped(released);
  RuntimeStop();
  if (kZeroPagesMapped) {
    EXPECT_TRUE(mapped);
    EXPECT_FALSE(StillMapped(released)) << "an in-process stop unmaps";
  }
}

void* FailingAlloc(std::size_t) { return nullptr; }
void* FailingCalloc(std::size_t, std::size_t) { return nullptr; }
const Allocator kFailing{FailingAlloc, FailingCalloc};

// A first use needs a started runtime with a free slot, and memory.
TEST(RuntimeStorage, FirstUseWithoutASlotOrMemoryEndsTheProcess) {
  EXPECT_EXIT(TrackedStorage::Ensure(), ::testing::ExitedWithCode(255), "");
  // Every slot is taken, so the registration that Ensure needs for its own clean-up is the one too
  // many.
  EXPECT_EXIT(
      {
        RuntimeStart();
        for (int i = 0; i < kCleanupSlots; ++i) RegisterCleanup([] {});
        TrackedStorage::Ensure();
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(
      {
        RuntimeStart();
        ReserveDiagnostics();  // the message needs no memory then
        SetAllocatorForTesting(&kFailing);
        SetFatalHandler([](int status) {
          // EXPECT_EXIT matches stderr, so the handler writes the reason there; exit status 255
          // alone would not tell lack of memory from another fatal stop.
          std::fputs(OutOfMemory() ? "out of memory" : "another stop", stderr);
          std::_Exit(status);
        });
        TrackedStorage::Ensure();
      },
      ::testing::ExitedWithCode(255), "^out of memory$");
}

}  // namespace
}  // namespace quillmore
