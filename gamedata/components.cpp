#include "gamedata/components.h"

#include <cstddef>
#include <cstring>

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

// HullGetName without a buffer returns this text, kept for the process.
struct HullNameText {
  char text[kHullNameLength + 1] = {};
};

HullNameText& NameText() {
  static HullNameText name;
  return name;
}

// Reads records 1 to count of a component file into table; records names
// them in the line that tells a short file. nameless gives the hull file's
// message, which names no file.
template <const auto& Fields, class T>
int ReadComponentFile(const char* name, const char* records, T* table, int count,
                      bool nameless = false) {
  HostStream stream =
      OpenInputFile(name, FilePlace::Either,
                    OpenOption::MayFail | OpenOption::ReportMissing | OpenOption::NoStatus);
  if (!stream) return 0;
  const std::size_t wanted = static_cast<std::size_t>(count);
  constexpr int64_t kSize = FixedLayout<Fields>::kSize;
  RunReader<HostStream> run(stream, wanted * kSize);
  if (run.ReadRecords<Fields>(table, wanted) != wanted) {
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

}  // namespace

const RecordDescriptor kHullSpecDescriptor = DescriptorOf(kHullSpecFields);
const RecordDescriptor kEngineSpecDescriptor = DescriptorOf(kEngineSpecFields);
const RecordDescriptor kTorpedoSpecDescriptor = DescriptorOf(kTorpedoSpecFields);
const RecordDescriptor kBeamSpecDescriptor = DescriptorOf(kBeamSpecFields);

int LoadHullSpecs() {
  return ReadComponentFile<kHullSpecFields>("hullspec.dat", "hull records", Tables().hulls,
                                            kMaxHulls, true);
}

int LoadTrueHulls() {
  ComponentTables& tables = Tables();
  const char* name = "truehull.dat";
  HostStream stream =
      OpenInputFile(name, FilePlace::Either,
                    OpenOption::MayFail | OpenOption::ReportMissing | OpenOption::NoStatus);
  if (!stream) return 0;
  // Each player's slots are a row of 20 little-endian words.
  RunReader<HostStream> run(stream, kTrueHullPlayers * sizeof(TrueHullRow::slots));
  for (int player = 0; player < kTrueHullPlayers; ++player) {
    uint16_t* slots = tables.trueHulls[player].slots;
    if (run.ReadLE16Array(slots, kTrueHullSlots) != kTrueHullSlots) {
      ReportError("Can't read file '%s'", name);
      constexpr int64_t kRowSize = sizeof(TrueHullRow::slots);
      ReportShortFile(stream.path(), stream.Length(), kTrueHullPlayers * kRowSize,
                      RecordsOf(kTrueHullPlayers, "hull slot rows", kRowSize));
      stream.Close();
      return 0;
    }
  }
  stream.Close();
  return 1;
}

int LoadEngineSpecs() {
  return ReadComponentFile<kEngineSpecFields>("engspec.dat", "engine records", Tables().engines,
                                              kMaxEngines);
}

int LoadTorpedoSpecs() {
  return ReadComponentFile<kTorpedoSpecFields>("torpspec.dat", "torpedo records",
                                               Tables().torpedoes, kMaxTorpedoSystems);
}

int LoadBeamSpecs() {
  return ReadComponentFile<kBeamSpecFields>("beamspec.dat", "beam records", Tables().beams,
                                            kMaxBeamWeapons);
}

const HullSpecRecord& HullSpecOf(int h) {
  Require(h >= 1 && h <= kMaxHulls);
  return Tables().hulls[h - 1];
}

int HullGetEngineCount(int h) { return HullSpecOf(h).engines; }

const char* HullGetName(int h, char* buffer) {
  const HullSpecRecord& hull = HullSpecOf(h);
  char* out = buffer != nullptr ? buffer : NameText().text;
  std::memcpy(out, hull.name, kHullNameLength);
  out[kHullNameLength] = '\0';
  return out;
}

const EngineSpecRecord& EngineSpecOf(int e) {
  Require(e >= 1 && e <= kMaxEngines);
  return Tables().engines[e - 1];
}

const TorpedoSpecRecord& TorpedoSpecOf(int t) {
  Require(t >= 1 && t <= kMaxTorpedoSystems);
  return Tables().torpedoes[t - 1];
}

const BeamSpecRecord& BeamSpecOf(int b) {
  Require(b >= 1 && b <= kMaxBeamWeapons);
  return Tables().beams[b - 1];
}

int TrueHullSlot(int player, int slot) {
  Require(player >= 1 && player <= kTrueHullPlayers && slot >= 1 && slot <= kTrueHullSlots);
  return Tables().trueHulls[player - 1].slots[slot - 1];
}

}  // namespace quillmore
