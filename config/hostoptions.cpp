/*
 * Keeps the host option table and, computed from it while compiling, the data the loaders need:
 * field offsets, a name hash and a block image holding the defaults. A name goes through
 * FindHostOption to a table position, and that position selects the row, the field offset and the
 * element parser. Value text is cut into elements by ParseValueList, which hands each one to a
 * parser; the parsers share ElementValueOf with the compile-time default builder, so defaults and
 * configured values obey the same rules. ApplyDefaultsWhereUnassigned comes last in a load, since
 * it fills the options whose assigned flag is still clear and lets references copy values that are
 * final by then.
 */
#include "config/hostoptions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "config/hostconfig.h"
#include "config/textreader.h"
#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

// The option table, grouped by type. A default with fewer values than the
// count relies on FillFromLast.
constexpr HostOption kHostOptionTable[] = {
    // unsigned 16 bit
    {"ConfigLevel", kOptionU16, 1, 0, 2, false, "0"},
    {"WrmTravelWarpSpeed", kOptionU16, 1, 0, 9, false, "9"},
    {"NumExperienceLevels", kOptionU16, 1, 0, 10, false, "0"},
    {"HullTechNotSlowedByMines", kOptionU16, 1, 0, 11, false, "7"},
    {"EngineShieldBonusRate", kOptionU16, 1, 0, 100, false, "0"},
    {"MeteorShowerOdds", kOptionU16, 1, 0, 100, false, "0"},
    {"IonStormActivity", kOptionU16, 1, 0, 100, false, "0"},
    {"NativeClimateDeathRate", kOptionU16, 1, 0, 100, false, "0"},
    {"WrmRandStability", kOptionU16, 1, 0, 100, false, "0"},
    {"RobCloakedChance", kOptionU16, 1, 0, 100, false, "0"},
    {"ColonistCombatSurvivalRate", kOptionU16, 1, 0, 100, false, "0"},
    {"FuelUsagePerFightFor100KT", kOptionU16, 1, 0, 100, false, "0"},
    {"FuelUsagePerTurnFor100KT", kOptionU16, 1, 0, 100, false, "0"},
    {"CloakFailureRate", kOptionU16, 1, 0, 100, false, "1"},
    {"RobFailureOdds", kOptionU16, 1, 0, 100, false, "1"},
    {"DamageLevelForCloakFail", kOptionU16, 1, 0, 100, false, "1"},
    {"RandomMeteorRate", kOptionU16, 1, 0, 100, false, "2"},
    {"RamScoopFuelPerLY", kOptionU16, 1, 0, 100, false, "2"},
    {"PlanetaryTorpsPerTube", kOptionU16, 1, 0, 100, false, "3"},
    {"TransuraniumDecayRate", kOptionU16, 1, 0, 100, false, "5"},
    {"HissEffectRate", kOptionU16, 1, 0, 100, false, "5"},
    {"ClimateDeathRate", kOptionU16, 1, 0, 100, false, "10"},
    {"SpyDetectionChance", kOptionU16, 1, 0, 100, false, "20"},
    {"DamageLevelForAntiCloakFail", kOptionU16, 1, 0, 100, false, "20"},
    {"WrmEntryPowerX100", kOptionU16, 1, 0, 100, false, "25"},
    {"RecycleRate", kOptionU16, 1, 0, 100, false, "75"},
    {"NativeCombatSurvivalRate", kOptionU16, 1, 0, 100, false, "75"},
    {"BorgAssimilationRate", kOptionU16, 1, 0, 100, false, "100"},
    {"DamageLevelForTerraformFail", kOptionU16, 1, 0, 100, false, "100"},
    {"DamageLevelForChunnelFail", kOptionU16, 1, 0, 100, false, "100"},
    {"DamageLevelForHyperjumpFail", kOptionU16, 1, 0, 100, false, "100"},
    {"WebMineDecayRate", kOptionU16, 1, 0, 100, false, "$MineDecayRate"},
    {"WebHitDamageFor100KT", kOptionU16, 1, 0, 327, false, "10"},
    {"MineHitDamageFor100KT", kOptionU16, 1, 0, 327, false, "100"},
    {"LargeMeteorsImpacting", kOptionU16, 1, 0, 500, false, "0"},
    {"NewNativesPerTurn", kOptionU16, 1, 0, 500, false, "1"},
    {"StructureDecayOnUnowned", kOptionU16, 1, 0, 1000, false, "1"},
    {"TowStrengthEngineScale", kOptionU16, 1, 0, 1000, false, "1"},
    {"CloakFuelBurn", kOptionU16, 1, 0, 1000, false, "5"},
    {"TowStrengthDistanceScale", kOptionU16, 1, 0, 1000, false, "19"},
    {"WrmRandDisplacement", kOptionU16, 1, 0, 2000, false, "0"},
    {"WrmDisplacement", kOptionU16, 1, 0, 2000, false, "1"},
    {"MinimumChunnelDistance", kOptionU16, 1, 0, 5000, false, "100"},
    {"WrmRandMass", kOptionU16, 1, 0, 10000, false, "0"},
    {"EPShipAlchemy100KT", kOptionU16, 1, 0, 10000, false, "5"},
    {"EPShipAging", kOptionU16, 1, 0, 10000, false, "15"},
    {"EPPlanetAging", kOptionU16, 1, 0, 10000, false, "25"},
    {"EPShipHyperjump", kOptionU16, 1, 0, 10000, false, "30"},
    {"EPShipChunnel", kOptionU16, 1, 0, 10000, false, "30"},
    {"EPShipMovement100LY", kOptionU16, 1, 0, 10000, false, "40"},
    {"EPCombatDamageScaling", kOptionU16, 1, 0, 10000, false, "200"},
    {"NumMinefields", kOptionU16, 1, 0, 10000, false, "500"},
    {"EPCombatKillScaling", kOptionU16, 1, 0, 10000, false, "800"},
    {"GravityWellRange", kOptionU16, 1, 0, 32767, false, "3"},
    {"DefenseForUndetectable", kOptionU16, 1, 0, 32767, false, "15"},
    {"FactoriesForDetectable", kOptionU16, 1, 0, 32767, false, "15"},
    {"MinesForDetectable", kOptionU16, 1, 0, 32767, false, "20"},
    {"WebDrainFuelLoss", kOptionU16, 1, 0, 32767, false, "25"},
    {"WebHitFuelLoss", kOptionU16, 1, 0, 32767, false, "50"},
    {"MaxColTempSlope", kOptionU16, 1, 0, 32767, false, "1000"},
    {"MaximumWebMinefieldRadius", kOptionU16, 1, 0, 32767, false, "$MaximumMinefieldRadius"},
    {"DarkSenseRange", kOptionU16, 1, 0, 32767, false, "$SensorRange"},
    {"MaxShipsHissing", kOptionU16, 1, 1, 500, false, "500"},
    {"WormholeUFOsStartAt", kOptionU16, 1, 1, 801, false, "51"},
    {"WrmTravelDistDivisor", kOptionU16, 1, 1, 32767, false, "100"},
    {"ExtMissionsStartAt", kOptionU16, 1, 20, 900, false, "20"},
    {"NumShips", kOptionU16, 1, 100, 999, false, "500"},
    {"WraparoundRectangle", kOptionU16, 4, 0, 10000, false, "1000, 1000, 3000, 3000"},
    {"NewNativesRaceRate", kOptionU16, 9, 0, 100, true, "1"},
    {"NewNativesGovernmentRate", kOptionU16, 9, 0, 100, true, "1"},
    {"EPCombatBoostRate", kOptionU16, 10, 0, 1000, true, "100"},
    {"SBQBoostExpX100", kOptionU16, 11, -200, 200, true, "0"},
    {"MineTravelSafeWarp", kOptionU16, 11, 0, 9, true, "0"},
    {"CloakedMineTravelSafeWarp", kOptionU16, 11, 0, 9, true, "$MineTravelSafeWarp"},
    {"WebMineTravelSafeWarp", kOptionU16, 11, 0, 9, true, "$MineTravelSafeWarp"},
    {"MaxFightersLaunched", kOptionU16, 11, 0, 50, true, "19"},
    {"FighterKillOdds", kOptionU16, 11, 0, 50, true, "20"},
    {"FreeFighters", kOptionU16, 11, 0, 60, true, "0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0"},
    {"PALCombatAggressor", kOptionU16, 11, 0, 100, true, "0"},
    {"PALShipMinekillPer10KT", kOptionU16, 11, 0, 100, true, "0"},
    {"MineHitOdds", kOptionU16, 11, 0, 100, true, "1"},
    {"SBQBuildPALBoost", kOptionU16, 11, 0, 100, true, "1"},
    {"SBQNewBuildPALBoost", kOptionU16, 11, 0, 100, true, "1"},
    {"PALAggressorPointsPer10KT", kOptionU16, 11, 0, 100, true, "2"},
    {"PALOpponentPointsPer10KT", kOptionU16, 11, 0, 100, true, "2"},
    {"PALGloryDamagePer10KT", kOptionU16, 11, 0, 100, true, "2"},
    {"PALBoardingPartyPer10Crew", kOptionU16, 11, 0, 100, true, "3"},
    {"PALRecyclingPer10KT", kOptionU16, 11, 0, 100, true, "4"},
    {"MineDecayRate", kOptionU16, 11, 0, 100, true, "5"},
    {"WebMineHitOdds", kOptionU16, 11, 0, 100, true, "5"},
    {"PALShipCapturePer10Crew", kOptionU16, 11, 0, 100, true, "5"},
    {"PALAggressorKillPointsPer10KT", kOptionU16, 11, 0, 100, true, "10"},
    {"PALOpponentKillPointsPer10KT", kOptionU16, 11, 0, 100, true, "10"},
    {"PALRGA", kOptionU16, 11, 0, 100, true, "10"},
    {"PALPillage", kOptionU16, 11, 0, 100, true, "10"},
    {"PALDecayPerTurn", kOptionU16, 11, 0, 100, true, "20"},
    {"EPRecrewScaling", kOptionU16, 11, 0, 100, true, "30"},
    {"TorpHitOdds", kOptionU16, 11, 0, 100, true, "65"},
    {"PALPlayerRate", kOptionU16, 11, 0, 100, true, "100"},
    {"PALGroundAttackPer100Clans", kOptionU16, 11, 0, 100, true, "100"},
    {"PALImperialAssault", kOptionU16, 11, 0, 100, true, "100"},
    {"BeamHitOdds", kOptionU16, 11, 0, 100, true, "100"},
    {"PALCombatPlanetScaling", kOptionU16, 11, 0, 200, true, "50"},
    {"PALCombatBaseScaling", kOptionU16, 11, 0, 200, true, "80"},
    {"StructureDecayPerTurn", kOptionU16, 11, 0, 1000, true, "1"},
    {"MineHitOddsWhenCloakedX10", kOptionU16, 11, 0, 1000, true, "5"},
    {"EPTrainingScale", kOptionU16, 11, 0, 1000, true, "70"},
    {"PALGloryDevice", kOptionU16, 11, 0, 1000, true, "100"},
    {"BeamHitFighterCharge", kOptionU16, 11, 0, 1000, true, "500"},
    {"BeamHitShipCharge", kOptionU16, 11, 0, 1000, true, "600"},
    {"RaceMiningRate", kOptionU16, 11, 0, 1638, true,
     "70, 200, 100, 100, 100, 100, 100, 100, 100, 100, 100"},
    {"MineOddsWarpBonusX100", kOptionU16, 11, 0, 10000, true, "0"},
    {"CloakMineOddsWarpBonusX100", kOptionU16, 11, 0, 10000, true, "0"},
    {"WebMineOddsWarpBonusX100", kOptionU16, 11, 0, 10000, true, "0"},
    {"WrmScanRange", kOptionU16, 11, 0, 10000, true, "100"},
    {"PBPCostPer100KT", kOptionU16, 11, 0, 10000, true, "200"},
    {"PBPCloneCostRate", kOptionU16, 11, 0, 10000, true, "200"},
    {"ColonistTaxRate", kOptionU16, 11, 0, 10000, true,
     "200, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100"},
    {"PBPMinimumCost", kOptionU16, 11, 0, 10000, true, "400"},
    {"MaximumMinefieldsPerPlayer", kOptionU16, 11, 0, 10000, true, "10000"},
    {"NativeTaxRate", kOptionU16, 11, 0, 10000, true, "$ColonistTaxRate"},
    {"BeamRechargeRate", kOptionU16, 11, 0, 16384, true, "8"},
    {"TubeRechargeRate", kOptionU16, 11, 0, 16384, true, "45"},
    {"BayRechargeRate", kOptionU16, 11, 0, 16384, true, "52"},
    {"ShieldKillScaling", kOptionU16, 11, 0, 32767, true, "0"},
    {"FighterSweepRange", kOptionU16, 11, 0, 32767, true, "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100"},
    {"FighterSweepRate", kOptionU16, 11, 0, 32767, true, "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20"},
    {"WebMineSweepRate", kOptionU16, 11, 0, 32767, true, "3"},
    {"MineSweepRate", kOptionU16, 11, 0, 32767, true, "4"},
    {"WebMineSweepRange", kOptionU16, 11, 0, 32767, true, "5"},
    {"MineSweepRange", kOptionU16, 11, 0, 32767, true, "10"},
    {"ShieldDamageScaling", kOptionU16, 11, 0, 32767, true, "80"},
    {"HullDamageScaling", kOptionU16, 11, 0, 32767, true, "80"},
    {"CrewKillScaling", kOptionU16, 11, 0, 32767, true, "80"},
    {"RaceGrowthRate", kOptionU16, 11, 0, 32767, true, "100"},
    {"ProductionRate", kOptionU16, 11, 0, 32767, true, "100"},
    {"UnitsPerTorpRate", kOptionU16, 11, 0, 32767, true,
     "100, 100, 100, 100, 100, 100, 100, 100, 400, 100, 100"},
    {"MaximumMinefieldRadius", kOptionU16, 11, 0, 32767, true, "150"},
    {"SensorRange", kOptionU16, 11, 0, 32767, true, "200"},
    {"ShipCloneCostRate", kOptionU16, 11, 0, 32767, true,
     "200, 200, 200, 200, 32767, 200, 32767, 200, 200, 200, 200"},
    {"ScanRange", kOptionU16, 11, 0, 32767, true, "300"},
    {"MineScanRange", kOptionU16, 11, 0, 32767, true, "$SensorRange"},
    {"PlayerRace", kOptionU16, 11, 1, 12, false, "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11"},
    {"PlayerSpecialMission", kOptionU16, 11, 1, 12, false, "$PlayerRace"},
    {"TerraformRate", kOptionU16, 11, 1, 100, true, "1"},
    {"StrikesPerFighter", kOptionU16, 11, 1, 100, true, "7"},
    {"FighterBeamExplosive", kOptionU16, 11, 1, 1000, true, "2"},
    {"FighterBeamKill", kOptionU16, 11, 1, 1000, true, "2"},
    {"BayLaunchInterval", kOptionU16, 11, 1, 10000, true, "3"},
    {"ShipMovementSpeed", kOptionU16, 11, 1, 10000, true, "75"},
    {"FighterMovementSpeed", kOptionU16, 11, 1, 10000, true, "235"},
    {"GroundDefenseFactor", kOptionU16, 11, 1, 32767, true, "1, 10, 1, 5, 1, 1, 1, 1, 1, 1, 1"},
    {"GroundKillFactor", kOptionU16, 11, 1, 32767, true, "1, 30, 1, 15, 1, 1, 1, 1, 1, 1, 1"},
    // signed 16 bit
    {"WrmMassAdd", kOptionS16, 1, -10000, 10000, false, "0"},
    {"WrmStabilityAddX10", kOptionS16, 1, -1000, 1000, false, "0"},
    {"EModCrewKillScaling", kOptionS16, 10, -1000, 1000, true, "-5, -10, -15, -20"},
    {"EModBayRechargeBonus", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModBeamRechargeRate", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModBeamRechargeBonus", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModBeamHitFighterCharge", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModBeamHitOdds", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModFighterBeamExplosive", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModFighterBeamKill", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModFighterMovementSpeed", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModMaxFightersLaunched", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModTorpHitBonus", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModTubeRechargeBonus", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModShieldDamageScaling", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModShieldKillScaling", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModHullDamageScaling", kOptionS16, 10, -1000, 1000, true, "0, 0, 0, 0"},
    {"EModBayRechargeRate", kOptionS16, 10, -1000, 1000, true, "1, 2, 3, 4"},
    {"EModTubeRechargeRate", kOptionS16, 10, -1000, 1000, true, "1, 2, 3, 8"},
    {"EModMineHitOddsBonus", kOptionS16, 10, -1000, 1000, true, "5, 10, 15, 20"},
    {"EPCombatBoostLevel", kOptionS16, 10, -100, 100, true, "0"},
    {"EModBeamHitBonus", kOptionS16, 10, -100, 100, true, "0, 0, 0, 0"},
    {"EModExtraFighterBays", kOptionS16, 10, -100, 100, true, "0, 0, 0, 0"},
    {"EModEngineShieldBonusRate", kOptionS16, 10, -100, 100, true, "0, 0, 0, 0"},
    {"EModStrikesPerFighter", kOptionS16, 10, -100, 100, true, "1, 2, 3, 4"},
    {"EModTorpHitOdds", kOptionS16, 10, -100, 100, true, "9, 18, 27, 35"},
    {"BeamRechargeBonus", kOptionS16, 11, -4095, 4095, true, "0"},
    {"BeamHitBonus", kOptionS16, 11, -4095, 4095, true, "0"},
    {"TorpHitBonus", kOptionS16, 11, -4095, 4095, true, "0"},
    {"TubeRechargeBonus", kOptionS16, 11, -4095, 4095, true, "0"},
    {"BayRechargeBonus", kOptionS16, 11, -500, 500, true, "2"},
    {"ExtraFighterBays", kOptionS16, 11, -20, 20, true, "3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0"},
    // unsigned 32 bit
    {"MaxPlanetaryIncome", kOptionU32, 1, 0, 2147483647, false, "5000"},
    {"StandoffDistance", kOptionU32, 1, 3000, 60000, false, "3000"},
    {"NewNativesPopulationRange", kOptionU32, 2, 0, 250000, false, "2500, 5000"},
    {"MeteorShowerOreRanges", kOptionU32, 8, 0, 32767, false, "10, 10, 10, 10, 200, 200, 200, 200"},
    {"LargeMeteorOreRanges", kOptionU32, 8, 0, 32767, false,
     "100, 100, 100, 100, 10000, 9000, 9000, 7000"},
    {"ExperienceLevels", kOptionU32, 10, 0, 1000000000, true, "750, 1500, 3000, 6000"},
    {"SBQBuildChangePenalty", kOptionU32, 11, -2147483647, 2147483647, true, "2147483647"},
    {"SBQPointsForAging", kOptionU32, 11, 0, 10000, true, "1200"},
    {"FighterFiringRange", kOptionU32, 11, 0, 100000, true, "3000"},
    {"BeamFiringRange", kOptionU32, 11, 0, 100000, true, "20000"},
    {"TorpFiringRange", kOptionU32, 11, 0, 100000, true, "30000"},
    {"BeamHitFighterRange", kOptionU32, 11, 0, 100000, true, "100000"},
    // boolean
    {"AllowPrivateerTowCapture", kOptionBoolean, 1, 0, 1, false, "$AllowBoardingParties"},
    {"AllowCrystalTowCapture", kOptionBoolean, 1, 0, 1, false, "$AllowBoardingParties"},
    {"AllowHyperjumpGravWells", kOptionBoolean, 1, 0, 1, false, "$AllowGravityWells"},
    {"AllowWebMines", kOptionBoolean, 1, 0, 1, false, "$AllowMinefields"},
    {"AllowAnonymousMessages", kOptionBoolean, 1, 0, 1, false, "$AllowPlayerMessages"},
    {"DisablePasswords", kOptionBoolean, 1, 0, 1, false, "No"},
    {"RobCloakedShips", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowEatingSupplies", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowEngineShieldBonus", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowColoniesSweepWebs", kOptionBoolean, 1, 0, 1, false, "No"},
    {"PlanetsAttackRebels", kOptionBoolean, 1, 0, 1, false, "No"},
    {"PlanetsAttackKlingons", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowOneEngineTowing", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowMinesDestroyWebs", kOptionBoolean, 1, 0, 1, false, "No"},
    {"UseAccurateFuelModel", kOptionBoolean, 1, 0, 1, false, "No"},
    {"TowedShipsBreakFree", kOptionBoolean, 1, 0, 1, false, "No"},
    {"CrystalSinTempBehavior", kOptionBoolean, 1, 0, 1, false, "No"},
    {"RGANeedsBeams", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowRGAOnUnowned", kOptionBoolean, 1, 0, 1, false, "No"},
    {"DelayAllianceCommands", kOptionBoolean, 1, 0, 1, false, "No"},
    {"WrmTravelCloaked", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowTowCloakedShips", kOptionBoolean, 1, 0, 1, false, "No"},
    {"RoundGravityWells", kOptionBoolean, 1, 0, 1, false, "No"},
    {"TonsScoreCountsPlanets", kOptionBoolean, 1, 0, 1, false, "No"},
    {"MapTruehullByPlayerRace", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowWraparoundMap", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowAlternativeTowing", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AlternativeAntiCloak", kOptionBoolean, 1, 0, 1, false, "No"},
    {"MineIdNeedsPermission", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AlternativeMinesDestroyMines", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowAlternativeCombat", kOptionBoolean, 1, 0, 1, false, "No"},
    {"PlanetsHaveTubes", kOptionBoolean, 1, 0, 1, false, "No"},
    {"FireOnAttackFighters", kOptionBoolean, 1, 0, 1, false, "No"},
    {"AllowMinefields", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowAlchemy", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"DeleteOldMessages", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"RebelsBuildFighters", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"ColoniesBuildFighters", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"RobotsBuildFighters", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowHiss", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowRebelGroundAttack", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowSuperRefit", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowNewNatives", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowPlanetAttacks", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"ClimateLimitsPopulation", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowNoFuelMovement", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowMinesDestroyMines", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowScienceMissions", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowFedCombatBonus", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowMeteorMessages", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowHyperWarps", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowGravityWells", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"CrystalsPreferDeserts", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowChunneling", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowDeluxeSuperSpy", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"IonStormsHideMines", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowGloryDevice", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowAntiCloakShips", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowGamblingShips", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowCloakedShipsAttack", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowShipCloning", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowBoardingParties", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowImperialAssault", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowAdvancedRefinery", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowBioscanners", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowRegisteredFunctions", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowPlayerMessages", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"CPEnableLanguage", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"CPEnableBigTargets", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"CPEnableRaceName", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"CPEnableMessage", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowWormholes", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"WrmVoluntaryTravel", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowESBonusAgainstPlanets", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"CPEnableSend", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"CumulativePillaging", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowInterceptAttack", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowCloakFailMessages", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowExtendedMissions", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowAlliedChunneling", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowBeamUpClans", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowBeamUpMultiple", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowPriorityBuild", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"ExtendedSensorSweep", kOptionBoolean, 1, 0, 1, false, "Yes"},
    {"AllowMoreThan50Targets", kOptionBoolean, 11, 0, 1, true, "No"},
    {"FilterPlayerMessages", kOptionBoolean, 11, 0, 1, true, "No"},
    {"AllowMoreThan500Minefields", kOptionBoolean, 11, 0, 1, true, "No"},
    {"AllowBuildFighters", kOptionBoolean, 11, 0, 1, true,
     "No, No, No, No, No, No, No, No, Yes, Yes, Yes"},
    {"PALIncludesESB", kOptionBoolean, 11, 0, 1, true, "Yes"},
    {"AntiCloakImmunity", kOptionBoolean, 11, 0, 1, true,
     "Yes, Yes, Yes, No, No, No, No, No, No, No, No"},
    // tristate
    {"BuildPointReport", kOptionTristate, 1, 0, 2, false, "Allies"},
    {"AllowShipNames", kOptionTristate, 1, 0, 2, false, "Yes"},
    {"TowedShipsCooperate", kOptionTristate, 1, 0, 2, false, "Yes"},
    {"CPEnableAllies", kOptionTristate, 1, 0, 3, false, "Yes"},
    {"CPEnableGive", kOptionTristate, 1, 0, 3, false, "Yes"},
    {"CPEnableRemote", kOptionTristate, 1, 0, 3, false, "Yes"},
    {"CPEnableEnemies", kOptionTristate, 1, 0, 3, false, "Yes"},
    {"CPEnableShow", kOptionTristate, 1, 0, 3, false, "Yes"},
    {"CPEnableRefit", kOptionTristate, 1, 0, 3, false, "Yes"},
    // language
    {"Language", kOptionLanguage, 12, 0, 0, true, "English"},
    // scoring method
    {"ScoringMethod", kOptionScoring, 1, 0, 1, false, "Compatible"},
    // build queue
    {"BuildQueue", kOptionBuildQueue, 1, 0, 2, false, "PAL"},
    // string
    {"GameName", kOptionString, 32, 0, 0, false, "Sarvo Game"},
    {"ExperienceLevelNames", kOptionString, 255, 0, 0, false,
     "Recruit,Soldier,Experienced,Elite,Ultra Elite"},
};
// The arrays below are sized by kHostOptionCount, so a row added or removed without changing that
// constant stops the build here.
static_assert(std::size(kHostOptionTable) == kHostOptionCount);

// Names accepted in place of a current option.
struct OldOptionName {
  // Spelling still accepted in a configuration; it shares the name hash with the current names, so
  // it must differ from all of them, ignoring case.
  const char* name;
  // Must name a row of the option table, otherwise ComputeOldTargets does not compile.
  const char* current;
};
// An old name has no type, range or default of its own. "RaceTaxRate", for instance, resolves to
// the position of ColonistTaxRate and is handled as that option from then on.
constexpr OldOptionName kOldOptionNames[] = {
    {"CPEnableRumor", "AllowAnonymousMessages"},
    {"RaceTaxRate", "ColonistTaxRate"},
    {"CPNumMinefields", "NumMinefields"},
    {"NativeClansRange", "NewNativesPopulationRange"},
    {"NativeTypeFrequencies", "NewNativesRaceRate"},
    {"NativeGovFrequencies", "NewNativesGovernmentRate"},
};
// KeyName and the key count split the hash keys by this constant, so it has to agree with the
// list.
static_assert(std::size(kOldOptionNames) == kOldOptionNameCount);

// Indexed by the numeric value of HostOptionType, so the order has to follow the enumerators; the
// last entry answers for kOptionNone.
constexpr const char* kTypeNames[] = {
    "unsigned 16 bit", "signed 16 bit", "unsigned 32 bit", "boolean",  "language",
    "scoring method",  "string",        "build queue",     "tristate", "None",
};

// Keyword lists of the keyword types (shortest abbreviation in capitals).
constexpr const char* kBooleanKeywords = "False True No Yes";
// Tried after the four plain words. A boolean option given one of these tristate words is stored
// as 1.
constexpr const char* kBooleanAlsoTrue = "Allies External";
// The position of a word here is the index into kTristateValues, so the two lists have to be
// changed together.
constexpr const char* kTristateKeywords = "False True Allies External No Yes";
// Maps keyword positions to stored values: "Allies" is at position 2 and gives 2, "No" at position
// 4 gives 0, and "Yes" at position 5 gives 1.
constexpr int32_t kTristateValues[] = {0, 1, 2, 3, 0, 1};
// The position is the stored value, English being 0 and Polish 9. A new language belongs at the
// end, because inserting one would renumber those after it.
constexpr const char* kLanguageKeywords =
    "ENglish German French Spanish Italian Dutch Russian EStonian NEWENglish Polish";
// Stored as the position: None 0, Compatible 1.
constexpr const char* kScoringKeywords = "None Compatible";
// Stored as the position: 0 for PALs, 1 for Fifo, 2 for PBPs. The capitals let the table's default
// "PAL" match the first word.
constexpr const char* kBuildQueueKeywords = "PALs Fifo PBPs";

// Works on ASCII letters alone and ignores the locale, so it can run while compiling and agrees
// with UpperCaseWord on each byte.
constexpr char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Ignores the case of ASCII letters. Used while compiling, where clarity matters more than speed;
// lookups at run time go through the hash.
constexpr bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (UpperCase(*a) != UpperCase(*b)) return false;
  }
  // At least one name has ended here, so the characters are equal only if both have; "Mine" and
  // "MineDecayRate" differ.
  return *a == *b;
}

// Bytes per element in the configuration block. A string counts characters, so its row's count is
// the buffer size including the terminator. Scoring takes two bytes, unlike the other keyword
// types, which take four.
constexpr int Width(HostOptionType type) {
  return type == kOptionString                                                  ? 1
         : (type == kOptionU16 || type == kOptionS16 || type == kOptionScoring) ? 2
                                                                                : 4;
}

// Field offsets in table order, each aligned to its element width; the last
// entry is the block size.
constexpr std::array<std::size_t, kHostOptionCount + 1> ComputeOffsets() {
  // Zero-initialised because constant evaluation may not read an element that was never set.
  std::array<std::size_t, kHostOptionCount + 1> offsets{};
  std::size_t next = 0;
  for (int i = 0; i < kHostOptionCount; ++i) {
    std::size_t width = static_cast<std::size_t>(Width(kHostOptionTable[i].type));
    // Rounds up to a multiple of the element width: with next at 6 and width 4 this gives (6 + 3)
    // / 4 * 4 = 8. That happens after ScoringMethod, whose two bytes leave a two-byte gap before
    // BuildQueue.
    next = (next + width - 1) / width * width;
    offsets[i] = next;
    next += width * kHostOptionTable[i].count;
  }
  // Pads the end to a multiple of four. The last string has 255 characters and ends one byte short
  // of such a multiple, so one byte is added.
  offsets[kHostOptionCount] = (next + 3) / 4 * 4;
  return offsets;
}
// The single source of the layout: the default block, the run plan and HostOptionOffset all use
// it, so reordering table rows moves fields everywhere at once.
constexpr auto kOffsets = ComputeOffsets();

// Name lookup: an open-addressing hash over the upper-cased names. A slot
// holds 0 (empty) or 1 + a key, keys 0 to 300 being the current names and
// 301 to 306 the old names.
constexpr std::size_t kNameSlots = 1024;
// 301 current names plus 6 old ones, 307 keys. They fill less than a third of the slots, so
// probing always reaches an empty one.
constexpr int kNameKeys = kHostOptionCount + kOldOptionNameCount;

// Numbers current and old names as one sequence: key 300 is the last table row and key 301 the
// first old name.
constexpr const char* KeyName(int key) {
  return key < kHostOptionCount ? kHostOptionTable[key].name
                                : kOldOptionNames[key - kHostOptionCount].name;
}

// Searches row by row, which is fine while compiling, and has to come before the hash because the
// hash is built from later steps. Returns -1 for an unknown name.
constexpr int LinearFind(const char* name) {
  for (int i = 0; i < kHostOptionCount; ++i) {
    if (SameNameIgnoringCase(kHostOptionTable[i].name, name)) return i;
  }
  return -1;
}

// Resolves each old name's current option once, while compiling, so a run-time lookup of an old
// name needs just an array read.
constexpr std::array<int, kOldOptionNameCount> ComputeOldTargets() {
  std::array<int, kOldOptionNameCount> targets{};
  for (int i = 0; i < kOldOptionNameCount; ++i) {
    targets[i] = LinearFind(kOldOptionNames[i].current);
    // Reaching a throw during constant evaluation is a compile error, so a misspelt current name
    // cannot get into the program.
    if (targets[i] < 0) throw "old option name for an unknown option";
  }
  return targets;
}
constexpr auto kOldTargets = ComputeOldTargets();

// Covers the old names too, because the bound it yields is applied before the lookup knows which
// kind of name it has.
constexpr std::size_t ComputeLongestName() {
  std::size_t longest = 0;
  for (int key = 0; key < kNameKeys; ++key) {
    std::size_t length = 0;
    while (KeyName(key)[length] != '\0') ++length;
    longest = length > longest ? length : longest;
  }
  return longest;
}
// FindHostOption refuses longer names at once, which also keeps its word array from overflowing.
constexpr std::size_t kLongestName = ComputeLongestName();
// Rounds up to whole words: the longest name, PALAggressorKillPointsPer10KT, has 29 characters,
// and (29 + 7) / 8 gives 4 words.
constexpr std::size_t kNameWords = (kLongestName + 7) / 8;
// Multiplying a value below 256 by this repeats it in all eight bytes of a word.
constexpr uint64_t kEveryByte = 0x0101010101010101u;

// The eight characters of a word with a to z upper-cased as UpperCase does
// it, every other byte as it is: a byte is a lower-case letter when it is
// below 0x80 and its low seven bits lie from 'a' to 'z' (no sum below
// carries into the next byte).
constexpr uint64_t UpperCaseWord(uint64_t word) {
  // Drops the top bit of each byte, so a byte is at most 0x7F and the additions below stay within
  // it: 0x7F + 0x1F is 0x9E.
  const uint64_t low = word & (0x7F * kEveryByte);
  // 0x80 - 'a' is 0x1F, so 'a' (0x61) becomes exactly 0x80 and sets the top bit, while the
  // character before it stops at 0x7F.
  const uint64_t fromA = low + (0x80 - 'a') * kEveryByte;      // top bit: low >= 'a'
  // The added value is 5, so 'z' (0x7A) reaches 0x7F and leaves the top bit clear, while '{'
  // (0x7B) reaches 0x80 and sets it.
  const uint64_t pastZ = low + (0x80 - 'z' - 1) * kEveryByte;  // top bit: low > 'z'
  // Masking with ~word excludes bytes from 0x80 up. Without it 0xE1, whose low seven bits are
  // those of 'a', would be changed as well.
  const uint64_t lower = fromA & ~pastZ & ~word & (0x80 * kEveryByte);
  return word ^ (lower >> 2);  // 0x80 >> 2 is the case bit 0x20
}

// A name as the lookup compares it: its length, and its characters
// upper-cased in words of eight in the machine's byte order, zero after
// its end.
struct NameForm {
  // The zeros after the end are part of the form, since whole words are hashed and compared; a
  // stray byte there would make equal names differ.
  std::array<uint64_t, kNameWords> words;
  // Characters without the terminator. It is compared before the words and also seeds the hash.
  std::size_t length;
};

// Up to eight characters as the word a load of their bytes gives.
constexpr uint64_t WordOfCharacters(const char* characters, std::size_t n) {
  uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The first character goes where a memory load would put it, the lowest byte on a
    // little-endian machine and the highest on a big-endian one. FindHostOption mixes words built
    // here with words loaded by memcpy, so both must agree.
    const unsigned shift = std::endian::native == std::endian::little
                               ? 8 * static_cast<unsigned>(i)
                               : 8 * (7 - static_cast<unsigned>(i));
    // Through unsigned char, because a plain char from 0x80 up may be negative and would then
    // spread ones over the higher bytes.
    word |= uint64_t{static_cast<unsigned char>(characters[i])} << shift;
  }
  return word;
}

// Start slot of a name. The same function places keys while compiling and finds them at run time,
// so changing it changes both sides together. The form must already be upper-cased, or the
// spelling would affect the slot.
constexpr std::size_t NameSlot(const NameForm& form) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  // Starting from the length separates names of different lengths early; the multiplication wraps
  // modulo 2^64 as unsigned arithmetic does.
  uint64_t hash = (form.length + 1) * kMultiplier;
  // Covers just the words that hold characters: 2 for a name of 11, as (11 + 7) / 8 is 2.
  for (std::size_t i = 0; i < (form.length + 7) / 8; ++i)
    hash = (hash ^ form.words[i]) * kMultiplier;
  // Takes bits from the upper half, where a multiplication mixes best. The mask replaces a
  // remainder and works because kNameSlots is a power of two.
  return static_cast<std::size_t>(hash >> 32) & (kNameSlots - 1);
}

// Brings every current and old name into the form the lookup builds from its argument, so a
// comparison is a length check and a few word compares.
constexpr std::array<NameForm, kNameKeys> ComputeNameForms() {
  std::array<NameForm, kNameKeys> forms{};
  for (int key = 0; key < kNameKeys; ++key) {
    NameForm& form = forms[static_cast<std::size_t>(key)];
    const char* name = KeyName(key);
    while (name[form.length] != '\0') ++form.length;
    for (std::size_t i = 0; i * 8 < form.length; ++i) {
      // Eight for a full word, the remainder for the last one: a name of 29 characters gives 8, 8,
      // 8 and 5.
      const std::size_t n = form.length - i * 8 < 8 ? form.length - i * 8 : 8;
      form.words[i] = UpperCaseWord(WordOfCharacters(name + i * 8, n));
    }
  }
  return forms;
}
constexpr auto kNameForms = ComputeNameForms();

// Builds the hash; a name given twice (ignoring case) does not compile.
constexpr std::array<int16_t, kNameSlots> ComputeNameSlots() {
  // Zero marks an empty slot, which is why keys are stored plus one; key 0 would otherwise look
  // like no entry.
  std::array<int16_t, kNameSlots> slots{};
  for (int key = 0; key < kNameKeys; ++key) {
    std::size_t slot = NameSlot(kNameForms[static_cast<std::size_t>(key)]);
    // Linear probing: a taken slot sends the key on to the next one, and FindHostOption walks the
    // same path.
    while (slots[slot] != 0) {
      // Equal names have equal forms and start at the same slot, so the second one must meet the
      // first on its way. Checking the slots passed is therefore enough to find a duplicate.
      if (SameNameIgnoringCase(KeyName(slots[slot] - 1), KeyName(key))) {
        throw "option name given twice";
      }
      // Wraps from slot 1023 back to 0.
      slot = (slot + 1) & (kNameSlots - 1);
    }
    // The largest stored value is 307, well within 16 bits.
    slots[slot] = static_cast<int16_t>(key + 1);
  }
  return slots;
}
constexpr auto kNameSlotTable = ComputeNameSlots();

// The rules the loaders rely on, checked on the table while compiling.
constexpr bool TableIsSound() {
  for (const HostOption& option : kHostOptionTable) {
    // A count of at least 1 also lets the code that fills missing elements rely on a last value.
    if (option.count < 1 || option.minimum > option.maximum) return false;
    // kOptionNone is the limit for real types; a row with it would have no parser and no
    // meaningful width.
    if (option.type >= kOptionNone) return false;
    if (option.defaultText == nullptr) return false;
    if (option.defaultText[0] == '$') {
      // One level of references at most: resolving defaults never recurses further.
      int referenced = LinearFind(option.defaultText + 1);
      // The referenced option must exist and have a plain default. WebMineDecayRate may refer to
      // MineDecayRate because that one's default is "5"; a chain of two references fails here.
      if (referenced < 0 || kHostOptionTable[referenced].defaultText[0] == '$') return false;
    }
  }
  return true;
}
static_assert(TableIsSound());

// Saturates where a plain narrowing would wrap: 4294967297 becomes 2147483647 instead of 1.
constexpr int32_t Clamp32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Element separators of value lists.
constexpr bool IsListSeparator(char c) {
  // Commas and blanks are equal, so "1 2", "1,2" and "1, 2" are the same list. A newline is not a
  // separator; it would become part of an element.
  return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\x1a';
}

// Leading characters a value text may start with.
constexpr bool IsLeadingSkip(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\x1a'; }

// Letters and digits only; the first other character ends the name after a "$" in a reference.
constexpr bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Calls element(first, length) for every element of a value list cut at its
// first "#", in order, while it returns true; false when it stopped early.
template <class Element>
constexpr bool ForEachListElement(const char* text, Element&& element) {
  // The end is found first, so a "#" ends the list even directly after a value: "5#6" yields just
  // "5".
  const char* end = text;
  while (*end != '\0' && *end != '#') ++end;
  const char* p = text;
  // A run of separators is skipped as a whole, so "1,,2" has two elements and an empty element is
  // never passed on.
  for (;;) {
    while (p < end && IsListSeparator(*p)) ++p;
    if (p == end) return true;
    const char* q = p;
    while (q < end && !IsListSeparator(*q)) ++q;
    if (!element(p, static_cast<std::size_t>(q - p))) return false;
    p = q;
  }
}

// The two refusals are kept apart because ParseNumberElement reports a number out of range as
// fatal and malformed text as an ordinary error.
enum class ElementVerdict { kTaken, kInvalid, kOutOfRange };

// The value of one list element of an option, as its type's parser takes
// it; a number outside the range is kOutOfRange with the number in value.
constexpr ElementVerdict ElementValueOf(const HostOption& row, const char* element,
                                        std::size_t length, int32_t& value) {
  // Stays -1 unless a keyword matches, so the types that fall out of the switch are refused below.
  int position = -1;
  switch (row.type) {
    case kOptionU16:
    case kOptionS16:
    case kOptionU32: {
      std::size_t i = 0;
      bool negative = false;
      // Accepts one optional sign; a second one is no digit and makes the element invalid.
      if (i < length && (element[i] == '+' || element[i] == '-')) negative = element[i++] == '-';
      // Demands a digit after the sign, so "-" or "+" alone is not read as zero.
      bool digits = i < length && element[i] >= '0' && element[i] <= '9';
      // Accumulates until the magnitude passes the 32-bit range, then stays there.
      int64_t magnitude = 0;
      for (; i < length && element[i] >= '0' && element[i] <= '9'; ++i) {
        // Once the magnitude passes 2147483648 further digits are read but not added. It is then
        // at most 21474836489, which 64 bits hold easily, so a long string of digits cannot
        // overflow.
        if (magnitude <= 2147483648LL) magnitude = magnitude * 10 + (element[i] - '0');
      }
      // Reading must end exactly at the element's end; "12x" and "1.5" are invalid rather than 12
      // and 1.
      if (!digits || i != length) return ElementVerdict::kInvalid;
      value = Clamp32(negative ? -magnitude : magnitude);
      // Both limits are inclusive. The value is stored even when it is refused, because the
      // message of ParseNumberElement prints it.
      return value < row.minimum || value > row.maximum ? ElementVerdict::kOutOfRange
                                                        : ElementVerdict::kTaken;
    }
    case kOptionBoolean:
      // Matches against the keyword list and yields the word's position, negative for no match.
      position = MatchKeywordOf(element, length, kBooleanKeywords);
      if (position >= 0) {
        value = position & 1;  // False 0, True 1, No 0, Yes 1
        return ElementVerdict::kTaken;
      }
      if (MatchKeywordOf(element, length, kBooleanAlsoTrue) < 0) return ElementVerdict::kInvalid;
      value = 1;
      return ElementVerdict::kTaken;
    case kOptionTristate:
      position = MatchKeywordOf(element, length, kTristateKeywords);
      // "External" has the value 3, so an option with maximum 2 such as AllowShipNames refuses it
      // while CPEnableAllies with maximum 3 takes it. The refusal counts as invalid, not as out of
      // range.
      if (position < 0 || kTristateValues[position] > row.maximum) return ElementVerdict::kInvalid;
      value = kTristateValues[position];
      return ElementVerdict::kTaken;
    case kOptionLanguage:
      // The position goes straight to the end of the function as the value. The row's limits are
      // not consulted, which is why the Language row can carry 0 and 0.
      position = MatchKeywordOf(element, length, kLanguageKeywords);
      break;
    case kOptionScoring:
      position = MatchKeywordOf(element, length, kScoringKeywords);
      break;
    case kOptionBuildQueue:
      position = MatchKeywordOf(element, length, kBuildQueueKeywords);
      break;
    // Strings are not lists and have no element value; position is still -1, so an attempt ends as
    // invalid.
    case kOptionString:
    case kOptionNone:
      break;
  }
  if (position < 0) return ElementVerdict::kInvalid;
  value = position;
  return ElementVerdict::kTaken;
}

// Like LinearFind, but for a name that is followed by other text, as a reference may be. Returns
// -1 when no current option has that name; old names are not searched.
constexpr int LinearFindOf(const char* name, std::size_t length) {
  for (int i = 0; i < kHostOptionCount; ++i) {
    const char* candidate = kHostOptionTable[i].name;
    std::size_t k = 0;
    while (k < length && candidate[k] != '\0' && UpperCase(candidate[k]) == UpperCase(name[k])) {
      ++k;
    }
    // Both must end together, otherwise "Mine" would match the first option whose name begins with
    // it.
    if (k == length && candidate[k] == '\0') return i;
  }
  return -1;
}

// Stores element k of an option in a block laid out by kOffsets: 16-bit
// elements keep the low 16 bits, in the machine's byte order.
template <std::size_t N>
constexpr void PutDefaultElement(std::array<unsigned char, N>& block, int option, int k,
                                 int32_t value) {
  // Start of the field plus k elements; for the third element of a 16-bit option that is offset +
  // 4.
  std::size_t at = kOffsets[static_cast<std::size_t>(option)] +
                   static_cast<std::size_t>(k) * Width(kHostOptionTable[option].type);
  if (Width(kHostOptionTable[option].type) == 2) {
    // A negative value keeps its two's complement pattern, -5 becoming 0xFFFB. bit_cast is used
    // because memcpy cannot run in constant evaluation.
    auto bytes = std::bit_cast<std::array<unsigned char, 2>>(static_cast<uint16_t>(value));
    for (std::size_t b = 0; b < 2; ++b) block[at + b] = bytes[b];
  } else {
    auto bytes = std::bit_cast<std::array<unsigned char, 4>>(static_cast<uint32_t>(value));
    for (std::size_t b = 0; b < 4; ++b) block[at + b] = bytes[b];
  }
}

// Every option's default, parsed while compiling as the value parser would
// parse it, and laid out as in the configuration block; a reference takes
// the referenced option's default. A default the parser would refuse or
// warn about does not compile.
constexpr std::array<unsigned char, kOffsets[kHostOptionCount]> BuildDefaultBlock() {
  std::array<unsigned char, kOffsets[kHostOptionCount]> block{};
  // Plain defaults first, references second. A reference may point further down the table, as
  // WebMineDecayRate does to MineDecayRate, and in a single pass it would copy zeros.
  for (int pass = 0; pass < 2; ++pass) {
    for (int option = 0; option < kHostOptionCount; ++option) {
      const HostOption& row = kHostOptionTable[option];
      const char* text = row.defaultText;
      while (IsLeadingSkip(*text)) ++text;
      bool reference = *text == '$';
      // Each option is handled in exactly one of the passes: plain ones in pass 0, references in
      // pass 1.
      if (reference != (pass == 1)) continue;
      std::size_t field = kOffsets[static_cast<std::size_t>(option)];
      if (reference) {
        const char* end = text + 1;
        while (IsNameCharacter(*end)) ++end;
        int source = LinearFindOf(text + 1, static_cast<std::size_t>(end - text - 1));
        while (IsLeadingSkip(*end)) ++end;
        // After the name just blanks, the end or a "#" may follow, so a reference cannot be
        // combined with further values.
        if (source < 0 || (*end != '\0' && *end != '#')) throw "default refers to no option";
        const HostOption& from = kHostOptionTable[source];
        // The bytes are copied unchecked, so the source must have the same type, at least as many
        // elements and a range that lies within this option's. Strings are excluded.
        if (from.type != row.type || from.count < row.count || from.minimum < row.minimum ||
            from.maximum > row.maximum || row.type == kOptionString) {
          throw "default refers to an option that does not fit";
        }
        // Sized by the referring option: MaximumWebMinefieldRadius has one element and takes the
        // first of the 11 of MaximumMinefieldRadius.
        std::size_t bytes = static_cast<std::size_t>(row.count) * Width(row.type);
        for (std::size_t b = 0; b < bytes; ++b) {
          block[field + b] = block[kOffsets[static_cast<std::size_t>(source)] + b];
        }
        continue;
      }
      // A string is taken whole, commas and "#" included, so the default of ExperienceLevelNames
      // stays one text with its five names.
      if (row.type == kOptionString) {
        std::size_t length = 0;
        while (text[length] != '\0') ++length;
        // One byte is left for the terminator, which the zeroed block already provides.
        if (length > static_cast<std::size_t>(row.count) - 1) throw "default string too long";
        for (std::size_t b = 0; b < length; ++b)
          block[field + b] = static_cast<unsigned char>(text[b]);
        continue;
      }
      // Sized for the option with the most elements; values are collected as 32 bits and narrowed
      // when they are stored.
      int32_t values[kMaxOptionElements] = {};
      int taken = 0;
      ForEachListElement(text, [&](const char* element, std::size_t length) {
        // Checked before parsing, so values[taken] always lies within the option's count.
        if (taken == row.count) throw "too many values in a default";
        if (ElementValueOf(row, element, length, values[taken]) != ElementVerdict::kTaken) {
          throw "default value refused";
        }
        ++taken;
        return true;
      });
      // A short list is accepted just where fillFromLast is set, and an empty one not at all, as
      // there would be no value to repeat.
      if (taken == 0 || (taken < row.count && !row.fillFromLast))
        throw "too few values in a default";
      // EModCrewKillScaling gives four values for ten elements, so elements 4 to 9 all become -20.
      for (int k = taken; k < row.count; ++k) values[k] = values[taken - 1];
      for (int k = 0; k < row.count; ++k) PutDefaultElement(block, option, k, values[k]);
    }
  }
  return block;
}
// Computed entirely while compiling; at run time applying defaults is copying bytes from here,
// with no text parsed.
constexpr auto kDefaultBlock = BuildDefaultBlock();

// Each option's field size in bytes, and for an option whose default refers
// to another the referenced option (else -1), for applying defaults in bulk.
constexpr std::array<std::size_t, kHostOptionCount> ComputeFieldSizes() {
  std::array<std::size_t, kHostOptionCount> sizes{};
  for (int i = 0; i < kHostOptionCount; ++i) {
    sizes[static_cast<std::size_t>(i)] =
        static_cast<std::size_t>(kHostOptionTable[i].count) * Width(kHostOptionTable[i].type);
  }
  return sizes;
}
constexpr auto kFieldSizes = ComputeFieldSizes();

// Needs no check for an unknown name: BuildDefaultBlock has already refused to compile such a
// default, so here -1 means a plain default.
constexpr std::array<int, kHostOptionCount> ComputeReferenceSources() {
  std::array<int, kHostOptionCount> sources{};
  for (int i = 0; i < kHostOptionCount; ++i) {
    const char* text = kHostOptionTable[i].defaultText;
    while (IsLeadingSkip(*text)) ++text;
    if (*text != '$') {
      sources[static_cast<std::size_t>(i)] = -1;
      continue;
    }
    const char* end = text + 1;
    while (IsNameCharacter(*end)) ++end;
    sources[static_cast<std::size_t>(i)] =
        LinearFindOf(text + 1, static_cast<std::size_t>(end - text - 1));
  }
  return sources;
}
constexpr auto kReferenceSources = ComputeReferenceSources();

// The options whose default is no reference, in runs of neighbours whose
// fields follow each other in the block without a gap: a run none of whose
// options is assigned takes its defaults in one copy.
struct DefaultRun {
  // Table position of the run's first option; together with end it forms a half-open range that is
  // never empty.
  int first;
  int end;  // one past the last option of the run
};

// Walks the table once and calls emit with a running number for each run. It is used twice, first
// to count the runs and then to fill an array of exactly that size, so both passes see the same
// runs.
template <class Emit>
constexpr int PlanDefaultRuns(Emit&& emit) {
  int runs = 0;
  int first = -1;
  // Goes one step past the last option: that step is never plain, so it closes a run still open at
  // the table's end.
  for (int option = 0; option <= kHostOptionCount; ++option) {
    const auto i = static_cast<std::size_t>(option);
    const bool plain = option < kHostOptionCount && kReferenceSources[i] < 0;
    // Joins when this field starts where the one before it ends. An open run means an earlier
    // option exists, so i - 1 is valid. The gap before BuildQueue makes this false and splits the
    // run there.
    const bool joins = plain && first >= 0 && kOffsets[i] == kOffsets[i - 1] + kFieldSizes[i - 1];
    if (first >= 0 && !joins) {
      // The first run is {0, 31}: 31 single 16-bit options, 62 bytes, ended by the reference of
      // WebMineDecayRate.
      emit(runs++, DefaultRun{first, option});
      first = -1;
    }
    // Also catches a plain option that has just ended the previous run because of a gap; it begins
    // the next one.
    if (plain && first < 0) first = option;
  }
  return runs;
}

// The callback does nothing here, since only the number of runs is wanted as an array size.
constexpr int kDefaultRunCount = PlanDefaultRuns([](int, DefaultRun) {});
constexpr std::array<DefaultRun, kDefaultRunCount> kDefaultRuns = [] {
  std::array<DefaultRun, kDefaultRunCount> runs{};
  PlanDefaultRuns([&](int n, DefaultRun run) { runs[static_cast<std::size_t>(n)] = run; });
  return runs;
}();

// The options whose default is a reference, in table order.
constexpr int kReferenceCount = [] {
  int count = 0;
  for (int source : kReferenceSources) count += source >= 0 ? 1 : 0;
  return count;
}();
// Their order does not affect the result, because no referenced option is itself a reference.
constexpr std::array<int, kReferenceCount> kReferenceOptions = [] {
  std::array<int, kReferenceCount> options{};
  int n = 0;
  for (int option = 0; option < kHostOptionCount; ++option) {
    if (kReferenceSources[static_cast<std::size_t>(option)] >= 0) options[n++] = option;
  }
  return options;
}();

// The first flag set from first on, end when none is before it; eight flags
// are looked at in one step where none of them is set.
std::size_t NextSet(const bool* flags, std::size_t first, std::size_t end) {
  while (first + 8 <= end) {
    uint64_t eight;
    // memcpy allows a start at any address and avoids reading bools through a pointer of another
    // type.
    std::memcpy(&eight, flags + first, sizeof eight);
    // Some flag among these eight is set; the loop below finds which one, so byte order plays no
    // part.
    if (eight != 0) break;
    first += 8;
  }
  while (first < end && !flags[first]) ++first;
  return first;
}

}  // namespace

// The position must be in range, which Require checks. The reference points into the constant
// table and stays valid for the whole run.
const HostOption& HostOptionAt(int option) {
  Require(option >= 0 && option < kHostOptionCount);
  return kHostOptionTable[option];
}

// Unlike HostOptionElementWidth this accepts kOptionNone, which has the name "None" but no width.
const char* HostOptionTypeName(int type) {
  Require(type >= 0 && type <= kOptionNone);
  return kTypeNames[type];
}

// The check is needed because Width answers 4 for any type it does not single out, kOptionNone
// included.
int HostOptionElementWidth(HostOptionType type) {
  Require(type < kOptionNone);
  return Width(type);
}

// Byte offset of the option's first element within a block of HostConfigBlockSize bytes; the same
// layout as the default block.
std::size_t HostOptionOffset(int option) {
  Require(option >= 0 && option < kHostOptionCount);
  return kOffsets[static_cast<std::size_t>(option)];
}

// A multiple of four, with the padding after the last string included.
std::size_t HostConfigBlockSize() { return kOffsets[kHostOptionCount]; }

const char* OldOptionName(int i) {
  Require(i >= 0 && i < kOldOptionNameCount);
  return kOldOptionNames[i].name;
}

// The table position is already resolved, so a caller needs no second lookup by name.
int OldOptionTarget(int i) {
  Require(i >= 0 && i < kOldOptionNameCount);
  return kOldTargets[static_cast<std::size_t>(i)];
}

// Returns the table position for a current or old name in any case, -1 for null, empty or unknown
// names. It builds the same NameForm as the table and follows the probe path ComputeNameSlots
// used. Nothing is trimmed, so a name with a blank in it is unknown.
int FindHostOption(const char* name) {
  if (name == nullptr) return -1;
  // The name in the form of the table's; one longer than every option's
  // (or empty) is none.
  const std::size_t length = std::strlen(name);
  // This bound has to come before form.words is written, because that array has room for the
  // longest name and no more.
  if (length == 0 || length > kLongestName) return -1;
  NameForm form{};
  form.length = length;
  const std::size_t words = (length + 7) / 8;
  // Stops before the last word, so each load of eight bytes lies wholly inside the name.
  for (std::size_t i = 0; i + 1 < words; ++i) {
    uint64_t word;
    std::memcpy(&word, name + 8 * i, sizeof word);
    form.words[i] = UpperCaseWord(word);
  }
  // The last word: the final eight characters moved down past the ones
  // before them, or the characters one by one in a name shorter than that.
  const std::size_t rest = length - 8 * (words - 1);
  uint64_t tail;
  if (length >= 8) {
    // Loading the final eight characters avoids reading past the terminator. For 11 characters
    // these are positions 3 to 10, of which 3 to 7 are already in the first word.
    std::memcpy(&tail, name + length - 8, sizeof tail);
    // Bits to discard: with 3 characters left, 8 * (8 - 3) = 40. With a full last word it is 0 and
    // the load is used as it is.
    const unsigned covered = 8 * static_cast<unsigned>(8 - rest);
    // The repeated characters are the first ones loaded, at the low end on a little-endian machine
    // and at the high end otherwise. Shifting them out brings in zeros behind the name, as the
    // form requires.
    tail = std::endian::native == std::endian::little ? tail >> covered : tail << covered;
  } else {
    tail = WordOfCharacters(name, length);
  }
  form.words[words - 1] = UpperCaseWord(tail);
  // An empty slot ends the search: the name would have been placed there or earlier if it were in
  // the table.
  for (std::size_t slot = NameSlot(form); kNameSlotTable[slot] != 0;
       slot = (slot + 1) & (kNameSlots - 1)) {
    const int key = kNameSlotTable[slot] - 1;
    const NameForm& known = kNameForms[static_cast<std::size_t>(key)];
    // Skips to the next slot; besides being cheap, this makes sure the first words of both forms
    // describe names of equal extent.
    if (known.length != length) continue;
    bool same = true;
    for (std::size_t i = 0; i < words; ++i) same = same && known.words[i] == form.words[i];
    if (same) {
      // Keys from 301 on are old names and are turned into their current option, so a caller
      // cannot tell which spelling was used.
      return key < kHostOptionCount ? key
                                    : kOldTargets[static_cast<std::size_t>(key - kHostOptionCount)];
    }
  }
  return -1;
}

// The block has HostConfigBlockSize() bytes in the layout of HostOptionOffset. It is constant and
// lives as long as the program, so a caller copies from it and never frees it.
const unsigned char* HostOptionDefaultBlock() { return kDefaultBlock.data(); }

// Fills the options a load left out and marks them assigned; configured fields are not touched.
// The block needs HostConfigBlockSize() bytes and the array one flag per option. A second call
// finds all flags set and changes nothing.
void ApplyDefaultsWhereUnassigned(unsigned char* block, bool* assigned) {
  Require(block != nullptr && assigned != nullptr);
  // The plain defaults first, each piece of unassigned neighbours in one copy;
  // the references then copy their option's value, final by now, since a
  // referenced option's own default is never a reference.
  for (const DefaultRun& run : kDefaultRuns) {
    const auto end = static_cast<std::size_t>(run.end);
    for (auto i = static_cast<std::size_t>(run.first); i < end;) {
      // Options i to next - 1 are unassigned, their fields one piece.
      const std::size_t next = NextSet(assigned, i, end);
      if (next > i) {
        // One copy from the start of field i to the end of field next - 1. It relies on the run
        // having no gaps and on both blocks sharing the layout.
        std::memcpy(block + kOffsets[i], kDefaultBlock.data() + kOffsets[i],
                    kOffsets[next - 1] + kFieldSizes[next - 1] - kOffsets[i]);
        std::fill(assigned + i, assigned + next, true);
      }
      // The option at next is either assigned or past the run, so it can be skipped without
      // another look.
      i = next + 1;
    }
  }
  // A reference follows the value in force, not the referenced default: with MineDecayRate
  // configured as 7 and WebMineDecayRate left out, the latter becomes 7 as well.
  for (int option : kReferenceOptions) {
    const auto i = static_cast<std::size_t>(option);
    if (assigned[i]) continue;
    // Copies from the live block, sized by the referring field, so a single-element option takes
    // the first element of a longer source.
    std::memmove(block + kOffsets[i],
                 block + kOffsets[static_cast<std::size_t>(kReferenceSources[i])], kFieldSizes[i]);
    assigned[i] = true;
  }
}

// The number goes through a local, so value is written on success alone. Limits come from the
// option's row, which lets one parser serve the three numeric types.
int ParseNumberElement(int option, const char* element, int32_t& value) {
  const HostOption& row = HostOptionAt(option);
  int32_t number = 0;
  switch (ElementValueOf(row, element, std::strlen(element), number)) {
    case ElementVerdict::kTaken:
      value = number;
      return 1;
    case ElementVerdict::kOutOfRange:
      // The number printed has been clamped to 32 bits, so a larger input appears as 2147483647 in
      // the message.
      ReportFatal("%s: value %ld outside allowed range [%d, %d] in assignment to '%s'",
                  HostConfigLabel(), static_cast<long>(number), static_cast<int>(row.minimum),
                  static_cast<int>(row.maximum), row.name);
    case ElementVerdict::kInvalid:
      break;
  }
  ReportError("%s: invalid value '%s' in assignment to '%s'", HostConfigLabel(), element, row.name);
  return 0;
}

namespace {

// The keyword types: the element's value, or its refusal with the message.
template <void (*Refuse)(const HostOption& row, const char* element)>
int ParseKeywordElement(int option, const char* element, int32_t& value) {
  const HostOption& row = HostOptionAt(option);
  if (ElementValueOf(row, element, std::strlen(element), value) == ElementVerdict::kTaken) {
    return 1;
  }
  Refuse(row, element);
  return 0;
}

// Names the option and not the text; the language, scoring and build queue refusals do the
// opposite.
void RefuseBoolean(const HostOption& row, const char*) {
  ReportError("%s: invalid boolean value for option '%s'", HostConfigLabel(), row.name);
}
void RefuseTristate(const HostOption& row, const char*) {
  ReportError("%s: invalid value for option '%s'", HostConfigLabel(), row.name);
}
void RefuseLanguage(const HostOption&, const char* element) {
  ReportError("%s: invalid language '%s'", HostConfigLabel(), element);
}
void RefuseScoring(const HostOption&, const char* element) {
  ReportError("%s: invalid scoring method '%s'", HostConfigLabel(), element);
}
void RefuseBuildQueue(const HostOption&, const char* element) {
  ReportError("%s: invalid build queue mode '%s'", HostConfigLabel(), element);
}

}  // namespace

// Gives 0 or 1; "Allies" and "External" are accepted too and give 1.
int ParseBooleanElement(int option, const char* element, int32_t& value) {
  return ParseKeywordElement<RefuseBoolean>(option, element, value);
}

// Gives 0 to 3, limited by the option's maximum, so the same word can be valid for one option and
// refused for another.
int ParseTristateElement(int option, const char* element, int32_t& value) {
  return ParseKeywordElement<RefuseTristate>(option, element, value);
}

// Gives the position in the language list, 0 to 9.
int ParseLanguageElement(int option, const char* element, int32_t& value) {
  return ParseKeywordElement<RefuseLanguage>(option, element, value);
}

int ParseScoringElement(int option, const char* element, int32_t& value) {
  return ParseKeywordElement<RefuseScoring>(option, element, value);
}

int ParseBuildQueueElement(int option, const char* element, int32_t& value) {
  return ParseKeywordElement<RefuseBuildQueue>(option, element, value);
}

// Strings have no element parser, so a caller has to treat them separately before ParseValueList,
// which does not accept a null parser. With no default label, a compiler can warn when a new type
// is left out of the switch.
ElementParser ElementParserFor(HostOptionType type) {
  switch (type) {
    case kOptionU16:
    case kOptionS16:
    case kOptionU32:
      return ParseNumberElement;
    case kOptionBoolean:
      return ParseBooleanElement;
    case kOptionLanguage:
      return ParseLanguageElement;
    case kOptionScoring:
      return ParseScoringElement;
    case kOptionBuildQueue:
      return ParseBuildQueueElement;
    case kOptionTristate:
      return ParseTristateElement;
    case kOptionString:
    case kOptionNone:
      break;
  }
  return nullptr;
}

// Parses a whole list into destination, which needs room for the option's count of 32-bit values
// whatever its field width. Returns 1 when all elements are set. After 0 some of them may already
// be overwritten, so the result must not be used.
int ParseValueList(int option, const char* text, ElementParser parser, int32_t* destination) {
  Require(text != nullptr && parser != nullptr && destination != nullptr);
  const HostOption& row = HostOptionAt(option);
  int taken = 0;
  // Each element goes to the parser terminated: a short one from a copy on
  // the stack, a longer one from a string.
  char shortCopy[64];
  std::string element;
  bool whole = ForEachListElement(text, [&](const char* first, std::size_t length) {
    // Tested before the parser runs, so an element too many is reported without writing behind
    // destination.
    if (taken == row.count) {
      ReportError("%s: too many values in assignment to '%s'", HostConfigLabel(), row.name);
      return false;
    }
    const char* terminated = shortCopy;
    // Up to 63 characters fit beside the terminator; a longer element uses the string, so its full
    // text can still appear in a message.
    if (length < sizeof shortCopy) {
      std::memcpy(shortCopy, first, length);
      shortCopy[length] = '\0';
    } else {
      element.assign(first, length);
      terminated = element.c_str();
    }
    // The parser has reported its refusal itself; returning false ends the walk, so one bad
    // element gives one message.
    if (!parser(option, terminated, destination[taken])) return false;
    ++taken;
    return true;
  });
  // The reason was printed inside the callback, so nothing is added here.
  if (!whole) return 0;
  if (taken < row.count) {
    // An empty list fails even where filling is allowed, since destination[taken - 1] would lie
    // before the array. "5" for an option of 11 with fillFromLast set gives eleven fives.
    if (!row.fillFromLast || taken == 0) {
      ReportError("%s: too few values in assignment to '%s'", HostConfigLabel(), row.name);
      return 0;
    }
    // The last element parses to the same value again at every missing position.
    for (int k = taken; k < row.count; ++k) destination[k] = destination[taken - 1];
  }
  return 1;
}

}  // namespace quillmore
