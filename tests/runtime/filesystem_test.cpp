#include "runtime/filesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "runtime/faultseam.h"
#include "runtime/keptinput.h"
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

bool FailReads(IoOperation operation, const std::string&) { return operation == IoOperation::Read; }

// What a whole read of path gave: the bytes, or the errno of its refusal.
struct WholeRead {
  bool opened;
  int error;
  std::string bytes;
  int32_t length;
  bool operator==(const WholeRead&) const = default;
};

WholeRead ReadWhole(const std::string& path, OpenOptions options) {
  errno = 0;
  HostStream stream = HostStream::OpenForReading(path, options);
  WholeRead read{static_cast<bool>(stream), stream ? 0 : errno, "", 0};
  if (stream) {
    read.length = FileLength(stream);
    read.bytes.resize(static_cast<std::size_t>(stream.Length()));
    read.bytes.resize(stream.Read(read.bytes.data(), read.bytes.size()));
  }
  return read;
}

// A file read without asking its status gives what a read with it gives:
// the same bytes and length, or the same refusal (a directory's at its
// first read), on disk, through a link and from held inputs alike.
TEST_F(FileSystemTest, AnInputReadWithoutItsStatusIsReadAsWithIt) {
  struct Case {
    const char* what;
    std::size_t size;  // bytes of a file, unless one of these
    bool directory;
    bool link;
    bool held;
    IoFaultHook hook;
  };
  const Case cases[] = {
      {"empty", 0, false, false, false, nullptr},
      {"small", 10, false, false, false, nullptr},
      {"one under the room", 16383, false, false, false, nullptr},
      {"the room", 16384, false, false, false, nullptr},
      {"one over the room", 16385, false, false, false, nullptr},
      {"large", 300000, false, false, false, nullptr},
      {"large, short reads", 300000, false, false, false, HalveReads},
      {"failing reads", 5000, false, false, false, FailReads},
      {"a directory", 0, true, false, false, nullptr},
      {"a link to a file", 20000, false, true, false, nullptr},
      {"a link to a directory", 0, true, true, false, nullptr},
      {"held, empty", 0, false, false, true, nullptr},
      {"held", 70000, false, false, true, nullptr},
      {"held, failing reads", 70000, false, false, true, FailReads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string target = dir.File(c.link ? "target" : "input");
    std::string path = dir.File("input");
    std::string bytes;
    for (std::size_t i = 0; i < c.size; ++i) bytes += static_cast<char>('a' + i % 23);
    MemoryInputs held = {{path, bytes}};
    if (c.held) {
      InstallMemoryInputs(&held);
    } else if (c.directory) {
      ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    } else {
      testing::WriteTextFile(target, bytes);
    }
    if (c.link) {
      ASSERT_EQ(::symlink("target", path.c_str()), 0);
    }
    SetIoFaultHook(c.hook);
    WholeRead with = ReadWhole(path, {});
    WholeRead without = ReadWhole(path, OpenOption::NoStatus);
    SetIoFaultHook(nullptr);
    InstallMemoryInputs(nullptr);
    EXPECT_TRUE(without == with) << without.error << " " << with.error;
    bool refused = c.directory || c.hook == FailReads;
    EXPECT_EQ(with.opened, !refused);
    if (c.directory) {
      EXPECT_EQ(with.error, EISDIR);
    }
    if (with.opened) {
      EXPECT_EQ(with.bytes, bytes);
    }
  }
}

// Inputs read without their status one after another, all held at once,
// each keep their own bytes: the room every such read starts in is cut to
// the file, or grown for a larger one, and no stream shares bytes with
// another, read whole or in short reads.
TEST_F(FileSystemTest, InputsReadWithoutTheirStatusKeepEachTheirOwnBytes) {
  const std::size_t sizes[] = {682, 0, 3000, 16383, 1, 16384, 10000, 16385, 40000, 6300};
  for (IoFaultHook hook : {IoFaultHook(nullptr), IoFaultHook(HalveReads)}) {
    std::vector<std::string> contents;
    std::vector<HostStream> streams;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      std::string bytes;
      for (std::size_t n = 0; n < sizes[i]; ++n) bytes += static_cast<char>('A' + (n * 7 + i) % 53);
      std::string name = "input" + std::to_string(i);
      testing::WriteTextFile(game.File(name), bytes);
      contents.push_back(bytes);
      SetIoFaultHook(hook);
      streams.push_back(OpenInputFile(name.c_str(), FilePlace::Game, OpenOption::NoStatus));
      SetIoFaultHook(nullptr);
      ASSERT_TRUE(streams.back()) << name;
    }
    // A holder changing its bytes where they are changes no other stream.
    std::size_t got = 0;
    unsigned char* first = streams[0].ReadInPlaceToChange(682, got);
    ASSERT_EQ(got, 682u);
    std::fill(first, first + got, 'z');
    contents[0].assign(682, 'z');
    for (std::size_t i = 0; i < streams.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(FileLength(streams[i]), static_cast<int32_t>(sizes[i]));
      EXPECT_TRUE(ReadAll(streams[i]) == contents[i]);
    }
  }
}

