/*
 * Checks the loaders of the five component files (hulls, hull slots, engines, torpedoes, beams)
 * and the accessors that read their tables. Helper functions build files whose values are computed
 * from the record number, so an expected value can be worked out from the number asked for. The
 * fixture supplies a game directory and a root directory; a test writes files there, calls a
 * loader, then compares its result, its printed lines and the tables. The tables persist between
 * loads until the runtime is stopped, so what a short or missing file leaves behind is part of
 * what is checked.
 */
#include "gamedata/components.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::FatalStop;
using testing::OutputOf;

// A blank-padded name of exactly width bytes.
void PutName(Bytes& bytes, std::size_t offset, const std::string& name, std::size_t width) {
  // A longer name is cut at width, and no terminating zero is written, so a name that fills the
  // field runs right up to the next one.
  for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = i < name.size() ? name[i] : ' ';
}

// hullspec.dat: hull h named "Hull h", h % 7 engines, mass 1000 + h; the
// words not interpreted hold 0xA000 + offset.
Bytes MakeHullFile(int hulls) {
  Bytes file(static_cast<std::size_t>(hulls) * 60);
  for (int h = 1; h <= hulls; ++h) {
    std::size_t start = static_cast<std::size_t>(h - 1) * 60;
    PutName(file, start, "Hull " + std::to_string(h), 30);
    // The markers go over all fifteen words after the name first; the engine count and mass then
    // replace those at 44 and 46. In the other order the markers would wipe them out.
    for (std::size_t offset = 30; offset < 60; offset += 2) {
      testing::PutLE16(file, start + offset, static_cast<uint16_t>(0xA000 + offset));
    }
    testing::PutLE16(file, start + 44, static_cast<uint16_t>(h % 7));
    testing::PutLE16(file, start + 46, static_cast<uint16_t>(1000 + h));
  }
  return file;
}

// truehull.dat: player p, slot s holds 0x0100 * p + s.
Bytes MakeTrueHullFile() {
  // 11 players times 20 slots of 2 bytes gives 440 bytes. Player 6, slot 13 holds 0x0600 + 13 =
  // 0x060D, so a mix-up of row and column shows in the value.
  Bytes file;
  for (int p = 1; p <= 11; ++p) {
    for (int s = 1; s <= 20; ++s) testing::AppendLE16(file, static_cast<uint16_t>(0x0100 * p + s));
  }
  return file;
}

// engspec.dat: engine e, warp w costs e * 100000 + w.
Bytes MakeEngineFile() {
  Bytes file(9 * 66);
  for (int e = 1; e <= 9; ++e) {
    std::size_t start = static_cast<std::size_t>(e - 1) * 66;
    PutName(file, start, "Engine " + std::to_string(e), 20);
    // Five words fill offsets 20 to 29 and nine 32-bit values fill 30 to 65, which together with
    // the 20-byte name makes the 66 bytes of a record.
    for (int w = 1; w <= 5; ++w)
      testing::PutLE16(file, start + 18 + 2 * w, static_cast<uint16_t>(w));
    for (int w = 1; w <= 9; ++w) {
      testing::PutLE32(file, start + 26 + 4 * w, static_cast<uint32_t>(e * 100000 + w));
    }
  }
  return file;
}

// torpspec.dat and beamspec.dat: weapon t has mass 10 + t at massOffset.
Bytes MakeWeaponFile(std::size_t recordSize, std::size_t massOffset, const char* label) {
  Bytes file(10 * recordSize);
  for (int t = 1; t <= 10; ++t) {
    std::size_t start = static_cast<std::size_t>(t - 1) * recordSize;
    PutName(file, start, label + std::to_string(t), 20);
    // As in the hull file, the mass must be written after the markers because it replaces one of
    // them.
    for (std::size_t offset = 20; offset < recordSize; offset += 2) {
      testing::PutLE16(file, start + offset, static_cast<uint16_t>(0xB000 + offset));
    }
    testing::PutLE16(file, start + massOffset, static_cast<uint16_t>(10 + t));
  }
  return file;
}

// One component file with its loader, valid contents and the texts a failed load prints, so that
// the same test body can run over all five.
struct SpecFile {
  const char* name;
  int (*load)();
  Bytes contents;
  const char* readError;
  const char* records;  // what the records are, as the short-file line names them
  // Also gives the record size for the expected message, as contents.size() / count: 6300 / 105 =
  // 60 for hulls, 440 / 11 = 40 for slot rows.
  std::size_t count;
};

