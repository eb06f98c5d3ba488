/*
 * Turns the fixed-layout bytes of a host configuration into option values by way of text. A
 * constant table gives each field's encoding, element count, offset and option name, and is
 * checked at compile time. The loader reads the start of the file into a buffer and hands it to
 * the import, which formats each field, passes the text to the option parser and marks accepted
 * options as assigned. Defaults come last and rely on those marks. Block, marks and label belong
 * to the host configuration state, which must exist beforehand.
 */
#include "config/binaryconfig.h"

#include <cstdio>
#include <string>

#include "config/hostconfig.h"
#include "config/hostoptions.h"
#include "gamedata/codec.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"

namespace quillmore {

// The header's extern declaration gives this constexpr array external linkage. A missing row would
// leave a zeroed one at the end, whose offset 0 fails the order check below.
constexpr std::array<BinaryConfigField, kBinaryConfigFieldCount> BinaryConfigFieldMap = {{
    {BinaryEncoding::kNumber16, 1, 0, "RecycleRate"},
    {BinaryEncoding::kNumber16, 1, 2, "RandomMeteorRate"},
    {BinaryEncoding::kFlag16, 1, 4, "AllowMinefields"},
    {BinaryEncoding::kFlag16, 1, 6, "AllowAlchemy"},
    {BinaryEncoding::kFlag16, 1, 8, "DeleteOldMessages"},
    {BinaryEncoding::kFlag16, 1, 10, "DisablePasswords"},
    {BinaryEncoding::kNumber16, 11, 14, "GroundKillFactor"},
    {BinaryEncoding::kNumber16, 11, 38, "GroundDefenseFactor"},
    {BinaryEncoding::kNumber16, 11, 62, "FreeFighters"},
    {BinaryEncoding::kNumber16, 11, 86, "RaceMiningRate"},
    {BinaryEncoding::kNumber16, 11, 110, "ColonistTaxRate"},
    {BinaryEncoding::kFlag16, 1, 132, "RebelsBuildFighters"},
    {BinaryEncoding::kFlag16, 1, 134, "ColoniesBuildFighters"},
    {BinaryEncoding::kFlag16, 1, 136, "RobotsBuildFighters"},
    {BinaryEncoding::kNumber16, 1, 138, "CloakFailureRate"},
    {BinaryEncoding::kFlag16, 1, 140, "RobCloakedShips"},
    {BinaryEncoding::kNumber16, 1, 142, "ScanRange"},
    {BinaryEncoding::kNumber16, 1, 144, "DarkSenseRange"},
    {BinaryEncoding::kFlag16, 1, 146, "AllowHiss"},
    {BinaryEncoding::kFlag16, 1, 148, "AllowRebelGroundAttack"},
    {BinaryEncoding::kFlag16, 1, 150, "AllowSuperRefit"},
    {BinaryEncoding::kFlag16, 1, 152, "AllowWebMines"},
    {BinaryEncoding::kNumber16, 1, 154, "CloakFuelBurn"},
    {BinaryEncoding::kNumber16, 1, 156, "SensorRange"},
    {BinaryEncoding::kFlag16, 1, 158, "AllowNewNatives"},
    {BinaryEncoding::kFlag16, 1, 160, "AllowPlanetAttacks"},
    {BinaryEncoding::kNumber16, 1, 162, "BorgAssimilationRate"},
    {BinaryEncoding::kNumber16, 1, 164, "WebMineDecayRate"},
    {BinaryEncoding::kNumber16, 1, 166, "MineDecayRate"},
    {BinaryEncoding::kNumber16, 1, 168, "MaximumMinefieldRadius"},
    {BinaryEncoding::kNumber16, 1, 170, "TransuraniumDecayRate"},
    {BinaryEncoding::kNumber16, 1, 172, "StructureDecayPerTurn"},
    {BinaryEncoding::kFlag16, 1, 174, "AllowEatingSupplies"},
    {BinaryEncoding::kFlag16, 1, 176, "AllowNoFuelMovement"},
    {BinaryEncoding::kNumber16, 1, 178, "MineHitOdds"},
    {BinaryEncoding::kNumber16, 1, 180, "WebMineHitOdds"},
    {BinaryEncoding::kNumber16, 1, 182, "MineScanRange"},
    {BinaryEncoding::kFlag16, 1, 184, "AllowMinesDestroyMines"},
    {BinaryEncoding::kFlag16, 1, 186, "AllowEngineShieldBonus"},
    {BinaryEncoding::kNumber16, 1, 188, "EngineShieldBonusRate"},
    {BinaryEncoding::kFlag16, 1, 192, "AllowColoniesSweepWebs"},
    {BinaryEncoding::kNumber16, 1, 194, "MineSweepRate"},
    {BinaryEncoding::kNumber16, 1, 196, "WebMineSweepRate"},
    {BinaryEncoding::kNumber16, 1, 198, "HissEffectRate"},
    {BinaryEncoding::kNumber16, 1, 200, "RobFailureOdds"},
    {BinaryEncoding::kFlag16, 1, 202, "PlanetsAttackRebels"},
    {BinaryEncoding::kFlag16, 1, 204, "PlanetsAttackKlingons"},
    {BinaryEncoding::kNumber16, 1, 206, "MineSweepRange"},
    {BinaryEncoding::kNumber16, 1, 208, "WebMineSweepRange"},
    {BinaryEncoding::kFlag16, 1, 210, "AllowScienceMissions"},
    {BinaryEncoding::kNumber16, 1, 212, "MineHitOddsWhenCloakedX10"},
    {BinaryEncoding::kNumber16, 1, 214, "DamageLevelForCloakFail"},
    {BinaryEncoding::kFlag16, 1, 216, "AllowFedCombatBonus"},
    {BinaryEncoding::kNumber16, 1, 218, "MeteorShowerOdds"},
    {BinaryEncoding::kNumber32, 8, 220, "MeteorShowerOreRanges"},
    {BinaryEncoding::kNumber16, 1, 252, "LargeMeteorsImpacting"},
    {BinaryEncoding::kNumber32, 8, 254, "LargeMeteorOreRanges"},
    {BinaryEncoding::kFlag16, 1, 286, "AllowMeteorMessages"},
    {BinaryEncoding::kFlag16, 1, 288, "AllowOneEngineTowing"},
    {BinaryEncoding::kFlag16, 1, 290, "AllowHyperWarps"},
    {BinaryEncoding::kNumber16, 1, 292, "ClimateDeathRate"},
    {BinaryEncoding::kFlag16, 1, 294, "AllowGravityWells"},
    {BinaryEncoding::kFlag16, 1, 296, "CrystalsPreferDeserts"},
    {BinaryEncoding::kFlag16, 1, 298, "AllowMinesDestroyWebs"},
    {BinaryEncoding::kFlag16, 1, 300, "ClimateLimitsPopulation"},
    {BinaryEncoding::kNumber32, 1, 302, "MaxPlanetaryIncome"},
    {BinaryEncoding::kNumber16, 1, 306, "IonStormActivity"},
    {BinaryEncoding::kFlag16, 1, 308, "AllowChunneling"},
    {BinaryEncoding::kFlag16, 1, 310, "AllowDeluxeSuperSpy"},
    {BinaryEncoding::kFlag16, 1, 312, "IonStormsHideMines"},
    {BinaryEncoding::kFlag16, 1, 314, "AllowGloryDevice"},
    {BinaryEncoding::kFlag16, 1, 316, "AllowAntiCloakShips"},
    {BinaryEncoding::kFlag16, 1, 318, "AllowGamblingShips"},
    {BinaryEncoding::kFlag16, 1, 320, "AllowCloakedShipsAttack"},
    {BinaryEncoding::kFlag16, 1, 322, "AllowShipCloning"},
    {BinaryEncoding::kFlag16, 1, 324, "AllowBoardingParties"},
    {BinaryEncoding::kFlag16, 1, 326, "AllowImperialAssault"},
    {BinaryEncoding::kNumber16, 1, 328, "RamScoopFuelPerLY"},
    {BinaryEncoding::kFlag16, 1, 330, "AllowAdvancedRefinery"},
    {BinaryEncoding::kFlag16, 1, 332, "AllowBioscanners"},
    {BinaryEncoding::kNumber16, 1, 334, "HullTechNotSlowedByMines"},
}};

namespace {

constexpr const char* kBinaryConfigFile = "hconfig.hst";

// Flags take two bytes in the file, just like 16-bit numbers.
constexpr std::size_t ElementSize(BinaryEncoding encoding) {
  return encoding == BinaryEncoding::kNumber32 ? 4 : 2;
}

// Offset of the first byte after the field: eight 32-bit elements from 254 end at 254 + 8 * 4 =
// 286, where the next row starts.
constexpr std::size_t FieldEnd(const BinaryConfigField& field) {
  return field.offset + field.count * ElementSize(field.encoding);
}

// The rows are in file order, do not overlap and end at byte 336.
constexpr bool FieldMapIsOrdered() {
  std::size_t end = 0;
  for (const BinaryConfigField& field : BinaryConfigFieldMap) {
    // Gaps are allowed, overlaps are not: the row ending at 12 may be followed by one at 14.
    if (field.offset < end) return false;
    end = FieldEnd(field);
  }
  // An exact end also catches a wrong count or encoding in the last row, which has no successor to
  // collide with.
  return end == 336;
}
// Covers the layout only; option names are looked up during the import.
static_assert(FieldMapIsOrdered());

// The value text of a field as a configuration file would hold it.
std::string FieldText(const unsigned char* bytes, const BinaryConfigField& field) {
  std::string text;
  // The longest element is a 32-bit number of 10 digits, so 16 bytes hold it with its terminator.
  char element[16];
  for (std::size_t k = 0; k < field.count; ++k) {
    const unsigned char* at = bytes + field.offset + k * ElementSize(field.encoding);
    switch (field.encoding) {
      case BinaryEncoding::kNumber16:
        // Printed unsigned: the bytes FF FF become "65535", not "-1", and the option parser
        // decides whether that is acceptable.
        std::snprintf(element, sizeof element, "%u", static_cast<unsigned>(GetLE16(at)));
        break;
      case BinaryEncoding::kNumber32:
        std::snprintf(element, sizeof element, "%lu", static_cast<unsigned long>(GetLE32(at)));
        break;
      case BinaryEncoding::kFlag16:
        std::snprintf(element, sizeof element, "%s", GetLE16(at) == 0 ? "No" : "Yes");
        break;
    }
    // The comma goes before each element but the first, so no list ends in an empty element.
    if (k > 0) text += ',';
    text += element;
  }
  return text;
}

}  // namespace

int ImportHostConfigBinary(const unsigned char* bytes, std::size_t size,
                           const BinaryConfigField* fields, std::size_t fieldCount) {
  // Null bytes with size 0 are allowed: no field fits then, and the options fall to their
  // defaults.
  Require(HostConfigExists() && (bytes != nullptr || size == 0) && fields != nullptr);
  // The state keeps this pointer, not a copy, so the label must outlive the import; a string
  // literal does.
  SetHostConfigLabel(kBinaryConfigFile);
  // Marks left from an earlier load would make the default pass below skip options this file does
  // not supply.
  ClearOptionAssigned();
  bool refused = false;
  for (std::size_t i = 0; i < fieldCount; ++i) {
    const BinaryConfigField& field = fields[i];
    // With 20 bytes, the 11-element field at 14 ends at 36 and is dropped whole, while the one at
    // 10 ends at 12 and is imported. The loop goes on because a caller's field map need not be in
    // file order.
    if (FieldEnd(field) > size) continue;  // short file: the default applies
    int option = FindHostOption(field.option);
    Require(option >= 0);
    std::string text = FieldText(bytes, field);
    // The text is digits, "Yes" or "No", never a "$" reference, so resolveDefaults has no effect.
    // A refused list leaves the option's field untouched.
    if (ParseOptionValue(option, text.c_str(), 0)) {
      // The parser does not set the mark itself; without it the default pass would overwrite the
      // imported value.
      MarkOptionAssigned(option);
    } else {
      ReportWarning("HCONFIG.HST value for `%s' not accepted", HostOptionAt(option).name);
      // The option stays unmarked, so it gets its default below, and the remaining fields are
      // still imported.
      refused = true;
    }
  }
  // Must follow the loop, when the marks show which options the file supplied.
  ApplyMissingDefaults();
  if (refused) {
    ReportWarning("%s: some options had invalid values and were ignored", kBinaryConfigFile);
  }
  return refused ? 0 : 1;
}

int LoadHostConfigBinary() {
  Require(HostConfigExists());
  HostStream stream = OpenInputFile(kBinaryConfigFile, FilePlace::Game, OpenOption::MayFail);
  // Returns before any state is touched, so the values and marks of an earlier load stay.
  if (!stream) return 0;
  std::array<unsigned char, kBinaryConfigReadLimit> buffer{};
  // The count read, not the buffer size, bounds the import; otherwise the zero fill after a short
  // file would be taken for real values.
  std::size_t size = stream.Read(buffer.data(), buffer.size());
  int result = ImportHostConfigBinary(buffer.data(), size, BinaryConfigFieldMap.data(),
                                      BinaryConfigFieldMap.size());
  stream.Close();
  // Set even when values were refused, since 0 is returned both for that and for an absent file.
  SetBinaryConfigUsed(true);
  return result;
}

}  // namespace quillmore