// A stream read whole names the path it was found under, as named or
// upper-cased, in the game directory or the root directory; one that was
// not found names none.
TEST_F(FileSystemTest, AnInputStreamNamesThePathItWasFoundUnder) {
  TempDir root;
  SetRootDirectory(root.path());
  testing::WriteTextFile(game.File("race.nm"), "names");
  testing::WriteTextFile(game.File("XYPLAN.DAT"), "places");
  testing::WriteTextFile(root.File("BEAMSPEC.DAT"), "beams");
  struct Case {
    const char* name;
    FilePlace place;
    OpenOptions options;
    std::string path;
  };
  const Case cases[] = {
      {"race.nm", FilePlace::Game, {}, game.File("race.nm")},
      {"race.nm", FilePlace::Game, OpenOption::NoStatus, game.File("race.nm")},
      {"xyplan.dat", FilePlace::Game, {}, game.File("XYPLAN.DAT")},
      {"xyplan.dat", FilePlace::Either, OpenOption::NoStatus, game.File("XYPLAN.DAT")},
      {"beamspec.dat", FilePlace::Either, {}, root.File("BEAMSPEC.DAT")},
      {"beamspec.dat", FilePlace::Root, OpenOption::NoStatus, root.File("BEAMSPEC.DAT")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostStream stream = OpenInputFile(c.name, c.place, c.options);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream.path(), c.path);
    KeptInput kept = KeptInput::Open(c.name, c.place, c.options);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept.path(), c.path);
  }
  HostStream absent = OpenInputFile("hullspec.dat", FilePlace::Either, OpenOption::MayFail);
  EXPECT_FALSE(absent);
  EXPECT_EQ(absent.path(), "");
  SetRootDirectory(".");
}

// A file within the first room costs one read for its bytes and one for its
// end, and its stream tells no status.
TEST_F(FileSystemTest, ASmallInputReadWithoutItsStatusTakesTwoReads) {
  testing::WriteTextFile(game.File("race.nm"), std::string(682, 'r'));
  asked.clear();
  SetIoFaultHook(Record);
  HostStream names = OpenInputFile("race.nm", FilePlace::Game, OpenOption::NoStatus);
  SetIoFaultHook(nullptr);
  ASSERT_TRUE(names);
  EXPECT_EQ(FileLength(names), 682);
  std::vector<IoOperation> expected = {IoOperation::ShortRead, IoOperation::Read,
                                       IoOperation::ShortRead, IoOperation::Read};
  EXPECT_EQ(asked, expected);
  struct stat info;
  EXPECT_FALSE(names.OpenedDirectly(info));
  HostStream examined = OpenInputFile("race.nm", FilePlace::Game);
  EXPECT_TRUE(examined.OpenedDirectly(info));
  EXPECT_EQ(info.st_size, 682);
}

}  // namespace
}  // namespace quillmore
