// Every per-turn data module writes its file only after a complete read:
// a read that fails (a short file, or a missing one) leaves nothing to write,
// also when it created the table and when an earlier read was complete.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gamedata/minefields.h"
#include "gamedata/planets.h"
#include "gamedata/ships.h"
#include "gamedata/starbases.h"
#include "runtime/cleanup.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::OutputOf;

struct DataFile {
  const char* name;
  std::size_t size;      // of a complete file
  std::size_t required;  // bytes a read needs (the starbases' trailing word is optional)
};

struct Module {
  const char* name;
  std::vector<DataFile> files;  // all read by load and written by save
  int (*load)();
  int (*save)();
  const char* notReadError;
  bool missingFileFails;  // a missing (first) file fails the read without ending the run
};

const Module kModules[] = {
    {"planets",
     {{"pdata.hst", 2 + 500 * 85, 2 + 500 * 85}},
     [] {
       uint16_t leading = 0;
       return LoadPlanetsFile(leading);
     },
     [] { return testing::SaveAlone(SavePlanetsFile, 0x1234); },
     "Error: Cannot write planets file without first reading it.\n\n",
     true},
    {"ships",
     {{"ship.hst", 2 + 500 * 107, 2 + 500 * 107}},
     [] {
       uint16_t leading = 0;
       return LoadShipsFile(leading);
     },
     [] { return testing::SaveAlone(SaveShipsFile, 0x1234); },
     "Error: Cannot write ships file without first reading it.\n\n",
     true},
    {"starbases",
     {{"bdata.hst", 2 + 500 * 156 + 2, 2 + 500 * 156}},
     [] {
       uint16_t leading = 0;
       uint16_t trailing = 0;
       return LoadStarbasesFile(leading, trailing);
     },
     [] { return testing::SaveAlone(SaveStarbasesFile, 0x1234, 0x5678); },
     "Error: Cannot write bases file without first reading it.\n\n",
     true},
    {"minefields",
     {{"mines.hst", 500 * 12, 500 * 12}, {"extmines.hst", 9500 * 12, 9500 * 12}},
     LoadMinefieldsFiles,
     [] { return testing::SaveAlone(SaveMinefieldsFiles); },
     "Error: Cannot write minefields file without first reading it.\n\n",
     false},
};

// Bytes of a complete file: any bytes make a readable file of the right size.
Bytes Contents(const DataFile& file, unsigned salt) {
  Bytes bytes(file.size);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>((i * 131 + salt) ^ (i >> 7));
  }
  return bytes;
}

class WriteAfterReadTest : public testing::GameDirectoryTest {
 protected:
  WriteAfterReadTest() : GameDirectoryTest(OnFatal::kThrow) {}

  // Writes every file of the module complete, except file `shortened` which
  // gets its first `length` bytes (none when missing); what each file holds.
  std::vector<Bytes> WriteFiles(const Module& module, std::size_t shortened, std::size_t length,
                                bool missing, unsigned salt) {
    std::vector<Bytes> written;
    for (std::size_t i = 0; i < module.files.size(); ++i) {
      const DataFile& file = module.files[i];
      Bytes bytes = Contents(file, salt + static_cast<unsigned>(i));
      if (i == shortened) bytes.resize(length);
      std::remove(File(file.name).c_str());
      if (!(i == shortened && missing)) testing::WriteFile(File(file.name), bytes);
      written.push_back(bytes);
    }
    return written;
  }

  // A failed read, then a save that is refused and leaves every file as the
  // failed read found it.
  void ExpectFailedReadWritesNothing(const Module& module, std::size_t shortened,
                                     std::size_t length, bool missing) {
    std::vector<Bytes> before = WriteFiles(module, shortened, length, missing, 11);
    int loaded = 1;
    OutputOf([&] { loaded = module.load(); });
    EXPECT_EQ(loaded, 0);
    int saved = 1;
    EXPECT_EQ(OutputOf([&] { saved = module.save(); }), module.notReadError);
    EXPECT_EQ(saved, 0);
    for (std::size_t i = 0; i < module.files.size(); ++i) {
      SCOPED_TRACE(module.files[i].name);
      std::string path = File(module.files[i].name);
      bool absent = i == shortened && missing;
      EXPECT_EQ(testing::FileExists(path), !absent);
      if (!absent) {
        EXPECT_EQ(testing::ReadFile(path), before[i]);
      }
    }
  }
};

TEST_F(WriteAfterReadTest, FailedReadLeavesNothingToWrite) {
  for (const Module& module : kModules) {
    for (std::size_t shortened = 0; shortened < module.files.size(); ++shortened) {
      const DataFile& file = module.files[shortened];
      for (std::size_t length : {std::size_t{1}, file.required - 1}) {
        SCOPED_TRACE(std::string(module.name) + ": " + file.name + " of " + std::to_string(length) +
                     " bytes");
        // The first read of the run fails.
        RuntimeStop();
        RuntimeStart();
        ExpectFailedReadWritesNothing(module, shortened, length, false);

        // A complete read, which may be written, and then one that fails.
        WriteFiles(module, module.files.size(), 0, false, 3);
        ASSERT_EQ(OutputOf([&] { EXPECT_EQ(module.load(), 1); }), "");
        ASSERT_EQ(OutputOf([&] { EXPECT_EQ(module.save(), 1); }), "");
        ExpectFailedReadWritesNothing(module, shortened, length, false);
      }
    }
  }
}

TEST_F(WriteAfterReadTest, MissingFileLeavesNothingToWrite) {
  for (const Module& module : kModules) {
    if (!module.missingFileFails) continue;
    SCOPED_TRACE(module.name);
    RuntimeStop();
    RuntimeStart();
    ExpectFailedReadWritesNothing(module, 0, 0, true);

    WriteFiles(module, module.files.size(), 0, false, 3);
    ASSERT_EQ(OutputOf([&] { EXPECT_EQ(module.load(), 1); }), "");
    ExpectFailedReadWritesNothing(module, 0, 0, true);
  }
}

}  // namespace
}  // namespace quillmore
