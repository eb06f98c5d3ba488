#include "runtime/filesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runtime/faultseam.h"
#include "runtime/memoryinputs.h"
#include "runtime/openfiles.h"
#include "runtime/streamedinput.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::TempDir;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { SetGameDirectory(game.path()); }
  void TearDown() override {
    SetIoFaultHook(nullptr);
    SetIoFaultError(0);
    InstallMemoryInputs(nullptr);
    SetGameDirectory(".");
  }
  std::string ReadAll(HostStream& stream) {
    std::string text(static_cast<std::size_t>(stream.Length()), '\0');
    stream.Seek(0);
    text.resize(stream.Read(text.data(), text.size()));
    return text;
  }
  TempDir game;
};

std::vector<IoOperation> asked;
bool Record(IoOperation operation, const std::string&) {
  asked.push_back(operation);
  return false;
}
bool HalveReads(IoOperation operation, const std::string&) {
  return operation == IoOperation::ShortRead;
}
bool FailCloses(IoOperation operation, const std::string&) {
  return operation == IoOperation::Close;
}

// The held inputs stand for the input files; whatever is written still goes
// to the disk, and a path the set lacks is absent.
TEST_F(FileSystemTest, MemoryInputsStandForTheInputFilesOnly) {
  testing::WriteTextFile(game.File("pdata.hst"), "on disk");
  MemoryInputs held = {{game.File("pdata.hst"), "held"}, {game.File("SHIP.HST"), "ships"}};
  InstallMemoryInputs(&held);
  HostStream planets = OpenInputFile("pdata.hst", FilePlace::Game);
  ASSERT_TRUE(planets);
  EXPECT_EQ(ReadAll(planets), "held");
  // Found by the lookup rule under its upper-case name.
  StreamedInput ships = StreamedInput::Open("ship.hst", FilePlace::Game);
  ASSERT_TRUE(ships);
  char bytes[8] = {};
  EXPECT_EQ(ships.Read(bytes, sizeof bytes), 5u);
  EXPECT_EQ(std::string(bytes, 5), "ships");
  EXPECT_FALSE(OpenInputFile("bdata.hst", FilePlace::Game, OpenOption::MayFail));

  HostStream out = OpenOutputFile("pdata.hst", FilePlace::Game);
  ASSERT_TRUE(out.Write("written", 7));
  EXPECT_EQ(out.Close(), 1);
  EXPECT_EQ(testing::ReadTextFile(game.File("pdata.hst")), "written");
}

// The seam's layer lies under the held inputs: their reads are asked about
// too, and a short read still gives the whole file.
TEST_F(FileSystemTest, TheSeamSeesTheReadsOfHeldInputs) {
  std::string text(100000, 'x');
  MemoryInputs held = {{game.File("pdata.hst"), text}};
  InstallMemoryInputs(&held);
  SetIoFaultHook(HalveReads);
  HostStream planets = OpenInputFile("pdata.hst", FilePlace::Game);
  ASSERT_TRUE(planets);
  EXPECT_EQ(ReadAll(planets), text);
  asked.clear();
  SetIoFaultHook(Record);
  ASSERT_TRUE(OpenInputFile("pdata.hst", FilePlace::Game));
  std::vector<IoOperation> expected = {IoOperation::ShortRead, IoOperation::Read,
                                       IoOperation::ShortRead, IoOperation::Read};
  EXPECT_EQ(asked, expected);  // the bytes, then the end
}

// A close the seam fails still closes the descriptor; without a hook the
// seam's layer is gone.
TEST_F(FileSystemTest, AFailedCloseStillClosesTheDescriptor) {
  int fd = ::open(game.File("scratch").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  SetIoFaultHook(FailCloses);
  SetIoFaultError(ENOSPC);
  errno = 0;
  EXPECT_EQ(System().Close(game.File("scratch"), fd), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  SetIoFaultHook(nullptr);
  fd = ::open(game.File("scratch").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(System().Close(game.File("scratch"), fd), 0);
}

}  // namespace
}  // namespace quillmore
