// Kept records: a table of numbered objects (ships, starbases) decoded from
// the file a load read, when the table is first needed.
//
// Such a file is a 2-byte leading word and then one record per object
// number from 1, whose second field is its owner (a 16-bit word after the
// 2-byte number; 0: no object). A load surveys the file from its bytes in
// the scratch room (runtime/keptinput.h), noting which objects exist, and
// keeps the open file (gamedata/keptopenfile.h) instead of decoding it. The
// first use of the table allocates it (zero-filled, MemCalloc), reads the
// kept records back from the file and decodes into it each one that has an
// owner; a record without one leaves what an earlier read stored, as those
// loads have always stored them. Before anything is decoded, the survey
// tells which objects exist. The caller settles what is pending before it
// reads the next file (a load's checks need what the reads before it
// stored). A kept file that cannot be read back whole leaves the table lost
// (told by KeptOpenFile::ReadBack): never a table of less than the loads found.
// Nothing here opens a file.
#ifndef QUILLMORE_GAMEDATA_KEPTRECORDS_H_
#define QUILLMORE_GAMEDATA_KEPTRECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "gamedata/codec.h"
#include "gamedata/fixedlayout.h"
#include "gamedata/keptopenfile.h"
#include "gamedata/recordrun.h"
#include "runtime/diagnostics.h"
#include "runtime/keptinput.h"
#include "runtime/memory.h"

namespace quillmore {

template <const auto& Fields, class Record, int kMax>
class KeptRecords {
 public:
  using Layout = FixedLayout<Fields>;
  // Where a record holds its owner.
  static constexpr std::size_t kOwnerAt = 2;
  static_assert(Fields[1].kind == FieldInt16Wide && FieldWidth(Fields[0]) == kOwnerAt,
                "the owner is the 16-bit word after the number");

  KeptRecords() = default;
  KeptRecords(const KeptRecords&) = delete;
  KeptRecords& operator=(const KeptRecords&) = delete;
  ~KeptRecords() { MemFree(table_); }

  // The 16-bit word at offset at of a file of size bytes, low byte first;
  // a word the file ends inside keeps the byte that arrived, one beyond
  // its end is 0.
  static uint16_t WordAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    if (size >= at + 2) return GetLE16(bytes + at);
    return size == at + 1 ? bytes[at] : 0;
  }
  // The whole records after the leading word of a file of size bytes, at most kMax.
  static int WholeRecords(std::size_t size) {
    if (size < 2) return 0;
    std::size_t records = (size - 2) / Layout::kSize;
    return records < kMax ? static_cast<int>(records) : kMax;
  }
  // The bytes of record n (1-based) of a file whose bytes start at bytes.
  static const unsigned char* RecordAt(const unsigned char* bytes, int n) {
    return bytes + 2 + static_cast<std::size_t>(n - 1) * Layout::kSize;
  }
  // True when every one of records 1 to records of bytes without an owner
  // is the blank record a save writes for it (its number, then zeros) and
  // no earlier read stored an object there (earlier: the table before this
  // read, nullptr for none). Marks owned[n] for each record with an owner
  // (owned[1] to owned[records]).
  static bool OwnerlessAreBlank(const unsigned char* bytes, int records, const Record* earlier,
                                bool* owned) {
    bool blank = true;
    const unsigned char* record = RecordAt(bytes, 1);
    for (int n = 1; n <= records; ++n, record += Layout::kSize) {
      owned[n] = GetLE16(record + kOwnerAt) != 0;
      if (owned[n] || !blank) continue;
      blank = (earlier == nullptr || earlier[n - 1].owner == 0) &&
              IsBlankRecord(record, Layout::kSize, static_cast<uint16_t>(n));
    }
    return blank;
  }

  // The table decoded so far; nullptr when nothing was ever decoded (the
  // kept file's owners then tell everything), or when a kept file could not
  // be read back (the table is then not known again until the holder ends,
  // and Decoded() gives nullptr).
  const Record* SoFar() const { return lost_ ? nullptr : table_; }
  bool Pending() const { return file_.held(); }

  // Decodes the pending file now, before the next one is read into the
  // scratch room (a load's checks need what the reads before it stored).
  void Settle() {
    if (Pending()) Decoded();
  }
  // Marks the owners of records 1 to records of bytes (the next file, in
  // the scratch room) and tells whether every record without one is the
  // blank record a save writes for it where no earlier read stored an
  // object; never after a lost table. REQUIRES: nothing pending.
  bool Survey(const unsigned char* bytes, int records) {
    Require(!Pending());
    owned_.fill(false);
    return OwnerlessAreBlank(bytes, records, SoFar(), owned_.data()) && !lost_;
  }
  // The owners the last survey found (owned[n] for object n).
  const std::array<bool, kMax + 1>& KeptOwners() const { return owned_; }

  // Keeps the open file name whose records 1 to records are whole, as the
  // last survey found them. REQUIRES: nothing pending.
  void Keep(KeptInput input, const char* name, int records) {
    Require(!Pending() && input);
    file_.Hold(std::move(input), name);
    records_ = records;
  }

  // The table with every kept file in it, the pending one read back and
  // decoded now; nullptr when it could not be read back (reported once).
  Record* Decoded() {
    if (lost_) return nullptr;
    if (table_ == nullptr) table_ = MemCallocArray<Record>(kMax);
    if (!Pending()) return table_;
    const unsigned char* bytes =
        records_ == 0 ? nullptr
                      : file_.ReadBack(2, static_cast<std::size_t>(records_) * Layout::kSize);
    file_.Forget();
    if (records_ > 0 && bytes == nullptr) {
      lost_ = true;
      return nullptr;
    }
    Record scratch{};  // a complete decode sets every member
    for (int n = 1; n <= records_; ++n) {
      Layout::Decode(&scratch,
                     std::span<const unsigned char, Layout::kSize>(
                         bytes + static_cast<std::size_t>(n - 1) * Layout::kSize, Layout::kSize));
      if (scratch.owner != 0) table_[n - 1] = scratch;
    }
    records_ = 0;
    return table_;
  }

  // Whether object n (1 to kMax) has an owner: as the last survey found it
  // while nothing is decoded, or the table is lost.
  bool Exists(int n) {
    const Record* table = table_ != nullptr ? Decoded() : nullptr;
    return table != nullptr ? table[n - 1].owner != 0 : owned_[n];
  }

 private:
  Record* table_ = nullptr;  // object n at table_[n - 1]
  // The kept file not yet decoded (forgotten once it is): records_ whole
  // records after its leading word.
  KeptOpenFile file_;
  int records_ = 0;
  std::array<bool, kMax + 1> owned_{};
  bool lost_ = false;
};

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_KEPTRECORDS_H_
