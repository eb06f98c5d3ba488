#include "gamedata/components.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#include "gamedata/keptfile.h"
#include "gamedata/recordrun.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/readfailures.h"

namespace quillmore {

namespace {

constexpr auto kHullSpecFields = ExpandFields<16>({
    {offsetof(HullSpecRecord, name), FieldBytes, 30},
    {offsetof(HullSpecRecord, words30), FieldInt16, 1, 7},
    {offsetof(HullSpecRecord, engines), FieldInt16},
    {offsetof(HullSpecRecord, mass), FieldInt16},
    {offsetof(HullSpecRecord, words48), FieldInt16, 1, 6},
});

constexpr auto kEngineSpecFields = ExpandFields<15>({
    {offsetof(EngineSpecRecord, name), FieldBytes, 20},
    {offsetof(EngineSpecRecord, words20), FieldInt16, 1, 5},
    {offsetof(EngineSpecRecord, warpValues), FieldInt32, 1, 9},
});

constexpr auto kTorpedoSpecFields = ExpandFields<10>({
    {offsetof(TorpedoSpecRecord, name), FieldBytes, 20},
    {offsetof(TorpedoSpecRecord, words20), FieldInt16, 1, 5},
    {offsetof(TorpedoSpecRecord, launcherMass), FieldInt16},
    {offsetof(TorpedoSpecRecord, words32), FieldInt16, 1, 3},
});

constexpr auto kBeamSpecFields = ExpandFields<9>({
    {offsetof(BeamSpecRecord, name), FieldBytes, 20},
    {offsetof(BeamSpecRecord, words20), FieldInt16, 1, 4},
    {offsetof(BeamSpecRecord, mass), FieldInt16},
    {offsetof(BeamSpecRecord, words30), FieldInt16, 1, 3},
});

// The 20 hull slots of one player.
struct TrueHullRow {
  uint16_t slots[kTrueHullSlots];
};

// The five tables of a started runtime; number n at index n - 1.
struct ComponentTables {
  HullSpecRecord hulls[kMaxHulls];
  TrueHullRow trueHulls[kTrueHullPlayers];
  EngineSpecRecord engines[kMaxEngines];
  TorpedoSpecRecord torpedoes[kMaxTorpedoSystems];
  BeamSpecRecord beams[kMaxBeamWeapons];
};

using ComponentStorage = RuntimeStorage<ComponentTables>;

ComponentTables& Tables() { return ComponentStorage::Ensure(); }
HullSpecRecord* HullTable() { return Tables().hulls; }
EngineSpecRecord* EngineTable() { return Tables().engines; }
TorpedoSpecRecord* TorpedoTable() { return Tables().torpedoes; }
BeamSpecRecord* BeamTable() { return Tables().beams; }

// HullGetName without a buffer returns this text, kept for the process.
struct HullNameText {
  char text[kHullNameLength + 1] = {};
};

HullNameText& NameText() {
  static HullNameText name;
  return name;
}

// The files of the tables, held as read after a complete read: the records
// are decoded from them when asked for, and the tables above are then not
// built unless a record is asked for by reference.
enum ComponentFile { kHullFile, kTrueHullFile, kEngineFile, kTorpedoFile, kBeamFile, kFiles };

struct KeptComponents {
  KeptFile files[kFiles];
};

using KeptComponentsStorage = RuntimeStorage<KeptComponents>;

KeptFile& Kept(ComponentFile file) { return KeptComponentsStorage::Ensure().files[file]; }

// Opens a component file and holds it when it gives size bytes (held
// tells). Otherwise what was held goes into the table first (decodeHeld
// gives the table what a complete read of those bytes gives), and the
// stream comes back at its start for the table's own read; a closed one
// when the file is in neither directory.
template <class Decode>
HostStream OpenComponentFile(const char* name, ComponentFile file, std::size_t size, bool& held,
                             Decode&& decodeHeld) {
  held = false;
  HostStream stream =
      OpenInputFile(name, FilePlace::Either,
                    OpenOption::MayFail | OpenOption::ReportMissing | OpenOption::NoStatus);
  if (!stream) return stream;
  KeptFile& kept = Kept(file);
  std::size_t got = 0;
  const unsigned char* bytes = stream.ReadInPlace(size, got);
  if (bytes != nullptr && got == size) {
    kept.Hold(std::move(stream), bytes);
    held = true;
    return HostStream();
  }
  if (kept.bytes() != nullptr) decodeHeld(kept.bytes());
  kept.Forget();
  stream.Seek(0);
  return stream;
}

// Reads records 1 to count of a component file into table; records names
// them in the line that tells a short file. nameless gives the hull file's
// message, which names no file.
template <const auto& Fields, class T>
int ReadComponentFile(const char* name, ComponentFile file, const char* records, T* (*table)(),
                      int count, bool nameless = false) {
  using Layout = FixedLayout<Fields>;
  const std::size_t wanted = static_cast<std::size_t>(count);
  bool held = false;
  HostStream stream =
      OpenComponentFile(name, file, wanted * Layout::kSize, held, [&](const unsigned char* bytes) {
        Layout::DecodeRun(reinterpret_cast<unsigned char*>(table()), sizeof(T), wanted, bytes);
      });
  if (held) return 1;
  if (!stream) return 0;
  constexpr int64_t kSize = Layout::kSize;
  RunReader<HostStream> run(stream, wanted * kSize);
  if (run.ReadRecords<Fields>(table(), wanted) != wanted) {
    if (nameless) {
      ReportError("Can't read HULLSPEC.DAT file");
    } else {
      ReportError("Can't read file '%s'", name);
    }
    ReportShortFile(stream.path(), stream.Length(), count * kSize,
                    RecordsOf(count, records, kSize));
    stream.Close();
    return 0;
  }
  stream.Close();
  return 1;
}

constexpr std::size_t kHullSize = FixedLayout<kHullSpecFields>::kSize;

// Record index (0-based) of a table: decoded from the held file into
// scratch, or the table's own.
template <const auto& Fields, class T>
const T& RecordAt(ComponentFile file, T* (*table)(), std::size_t index, T& scratch) {
  using Layout = FixedLayout<Fields>;
  const unsigned char* held = Kept(file).bytes();
  if (held == nullptr) return table()[index];
  Layout::Decode(&scratch, std::span<const unsigned char, Layout::kSize>(
                               held + index * Layout::kSize, Layout::kSize));
  return scratch;
}

}  // namespace

const RecordDescriptor kHullSpecDescriptor = DescriptorOf(kHullSpecFields);
const RecordDescriptor kEngineSpecDescriptor = DescriptorOf(kEngineSpecFields);
const RecordDescriptor kTorpedoSpecDescriptor = DescriptorOf(kTorpedoSpecFields);
const RecordDescriptor kBeamSpecDescriptor = DescriptorOf(kBeamSpecFields);

int LoadHullSpecs() {
  return ReadComponentFile<kHullSpecFields>("hullspec.dat", kHullFile, "hull records", HullTable,
                                            kMaxHulls, true);
}

int LoadTrueHulls() {
  const char* name = "truehull.dat";
  constexpr std::size_t kRowSize = sizeof(TrueHullRow::slots);
  bool held = false;
  HostStream stream = OpenComponentFile(
      name, kTrueHullFile, kTrueHullPlayers * kRowSize, held, [](const unsigned char* bytes) {
        TrueHullRow* rows = Tables().trueHulls;
        for (int player = 0; player < kTrueHullPlayers; ++player) {
          for (int slot = 0; slot < kTrueHullSlots; ++slot) {
            rows[player].slots[slot] = GetLE16(bytes + (player * kTrueHullSlots + slot) * 2);
          }
        }
      });
  if (held) return 1;
  if (!stream) return 0;
  ComponentTables& tables = Tables();
  // Each player's slots are a row of 20 little-endian words.
  RunReader<HostStream> run(stream, kTrueHullPlayers * kRowSize);
  for (int player = 0; player < kTrueHullPlayers; ++player) {
    uint16_t* slots = tables.trueHulls[player].slots;
    if (run.ReadLE16Array(slots, kTrueHullSlots) != kTrueHullSlots) {
      ReportError("Can't read file '%s'", name);
      ReportShortFile(stream.path(), stream.Length(), kTrueHullPlayers * int64_t{kRowSize},
                      RecordsOf(kTrueHullPlayers, "hull slot rows", int64_t{kRowSize}));
      stream.Close();
      return 0;
    }
  }
  stream.Close();
  return 1;
}

int LoadEngineSpecs() {
  return ReadComponentFile<kEngineSpecFields>("engspec.dat", kEngineFile, "engine records",
                                              EngineTable, kMaxEngines);
}

int LoadTorpedoSpecs() {
  return ReadComponentFile<kTorpedoSpecFields>("torpspec.dat", kTorpedoFile, "torpedo records",
                                               TorpedoTable, kMaxTorpedoSystems);
}

int LoadBeamSpecs() {
  return ReadComponentFile<kBeamSpecFields>("beamspec.dat", kBeamFile, "beam records", BeamTable,
                                            kMaxBeamWeapons);
}

// A record asked for by reference is decoded into its table when the file
// is held.
const HullSpecRecord& HullSpecOf(int h) {
  Require(h >= 1 && h <= kMaxHulls);
  HullSpecRecord& record = HullTable()[h - 1];
  return record = RecordAt<kHullSpecFields>(kHullFile, HullTable, h - 1, record);
}

// The two fields the hull functions ask for of every hull, read from a held
// file where they lie.
constexpr FieldOnDisk kHullEngines =
    FieldOnDiskAt(kHullSpecFields, offsetof(HullSpecRecord, engines));
constexpr FieldOnDisk kHullName = FieldOnDiskAt(kHullSpecFields, offsetof(HullSpecRecord, name));
static_assert(kHullEngines.field.kind == FieldInt16 && kHullName.field.kind == FieldBytes &&
              kHullName.field.length == kHullNameLength);

int HullGetEngineCount(int h) {
  Require(h >= 1 && h <= kMaxHulls);
  const unsigned char* held = Kept(kHullFile).bytes();
  if (held == nullptr) return HullTable()[h - 1].engines;
  return GetLE16(held + static_cast<std::size_t>(h - 1) * kHullSize + kHullEngines.disk);
}

const char* HullGetName(int h, char* buffer) {
  Require(h >= 1 && h <= kMaxHulls);
  const unsigned char* held = Kept(kHullFile).bytes();
  const char* name = held != nullptr
                         ? reinterpret_cast<const char*>(
                               held + static_cast<std::size_t>(h - 1) * kHullSize + kHullName.disk)
                         : HullTable()[h - 1].name;
  char* out = buffer != nullptr ? buffer : NameText().text;
  std::memcpy(out, name, kHullNameLength);
  out[kHullNameLength] = '\0';
  return out;
}

const EngineSpecRecord& EngineSpecOf(int e) {
  Require(e >= 1 && e <= kMaxEngines);
  EngineSpecRecord& record = EngineTable()[e - 1];
  return record = RecordAt<kEngineSpecFields>(kEngineFile, EngineTable, e - 1, record);
}

const TorpedoSpecRecord& TorpedoSpecOf(int t) {
  Require(t >= 1 && t <= kMaxTorpedoSystems);
  TorpedoSpecRecord& record = TorpedoTable()[t - 1];
  return record = RecordAt<kTorpedoSpecFields>(kTorpedoFile, TorpedoTable, t - 1, record);
}

const BeamSpecRecord& BeamSpecOf(int b) {
  Require(b >= 1 && b <= kMaxBeamWeapons);
  BeamSpecRecord& record = BeamTable()[b - 1];
  return record = RecordAt<kBeamSpecFields>(kBeamFile, BeamTable, b - 1, record);
}

int TrueHullSlot(int player, int slot) {
  Require(player >= 1 && player <= kTrueHullPlayers && slot >= 1 && slot <= kTrueHullSlots);
  const int index = (player - 1) * kTrueHullSlots + (slot - 1);
  const unsigned char* held = Kept(kTrueHullFile).bytes();
  if (held != nullptr) return GetLE16(held + 2 * index);
  return Tables().trueHulls[player - 1].slots[slot - 1];
}

}  // namespace quillmore
