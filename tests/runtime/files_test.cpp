/*
 * Exercises opening, reading, writing and replacing files through HostStream, with temporary
 * folders as the game and root directories. A name goes to OpenInputFile, OpenOutputFile or
 * OpenUpdateFile, which look for it as given and then in upper case; the returned stream carries
 * the data. A replacement becomes visible only when Close succeeds, so tests check the result of
 * Close together with the contents left on disk. The two directories and the fault hook are shared
 * by the process and reset after each test. Cases that end the run are executed in a child
 * process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/openfiles.h"
#include "runtime/uppercase.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::TempDir;

// Points both directories at temporary folders for one test.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGameDirectory(game.path());
    SetRootDirectory(root.path());
  }
  // Runs before the TempDir members are destroyed, so the settings no longer name those folders by
  // then. It also clears a hook left behind by a test that stopped at a failed ASSERT.
  void TearDown() override {
    SetGameDirectory(".");
    SetRootDirectory(".");
    SetIoFaultHook(nullptr);
  }
  // Reads from the start wherever the position was, and cuts the text to the bytes really read, so
  // a short read shows as shorter text rather than trailing zeros.
  std::string ReadAll(HostStream& stream) {
    std::string text(static_cast<std::size_t>(stream.Length()), '\0');
    stream.Seek(0);
    text.resize(stream.Read(text.data(), text.size()));
    return text;
  }
  // Names in the game directory, to see that no temporary file is left.
  std::set<std::string> GameFiles() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(game.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  TempDir game;
  TempDir root;
};

// The four places in their order: game as named, game upper case, root as
// named, root upper case.
TEST_F(FilesTest, InputFilesAreFoundInFourPlacesInOrder) {
  struct Case {
    std::vector<std::string> present;  // "g:NAME" or "r:NAME"
    FilePlace place;
    std::string expected;  // contents found, "" for none
  };
  const Case cases[] = {
      {{"g:pdata.hst", "g:PDATA.HST", "r:pdata.hst"}, FilePlace::Either, "g:pdata.hst"},
      {{"g:PDATA.HST", "r:pdata.hst"}, FilePlace::Either, "g:PDATA.HST"},
      {{"g:PDATA.HST"}, FilePlace::Game, "g:PDATA.HST"},
      {{"r:pdata.hst", "r:PDATA.HST"}, FilePlace::Either, "r:pdata.hst"},
      {{"r:PDATA.HST"}, FilePlace::Either, "r:PDATA.HST"},
      {{"r:pdata.hst"}, FilePlace::Game, ""},
      {{"g:pdata.hst"}, FilePlace::Root, ""},
      {{"g:pdata.hst", "r:pdata.hst"}, FilePlace::Root, "r:pdata.hst"},
  };
  for (const Case& c : cases) {
    TempDir g, r;
    SetGameDirectory(g.path());
    SetRootDirectory(r.path());
    for (const std::string& p : c.present) {
      // Each file's contents are its own label, so the text read back tells which of the
      // candidates was opened.
      testing::WriteTextFile((p[0] == 'g' ? g : r).File(p.substr(2)), p);
    }
    // MayFail turns a missing file into an empty stream; without it the process would end, as the
    // next test shows.
    HostStream stream = OpenInputFile("pdata.hst", c.place, OpenOption::MayFail);
    if (c.expected.empty()) {
      EXPECT_FALSE(stream);
    } else {
      ASSERT_TRUE(stream) << c.expected;
      EXPECT_EQ(ReadAll(stream), c.expected);
    }
  }
}

TEST_F(FilesTest, MissingInputNamesTheLastPathTried) {
  // The message goes to standard output: check it in a child.
  std::string expected = "Error: unable to open '" + root.path() + "/QUILLMORE.SRC' for reading\n";
  ::testing::internal::CaptureStdout();
  // The fork comes after the capture starts, so the child inherits the redirected output.
  pid_t pid = fork();
  if (pid == 0) {
    OpenInputFile("quillmore.src", FilePlace::Either);
    // Reached only if the open returns; status 0 then fails the check for 255. _exit skips the
    // exit handlers and stream buffers inherited from the parent.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST_F(FilesTest, ReadingGivesTheWholeFileAndLines) {
  testing::WriteTextFile(game.File("text.txt"), "one\ntwo\r\nthree");
  HostStream stream = OpenInputFile("text.txt", FilePlace::Game);
  EXPECT_EQ(FileLength(stream), 14);
  // Room for five characters and the terminator: the second and third lines each fill it exactly.
  // Line endings are kept as they stand, and a last line without one is still returned.
  char line[6];
  ASSERT_NE(stream.ReadLine(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "one\n");
  ASSERT_NE(stream.ReadLine(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "two\r\n");
  ASSERT_NE(stream.ReadLine(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "three");
  EXPECT_TRUE(stream.AtEnd());
  EXPECT_EQ(stream.ReadLine(line, sizeof line), nullptr);
  EXPECT_FALSE(stream.ReadFailed());
}

TEST_F(FilesTest, LongLinesArriveInPieces) {
  testing::WriteTextFile(game.File("long.txt"), std::string(10, 'x') + "\n");
  HostStream stream = OpenInputFile("long.txt", FilePlace::Game);
  // A call gives at most four characters and a terminator, so the 11 characters arrive as 4, 4 and
  // 3. Only the last piece has the newline, which is how a caller can tell that the line is
  // finished.
  char piece[5];
  std::vector<std::string> pieces;
  while (stream.ReadLine(piece, sizeof piece)) pieces.emplace_back(piece);
  EXPECT_EQ(pieces, (std::vector<std::string>{"xxxx", "xxxx", "xx\n"}));
}

TEST_F(FilesTest, EmptyFileHasLengthZero) {
  testing::WriteTextFile(game.File("empty"), "");
  HostStream stream = OpenInputFile("empty", FilePlace::Game);
  EXPECT_EQ(FileLength(stream), 0);
  EXPECT_TRUE(stream.AtEnd());
}

TEST_F(FilesTest, ReplacedFileAppearsOnlyWhenClosed) {
  testing::WriteTextFile(game.File("ship.hst"), "old contents");
  ::chmod(game.File("ship.hst").c_str(), 0640);
  HostStream out = OpenOutputFile("ship.hst", FilePlace::Game);
  ASSERT_TRUE(out.Write("new", 3));
  EXPECT_EQ(testing::ReadTextFile(game.File("ship.hst")), "old contents");
  EXPECT_EQ(out.Close(), 1);
  EXPECT_EQ(testing::ReadTextFile(game.File("ship.hst")), "new");
  struct stat info;
  ASSERT_EQ(::stat(game.File("ship.hst").c_str(), &info), 0);
  // The replacement takes over the mode of the file it replaces. 0640 differs from the 0644 a new
  // file gets under umask 022, so a default mode would show there. The mask drops the file type
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(GameFiles(), std::set<std::string>{"ship.hst"});
}

TEST_F(FilesTest, NewFileGetsTheUsualPermissions) {
  // Fixes the umask so the result does not depend on the one inherited: 0666 without 022 is 0644.
  // It is restored after Close because it is shared by the whole process.
  mode_t old = ::umask(022);
  HostStream out = OpenOutputFile("gen.hst", FilePlace::Game);
  out.Write("x", 1);
  EXPECT_EQ(out.Close(), 1);
  ::umask(old);
  struct stat info;
  ASSERT_EQ(::stat(game.File("gen.hst").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(FilesTest, LargeWritesArriveWhole) {
  Bytes big(300000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  HostStream out = OpenOutputFile("auxdata.hst", FilePlace::Game);
  for (std::size_t i = 0; i < big.size(); i += 1000) ASSERT_TRUE(out.Write(&big[i], 1000));
  EXPECT_EQ(out.Length(), 300000);
  ASSERT_EQ(out.Close(), 1);
  EXPECT_EQ(testing::ReadFile(game.File("auxdata.hst")), big);
}

// Bytes handed over whole keep their place among buffered ones, on a new
// file and on one replaced.
TEST_F(FilesTest, BytesWrittenThroughKeepTheirPlaceAmongBufferedOnes) {
  Bytes whole(42502);
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<unsigned char>(i * 13);
  const char* name = "pdata.hst";
  for (const char* pass : {"made", "replaced"}) {
    SCOPED_TRACE(pass);
    HostStream out = OpenOutputFile(name, FilePlace::Game);
    ASSERT_TRUE(out.Write("ab", 2));
    // The two bytes written before may still be buffered and have to reach the file first, or "ab"
    // would land behind the block.
    ASSERT_TRUE(out.WriteThrough(whole.data(), whole.size()));
    ASSERT_TRUE(out.Write("yz", 2));
    // An empty write succeeds and adds nothing, so the length is 42502 + 4 = 42506.
    ASSERT_TRUE(out.WriteThrough(whole.data(), 0));
    EXPECT_EQ(out.Length(), static_cast<int64_t>(whole.size()) + 4);
    ASSERT_EQ(out.Close(), 1);
    Bytes want = {'a', 'b'};
    want.insert(want.end(), whole.begin(), whole.end());
    want.push_back('y');
    want.push_back('z');
    EXPECT_EQ(testing::ReadFile(game.File(name)), want);
    EXPECT_FALSE(out.WriteThrough(whole.data(), 1)) << "a closed stream takes nothing";
  }
}

// A fault at any point of a replacement leaves the old file and no
// temporary file behind.
TEST_F(FilesTest, FailedReplacementKeepsTheOldFile) {
  static IoOperation failing;
  static int countdown;
  for (IoOperation op :
       {IoOperation::Write, IoOperation::Sync, IoOperation::Close, IoOperation::Rename}) {
    testing::WriteTextFile(game.File("pdata.hst"), "old");
    failing = op;
    countdown = 0;
    // Only the first matching operation fails: countdown is 0 then and above 0 afterwards, so
    // later ones of that kind go through. The lambda captures nothing and can use both variables
    // because they are static.
    SetIoFaultHook([](IoOperation operation, const std::string&) {
      return operation == failing && countdown++ == 0;
    });
    HostStream out = OpenOutputFile("pdata.hst", FilePlace::Game);
    // The result is not checked here: the bytes may be held back, so the fault may appear only in
    // Close, which must report it in every case.
    out.Write("new contents", 12);
    EXPECT_EQ(out.Close(), 0) << static_cast<int>(op);
    SetIoFaultHook(nullptr);
    EXPECT_EQ(testing::ReadTextFile(game.File("pdata.hst")), "old");
    EXPECT_EQ(GameFiles(), std::set<std::string>{"pdata.hst"});
  }
}

TEST_F(FilesTest, AbandonedReplacementKeepsTheOldFile) {
  testing::WriteTextFile(game.File("bdata.hst"), "old");
  {
    // The inner block destroys the stream without Close, which must discard the new bytes.
    HostStream out = OpenOutputFile("bdata.hst", FilePlace::Game);
    out.Write("new", 3);
  }
  EXPECT_EQ(testing::ReadTextFile(game.File("bdata.hst")), "old");
  EXPECT_EQ(GameFiles(), std::set<std::string>{"bdata.hst"});
}

TEST_F(FilesTest, FatalStopDuringReplacementKeepsTheOldFile) {
  testing::WriteTextFile(game.File("mines.hst"), "old");
  // The block runs in a child process. Exiting from within ReportFatal does not run the destructor
  // of the local stream, so leaving no temporary file cannot depend on that destructor. The checks
  // below look at the disk from the parent.
  EXPECT_EXIT(
      {
        HostStream out = OpenOutputFile("mines.hst", FilePlace::Game);
        out.Write("new", 3);
        ReportFatal("stop");
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(testing::ReadTextFile(game.File("mines.hst")), "old");
  EXPECT_EQ(GameFiles(), std::set<std::string>{"mines.hst"});
}

TEST_F(FilesTest, ReplacingThroughALinkKeepsTheLink) {
  testing::WriteTextFile(root.File("real.hst"), "old");
  // Renaming a new file over gen.hst would replace the link itself, so the file it points to must
  // be the one replaced, here in another directory.
  std::filesystem::create_symlink(root.File("real.hst"), game.File("gen.hst"));
  HostStream out = OpenOutputFile("gen.hst", FilePlace::Game);
  out.Write("new", 3);
  ASSERT_EQ(out.Close(), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(game.File("gen.hst")));
  EXPECT_EQ(testing::ReadTextFile(root.File("real.hst")), "new");
}

TEST_F(FilesTest, AppendContinuesAtTheEnd) {
  testing::WriteTextFile(game.File("mess.ext"), "abc");
  HostStream out = OpenOutputFile("mess.ext", FilePlace::Game, OpenOption::Append);
  ASSERT_TRUE(out.Seek(0, SEEK_END));
  EXPECT_EQ(out.Tell(), 3);
  out.Write("de", 2);
  EXPECT_EQ(out.Close(), 1);
  EXPECT_EQ(testing::ReadTextFile(game.File("mess.ext")), "abcde");
}

TEST_F(FilesTest, UpdateFilesReadAndWriteInPlace) {
  // KeepContents needs an existing file, and MayFail turns the refusal into an empty stream.
  // Without KeepContents, the next open makes the file.
  EXPECT_FALSE(OpenUpdateFile("messpnt.ext", FilePlace::Game,
                              OpenOption::KeepContents | OpenOption::MayFail));
  HostStream created = OpenUpdateFile("messpnt.ext", FilePlace::Game);
  ASSERT_TRUE(created);
  created.Write("0123456789", 10);
  // Overwrites offsets 2 and 3, giving 01ab456789; the read that follows uses the same stream
  // without reopening it.
  created.Seek(2);
  created.Write("ab", 2);
  char two[2];
  created.Seek(0);
  ASSERT_EQ(created.Read(two, 2), 2u);
  EXPECT_EQ(std::string(two, 2), "01");
  EXPECT_EQ(created.Close(), 1);
  EXPECT_EQ(testing::ReadTextFile(game.File("messpnt.ext")), "01ab456789");
  HostStream kept = OpenUpdateFile("messpnt.ext", FilePlace::Game,
                                   OpenOption::KeepContents | OpenOption::MayFail);
  ASSERT_TRUE(kept);
  EXPECT_EQ(FileLength(kept), 10);
  kept.Seek(9);
  kept.Write("Z", 1);
  EXPECT_EQ(kept.Close(), 1);
  EXPECT_EQ(testing::ReadTextFile(game.File("messpnt.ext")), "01ab45678Z");
}

// Every way of writing finds its file by the one rule: the name as given,
// else the upper-case one that exists, else a new file as named; in the
// directory of its place only.
TEST_F(FilesTest, WrittenFilesKeepTheNameThatExists) {
  using Open = HostStream (*)(const char*, FilePlace, OpenOptions);
  struct Way {
    const char* label;
    Open open;
    OpenOptions options;
  };
  const Way ways[] = {
      {"replace", OpenOutputFile, {}},
      {"append", OpenOutputFile, OpenOption::Append},
      {"in place", OpenOutputFile, OpenOption::InPlace},
      {"update", OpenUpdateFile, {}},
      {"update kept", OpenUpdateFile, OpenOption::KeepContents},
  };
  struct Case {
    std::vector<std::string> present;  // "g:NAME" or "r:NAME"
    FilePlace place;
    std::string written;  // the file that holds the new bytes afterwards
  };
  // In the fourth case the upper-case file lies in the other directory, so it is not used and a
  // new one is made under the name as given.
  const Case cases[] = {
      {{"g:PDATA.HST"}, FilePlace::Game, "g:PDATA.HST"},
      {{"g:pdata.hst", "g:PDATA.HST"}, FilePlace::Game, "g:pdata.hst"},
      {{"r:PDATA.HST"}, FilePlace::Root, "r:PDATA.HST"},
      {{"r:PDATA.HST"}, FilePlace::Game, "g:pdata.hst"},
      {{}, FilePlace::Root, "r:pdata.hst"},
  };
  for (const Way& way : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.label) + " " + c.written);
      TempDir g, r;
      SetGameDirectory(g.path());
      SetRootDirectory(r.path());
      for (const std::string& p : c.present) {
        testing::WriteTextFile((p[0] == 'g' ? g : r).File(p.substr(2)), "old");
      }
      bool kept = way.options.has(OpenOption::KeepContents);
      std::string target = (c.written[0] == 'g' ? g : r).File(c.written.substr(2));
      // Has to be asked before opening, which may create the target.
      bool exists = std::filesystem::exists(target);
      HostStream stream = way.open("pdata.hst", c.place, way.options | OpenOption::MayFail);
      if (kept && !exists) {
        EXPECT_FALSE(stream);  // a kept file must be there
        continue;
      }
      ASSERT_TRUE(stream);
      ASSERT_TRUE(stream.Seek(0, SEEK_END));
      ASSERT_TRUE(stream.Write("new", 3));
      EXPECT_EQ(stream.Close(), 1);
      std::string expected = way.options.has(OpenOption::Append) || kept ? "oldnew" : "new";
      // Appending to a file that was not there starts empty, so the old text is expected only if
      // the target existed.
      if (!exists) expected = "new";
      EXPECT_EQ(testing::ReadTextFile(target), expected);
      for (const std::string& p : c.present) {
        std::string other = (p[0] == 'g' ? g : r).File(p.substr(2));
        // The other spelling, or the file in the other directory, must come through untouched.
        if (other != target) {
          EXPECT_EQ(testing::ReadTextFile(other), "old") << other;
        }
      }
    }
  }
}

TEST_F(FilesTest, OutputIntoAMissingDirectoryEndsTheRun) {
  SetGameDirectory(game.File("missing"));
  EXPECT_EXIT(OpenOutputFile("quillmore.log", FilePlace::Game, OpenOption::InPlace),
              ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(OpenUpdateFile("messpnt.ext", FilePlace::Game), ::testing::ExitedWithCode(255), "");
  // With MayFail the same failure comes back as an empty stream and the process goes on.
  EXPECT_FALSE(OpenUpdateFile("messpnt.ext", FilePlace::Game, OpenOption::MayFail));
}

TEST(UpperCase, OnlyLettersAToZChange) {
  // The byte 0xe4 lies outside ASCII and must stay as it is, as must the digit, hyphen and dot.
  // The hex escape ends before z because z is not a hex digit.
  char text[] = "pData-1.hst\xe4z";
  EXPECT_STREQ(UpperCaseInPlace(text), "PDATA-1.HST\xe4Z");
}

}  // namespace
}  // namespace quillmore