class ComponentsTest : public testing::GameAndRootDirectoryTest {
 protected:
  // Fatal stops are turned into exceptions, which lets a test expect a FatalStop and carry on.
  ComponentsTest() : GameAndRootDirectoryTest(OnFatal::kThrow) {}
  // Runs a loader with its output captured, handing the text over only if asked. The result starts
  // at -1, which is neither of the values the loaders are expected to return.
  int Load(int (*load)(), std::string* out = nullptr) {
    int result = -1;
    std::string text = OutputOf([&] { result = load(); });
    if (out != nullptr) *out = text;
    return result;
  }
  static std::vector<SpecFile> SpecFiles() {
    return {
        {"hullspec.dat", LoadHullSpecs, MakeHullFile(105), "Error: Can't read HULLSPEC.DAT file\n",
         "hull records", 105},
        {"truehull.dat", LoadTrueHulls, MakeTrueHullFile(),
         "Error: Can't read file 'truehull.dat'\n", "hull slot rows", 11},
        {"engspec.dat", LoadEngineSpecs, MakeEngineFile(), "Error: Can't read file 'engspec.dat'\n",
         "engine records", 9},
        {"torpspec.dat", LoadTorpedoSpecs, MakeWeaponFile(38, 30, "Torpedo "),
         "Error: Can't read file 'torpspec.dat'\n", "torpedo records", 10},
        {"beamspec.dat", LoadBeamSpecs, MakeWeaponFile(36, 28, "Beam "),
         "Error: Can't read file 'beamspec.dat'\n", "beam records", 10},
    };
  }
};

TEST(ComponentDescriptorTest, RecordSizesAndFieldCounts) {
  struct Case {
    const RecordDescriptor& descriptor;
    uint16_t fields;
    uint16_t bytes;
  };
  // The counts agree with the layouts built above: a name counts as one field, so hulls have 1 +
  // 15, engines 1 + 5 + 9, torpedoes 1 + 9 and beams 1 + 8. The hull slots are not listed, as that
  // file is a plain array of words.
  const Case cases[] = {{kHullSpecDescriptor, 16, 60},
                        {kEngineSpecDescriptor, 15, 66},
                        {kTorpedoSpecDescriptor, 10, 38},
                        {kBeamSpecDescriptor, 9, 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.descriptor.count, c.fields);
    EXPECT_EQ(RecordDiskSize(c.descriptor), c.bytes);
  }
}

