// Fixed layouts: record layouts known when the program is built (a constant
// array of field descriptors, such as ExpandFields gives), decoded and
// encoded on byte spans by code the compiler writes out move by move.
//
// The moves are planned from the descriptors: one per field, where the
// field's encoding is not a copy, and one per block of neighbouring fields
// that follow each other in memory as they do on disk and whose encoding is
// a copy (byte fields, and numbers on a little-endian host). Each move uses
// the one encoding of its field kind (gamedata/codec.h), so a fixed layout
// gives exactly the bytes and members DecodeRecord and EncodeRecord give
// with the same descriptors. Nothing here reads, writes or prints.
#ifndef QUILLMORE_GAMEDATA_FIXEDLAYOUT_H_
#define QUILLMORE_GAMEDATA_FIXEDLAYOUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "gamedata/codec.h"

namespace quillmore {

// One step of a fixed layout's code: length bytes on disk at offset disk
// (for numbers, the width of the field) and the member at member, moved by
// the encoding of kind.
struct LayoutMove {
  std::size_t member;
  std::size_t disk;
  std::size_t length;
  uint32_t kind;
};

// The moves of count fields, written to moves (when given): one per field,
// or per block of such fields. Their number.
constexpr std::size_t PlanMoves(const FieldDescriptor* fields, std::size_t count,
                                LayoutMove* moves) {
  std::size_t planned = 0;
  LayoutMove last{};
  std::size_t disk = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const FieldDescriptor& field = fields[i];
    std::size_t width = FieldWidth(field);
    bool asBytes =
        field.kind == FieldBytes ||
        (kNumbersAreTheirBytes && (field.kind == FieldInt16 || field.kind == FieldInt32));
    if (asBytes && planned > 0 && last.kind == FieldBytes &&
        last.member + last.length == field.member) {
      last.length += width;
    } else {
      last = asBytes ? LayoutMove{field.member, disk, width, FieldBytes}
                     : LayoutMove{field.member, disk, width, field.kind};
      ++planned;
    }
    if (moves != nullptr) moves[planned - 1] = last;
    disk += width;
  }
  return planned;
}

// Where the field of a fixed layout that starts at member lies on disk:
// its offset in the record and its field. A member no field starts at does
// not compile where a constant is asked for.
struct FieldOnDisk {
  std::size_t disk;
  FieldDescriptor field;
};
template <std::size_t N>
constexpr FieldOnDisk FieldOnDiskAt(const std::array<FieldDescriptor, N>& fields,
                                    std::size_t member) {
  std::size_t disk = 0;
  for (const FieldDescriptor& field : fields) {
    if (field.member == member) return {disk, field};
    disk += FieldWidth(field);
  }
  throw "no field starts at this member";
}

template <const auto& Fields>
struct FixedLayout {
  static constexpr uint16_t kCount = static_cast<uint16_t>(Fields.size());
  static constexpr std::size_t kSize = RecordDiskSize(Fields.data(), kCount);
  // The same fields as a descriptor, for the field-by-field code.
  static constexpr RecordDescriptor kDescriptor{Fields.data(), kCount};
  // The end of the last member in memory: the record type must be this large.
  static constexpr std::size_t kMemberEnd = [] {
    std::size_t end = 0;
    for (const FieldDescriptor& field : Fields) {
      std::size_t fieldEnd = field.member + MemberWidth(field.kind, field.length);
      if (fieldEnd > end) end = fieldEnd;
    }
    return end;
  }();
  static constexpr std::size_t kMoveCount = PlanMoves(Fields.data(), kCount, nullptr);
  static constexpr std::array<LayoutMove, kMoveCount> kMoves = [] {
    std::array<LayoutMove, kMoveCount> moves{};
    PlanMoves(Fields.data(), kCount, moves.data());
    return moves;
  }();

  static void Decode(void* record, std::span<const unsigned char, kSize> bytes) {
    DecodeMoves(static_cast<unsigned char*>(record), bytes.data(),
                std::make_index_sequence<kMoveCount>());
  }
  static void Encode(const void* record, std::span<unsigned char, kSize> out) {
    EncodeMoves(static_cast<const unsigned char*>(record), out.data(),
                std::make_index_sequence<kMoveCount>());
  }

  // n records, the first at records and each stride bytes after the one
  // before, from (into) n * kSize bytes.
  // REQUIRES: bytes (out) holds at least n * kSize bytes.
  static void DecodeRun(unsigned char* records, std::size_t stride, std::size_t n,
                        const unsigned char* bytes) {
    // A record takes a few moves: the loop's own steps are shared by four.
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i) {
      DecodeMoves(records + i * stride, bytes + i * kSize, std::make_index_sequence<kMoveCount>());
    }
  }
  static void EncodeRun(const unsigned char* records, std::size_t stride, std::size_t n,
                        unsigned char* out) {
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i) {
      EncodeMoves(records + i * stride, out + i * kSize, std::make_index_sequence<kMoveCount>());
    }
  }

 private:
  template <std::size_t... I>
  static void DecodeMoves(unsigned char* record, const unsigned char* bytes,
                          std::index_sequence<I...>) {
    (DecodeFieldOfKind<kMoves[I].kind>(record + kMoves[I].member, bytes + kMoves[I].disk,
                                       kMoves[I].length),
     ...);
  }
  template <std::size_t... I>
  static void EncodeMoves(const unsigned char* record, unsigned char* bytes,
                          std::index_sequence<I...>) {
    (EncodeFieldOfKind<kMoves[I].kind>(record + kMoves[I].member, bytes + kMoves[I].disk,
                                       kMoves[I].length),
     ...);
  }
};

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_FIXEDLAYOUT_H_
