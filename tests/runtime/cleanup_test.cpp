#include "runtime/cleanup.h"

#include <gtest/gtest.h>

#include <string>

#include "config/hostconfig.h"

namespace quillmore {
namespace {

std::string order;

TEST(Runtime, CleanupsRunNewestFirst) {
  RuntimeStart();
  order.clear();
  RegisterCleanup([] { order += "first "; });
  RegisterCleanup([] { order += "second "; });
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
  SetHostOptionU16("NumShips", 999);
  ::testing::internal::CaptureStdout();
  RuntimeStart();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(order, "cleaned ");
  EXPECT_EQ(HostOptionU16("NumShips"), 500);
  EXPECT_EQ(out.find("SARVO"), std::string::npos) << "the banner appears once per process";
  RuntimeStop();
}

TEST(Runtime, BrokenPreconditionsEndTheProcess) {
  EXPECT_EXIT(RegisterCleanup([] {}), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(
      {
        RuntimeStart();
        for (int i = 0; i < kCleanupSlots + 1; ++i) RegisterCleanup([] {});
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace quillmore