TEST_F(ComponentsTest, EveryShortFileFailsAndFullOrLongerFilesLoad) {
  for (const SpecFile& file : SpecFiles()) {
    SCOPED_TRACE(file.name);
    const std::string path = dir_.File(file.name);
    std::string expectedOut;
    std::string out = OutputOf([&] {
      // Tries each length from 0 up to one byte less than the full size. The output of all these
      // loads is captured as one text, so expectedOut grows in step with it: the loader's own
      // error line, then the line giving the sizes.
      for (std::size_t length = 0; length < file.contents.size(); ++length) {
        SCOPED_TRACE(length);
        testing::WriteFile(path,
                           Bytes(file.contents.begin(),
                                 file.contents.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_EQ(file.load(), 0);
        const std::size_t full = file.contents.size();
        expectedOut +=
            file.readError +
            testing::ShortFileLine(path, length, full,
                                   std::to_string(file.count) + " " + file.records + " of " +
                                       std::to_string(full / file.count) + " bytes");
      }
    });
    EXPECT_EQ(out, expectedOut);
    // A file may be longer than its table. The last surplus, 300 bytes, is five whole hull
    // records, so extra complete records must be ignored as silently as a single stray byte.
    for (std::size_t surplus : {std::size_t{0}, std::size_t{1}, std::size_t{5 * 60}}) {
      SCOPED_TRACE(surplus);
      Bytes longer = file.contents;
      longer.resize(longer.size() + surplus, 0xCC);
      testing::WriteFile(path, longer);
      std::string out;
      EXPECT_EQ(Load(file.load, &out), 1);
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(ComponentsTest, MissingFilesAreNamed) {
  for (const SpecFile& file : SpecFiles()) {
    SCOPED_TRACE(file.name);
    std::string out;
    EXPECT_EQ(Load(file.load, &out), 0);
    // The message has to name both directories that were searched, the game directory and the
    // root.
    EXPECT_EQ(out, testing::NotFoundLine(file.name, dir_.path(), RootDirectory()));
  }
}

TEST_F(ComponentsTest, RecordsLandInTheirTables) {
  for (const SpecFile& file : SpecFiles()) {
    testing::WriteFile(dir_.File(file.name), file.contents);
    ASSERT_EQ(file.load(), 1) << file.name;
  }
  // Takes the first and last hull and two between. 7 and 105 are multiples of 7 and so have 0
  // engines, while hull 50 has 1.
  for (int h : {1, 7, 50, 105}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(HullGetEngineCount(h), h % 7);
    EXPECT_EQ(HullSpecOf(h).mass, 1000 + h);
    // The marker at the first and at the last word of the record shows that the fields around the
    // engine count and mass are not shifted.
    EXPECT_EQ(HullSpecOf(h).words30[0], 0xA000 + 30);
    EXPECT_EQ(HullSpecOf(h).words48[5], 0xA000 + 58);
  }
  EXPECT_EQ(TrueHullSlot(1, 1), 0x0101);
  EXPECT_EQ(TrueHullSlot(6, 13), 0x060D);
  EXPECT_EQ(TrueHullSlot(11, 20), 0x0B14);
  // Names in the tables are compared with an explicit length: they are blank-padded to 20 bytes,
  // and no zero can be counted on after them.
  EXPECT_EQ(std::string(EngineSpecOf(9).name, 20), "Engine 9            ");
  EXPECT_EQ(EngineSpecOf(9).words20[4], 5);
  EXPECT_EQ(EngineSpecOf(1).warpValues[0], 100001u);
  EXPECT_EQ(EngineSpecOf(9).warpValues[8], 900009u);
  EXPECT_EQ(TorpedoSpecOf(10).launcherMass, 20);
  EXPECT_EQ(TorpedoSpecOf(1).words32[2], 0xB000 + 36);
  EXPECT_EQ(std::string(BeamSpecOf(3).name, 20), "Beam 3              ");
  EXPECT_EQ(BeamSpecOf(3).mass, 13);
  EXPECT_EQ(BeamSpecOf(10).words30[2], 0xB000 + 34);
}

TEST_F(ComponentsTest, ShortFileKeepsTheRecordsReadBeforeIt) {
  Bytes file = MakeHullFile(105);
  // Leaves 3059 bytes: hulls 1 to 50 whole and hull 51 without its last byte. The load fails, yet
  // hull 50 must have its mass of 1050, while hull 52, which the file does not reach, stays zero.
  file.resize(50 * 60 + 59);
  testing::WriteFile(dir_.File("hullspec.dat"), file);
  ASSERT_EQ(Load(LoadHullSpecs), 0);
  EXPECT_EQ(HullSpecOf(50).mass, 1050);
  EXPECT_EQ(HullSpecOf(52).mass, 0);
}

// What the tables hold after each of a row of reads, against a plain
// model: every read decodes with the descriptor the records that arrived
// whole and the fields that arrived of a cut one (truehull.dat: the words
// that arrived), and a missing file changes nothing.
template <class Record>
struct ComponentModel {
  const char* name;
  int (*load)();
  const RecordDescriptor& descriptor;
  // Kept from one read to the next, since a record the file does not reach must still hold what an
  // earlier read gave it.
  std::vector<Record> records;  // number n at n - 1
  const Record& (*access)(int);

  // Applies one file to the model. The loop stops at the first record of which nothing arrived; a
  // cut record is decoded from the bytes there are. With 3263 bytes of hulls, records 1 to 54 are
  // whole and record 55 gets 23 bytes, which end inside its name.
  void Take(const Bytes& file) {
    const std::size_t size = RecordDiskSize(descriptor);
    for (std::size_t i = 0; i < records.size() && i * size < file.size(); ++i) {
      std::size_t end = std::min(file.size(), (i + 1) * size);
      DecodeRecord(descriptor, &records[i],
                   std::span<const unsigned char>(file.data() + i * size, end - i * size));
    }
  }
  // The bytes of record n as the table gives it and as the model holds it.
  Bytes Given(int n) const { return Encoded(access(n)); }
  Bytes Expected(int n) const { return Encoded(records[static_cast<std::size_t>(n - 1)]); }
  // Records are compared in their encoded form, so padding in the structs cannot make equal
  // records differ.
  Bytes Encoded(const Record& record) const {
    Bytes bytes(RecordDiskSize(descriptor));
    EncodeRecord(descriptor, &record, bytes);
    return bytes;
  }
};

TEST_F(ComponentsTest, TablesAfterEveryReadAreWhatThePlainDecodeGives) {
  // A fixed seed makes each run use the same file contents and the same accesses.
  std::mt19937 random(5150);
  ComponentModel<HullSpecRecord> hulls{"hullspec.dat", LoadHullSpecs, kHullSpecDescriptor,
                                       std::vector<HullSpecRecord>(105), HullSpecOf};
  ComponentModel<EngineSpecRecord> engines{"engspec.dat", LoadEngineSpecs, kEngineSpecDescriptor,
                                           std::vector<EngineSpecRecord>(9), EngineSpecOf};
  ComponentModel<TorpedoSpecRecord> torpedoes{"torpspec.dat", LoadTorpedoSpecs,
                                              kTorpedoSpecDescriptor,
                                              std::vector<TorpedoSpecRecord>(10), TorpedoSpecOf};
  ComponentModel<BeamSpecRecord> beams{"beamspec.dat", LoadBeamSpecs, kBeamSpecDescriptor,
                                       std::vector<BeamSpecRecord>(10), BeamSpecOf};
  std::vector<uint16_t> slots(11 * 20, 0);
  // Full sizes 6300, 594, 380, 360 and 440; a step's length is a fraction
  // of each: -1 none (no file), else per mille, cutting records and fields.
  const int steps[] = {1000, 999, 1013, 517, -1, 0, 1000, 1, 333, 1000, 1500, 2, 998, 1000};
  // Builds a random file for a step, or returns false and leaves file empty when there is to be
  // none. Step 1000 gives the exact size; other steps add step % 7 bytes, which moves the cut off
  // a round position: step 517 of 6300 gives 3257 + 6 = 3263.
  auto makeFile = [&](std::size_t full, int step, Bytes& file) {
    if (step < 0) return false;
    file.resize(full * static_cast<std::size_t>(step) / 1000 + (step == 1000 ? 0 : step % 7));
    for (unsigned char& byte : file) byte = static_cast<unsigned char>(random());
    return true;
  };
  // Off at first, so that this test asks for no hull before its first load, then flipped at each
  // step.
  bool accessFirst = false;
  for (int step : steps) {
    SCOPED_TRACE(step);
    // Gives the same bytes to the file and to the model, then loads. Without a file, the one from
    // the step before has to be removed, or the loader would find it again.
    auto readInto = [&](auto& model, std::size_t full) {
      Bytes file;
      const std::string path = dir_.File(model.name);
      if (makeFile(full, step, file)) {
        testing::WriteFile(path, file);
        model.Take(file);
      } else {
        ::unlink(path.c_str());
      }
      // The expected result comes from the real size, not from the step: at step 999 the hulls get
      // 6298 of 6300 bytes and fail, but the engines get 593 + 5 = 598 of 594 and load. A missing
      // file leaves file empty and so counts as a failure.
      EXPECT_EQ(Load(model.load), file.size() >= full ? 1 : 0) << model.name;
    };
    // Some steps ask for a record before the next read.
    if (accessFirst) (void)HullSpecOf(1 + static_cast<int>(random() % 105));
    accessFirst = !accessFirst;
    readInto(hulls, 6300);
    readInto(engines, 594);
    readInto(torpedoes, 380);
    readInto(beams, 360);
    {
      Bytes file;
      const std::string path = dir_.File("truehull.dat");
      if (makeFile(440, step, file)) {
        testing::WriteFile(path, file);
        // The bound on 2 * i + 1 leaves out a last word of which only the low byte arrived; such a
        // slot keeps its earlier value.
        for (std::size_t i = 0; i < slots.size() && 2 * i + 1 < file.size(); ++i) {
          slots[i] = static_cast<uint16_t>(file[2 * i] | file[2 * i + 1] << 8);
        }
      } else {
        ::unlink(path.c_str());
      }
      EXPECT_EQ(Load(LoadTrueHulls), file.size() >= 440 ? 1 : 0);
    }
    // Every entry is compared after each step, not just those the file reached, so a load that
    // cleared or disturbed the rest would be noticed.
    for (int h = 1; h <= 105; ++h) {
      const HullSpecRecord& expected = hulls.records[static_cast<std::size_t>(h - 1)];
      ASSERT_EQ(HullGetEngineCount(h), expected.engines) << "hull " << h;
      // 30 characters and the terminating zero that HullGetName adds; the name in the record has
      // no room for one.
      char name[31];
      ASSERT_EQ(std::string(HullGetName(h, name), 30), std::string(expected.name, 30));
      ASSERT_EQ(hulls.Given(h), hulls.Expected(h)) << "hull " << h;
    }
    for (int e = 1; e <= 9; ++e) ASSERT_EQ(engines.Given(e), engines.Expected(e)) << e;
    for (int t = 1; t <= 10; ++t) ASSERT_EQ(torpedoes.Given(t), torpedoes.Expected(t)) << t;
    for (int b = 1; b <= 10; ++b) ASSERT_EQ(beams.Given(b), beams.Expected(b)) << b;
    for (int player = 1; player <= 11; ++player) {
      for (int slot = 1; slot <= 20; ++slot) {
        ASSERT_EQ(TrueHullSlot(player, slot),
                  slots[static_cast<std::size_t>((player - 1) * 20 + slot - 1)])
            << player << "/" << slot;
      }
    }
  }
}

TEST_F(ComponentsTest, HullNamesKeepTheirBlanks) {
  Bytes file = MakeHullFile(105);
  // A name without any blank, where the terminating zero must come after the 30th letter and not
  // replace it.
  PutName(file, 3 * 60, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 30);  // hull 4: 30 letters
  testing::WriteFile(dir_.File("hullspec.dat"), file);
  ASSERT_EQ(LoadHullSpecs(), 1);

  char buffer[40];
  std::memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(HullGetName(4, buffer), buffer);
  EXPECT_STREQ(buffer, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_EQ(buffer[31], 'X');  // nothing beyond the terminating zero
  EXPECT_STREQ(HullGetName(12, buffer), "Hull 12                       ");

  const char* first = HullGetName(1);
  // Has to be checked before the next call, which changes the text that first points to.
  EXPECT_STREQ(first, "Hull 1                        ");
  const char* second = HullGetName(105);
  EXPECT_EQ(first, second);  // one shared buffer, overwritten by the next call
  EXPECT_STREQ(first, "Hull 105                      ");
}

TEST_F(ComponentsTest, GameDirectoryCopyTakesPrecedenceOverRoot) {
  Bytes rootCopy = MakeTrueHullFile();
  testing::WriteFile(root_.File("truehull.dat"), rootCopy);
  ASSERT_EQ(Load(LoadTrueHulls), 1);
  EXPECT_EQ(TrueHullSlot(2, 3), 0x0203);

  Bytes gameCopy(440, 0);
  // The row of player 2 starts at byte 40 and slot 3 lies 4 bytes into it, so the word is at
  // offset 44.
  testing::PutLE16(gameCopy, 2 * 20 + 2 * 2, 77);  // player 2, slot 3
  testing::WriteFile(dir_.File("truehull.dat"), gameCopy);
  ASSERT_EQ(Load(LoadTrueHulls), 1);
  EXPECT_EQ(TrueHullSlot(2, 3), 77);
  // The root copy holds 0x0101 here; zero shows that the game directory's file replaced the table
  // as a whole and the two were not merged.
  EXPECT_EQ(TrueHullSlot(1, 1), 0);
}

TEST_F(ComponentsTest, UpperCaseNamesAreFoundInTheRootDirectory) {
  // The game directory has no copy under either spelling, so the load succeeds only by trying the
  // upper-case name in the root.
  testing::WriteFile(root_.File("HULLSPEC.DAT"), MakeHullFile(105));
  ASSERT_EQ(Load(LoadHullSpecs), 1);
  EXPECT_EQ(HullGetEngineCount(3), 3);
}

TEST_F(ComponentsTest, HullNumbersOutsideTheTableAreProgrammingErrors) {
  // Valid hull numbers run from 1 to 105, so 0 and 106 are the nearest ones outside.
  for (int h : {-1, 0, 106}) {
    SCOPED_TRACE(h);
    std::string out = OutputOf([&] {
      EXPECT_THROW(HullGetEngineCount(h), FatalStop);
      EXPECT_THROW(HullGetName(h), FatalStop);
    });
    EXPECT_NE(out.find("Assertion failed!"), std::string::npos) << out;
  }
}

TEST_F(ComponentsTest, TablesAreReleasedAtShutdown) {
  testing::WriteFile(dir_.File("hullspec.dat"), MakeHullFile(105));
  testing::WriteFile(dir_.File("truehull.dat"), MakeTrueHullFile());
  ASSERT_EQ(LoadHullSpecs(), 1);
  ASSERT_EQ(LoadTrueHulls(), 1);
  EXPECT_EQ(HullGetEngineCount(6), 6);
  // Both files are still on disk after the restart, so the zeros below also show that an accessor
  // does not load them by itself.
  RuntimeStop();
  RuntimeStart();
  // A fresh start has fresh, zero-filled tables.
  EXPECT_EQ(HullGetEngineCount(6), 0);
  EXPECT_EQ(TrueHullSlot(1, 1), 0);
}

}  // namespace
}  // namespace quillmore
