// Replays every input the fuzzers once crashed on (fuzz/regressions/<target>/)
// through the same targets, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/targets.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

TEST(FuzzRegressions, EverySavedInputRunsCleanly) {
  std::filesystem::path root = std::filesystem::path(QUILLMORE_SOURCE_DIR) / "fuzz" / "regressions";
  int replayed = 0;
  for (const auto& targetDir : std::filesystem::directory_iterator(root)) {
    if (!targetDir.is_directory()) continue;
    std::string target = targetDir.path().filename().string();
    ASSERT_TRUE(FuzzTargetExists(target.c_str())) << target;
    for (const auto& input : std::filesystem::directory_iterator(targetDir)) {
      testing::Bytes bytes = testing::ReadFile(input.path().string());
      ::testing::internal::CaptureStdout();
      RunFuzzTarget(target.c_str(), bytes.data(), bytes.size());
      ::testing::internal::GetCapturedStdout();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "the saved inputs were not found";
  RecordProperty("replayed", replayed);
}

}  // namespace
}  // namespace quillmore
