// The tax passes: next turn's happiness forecasts for natives and colonists,
// the per-planet adjustment records and the two passes that set tax rates.
//
// The natives pass sets the native rate at which the forecast native
// happiness lands on NativesHappyMinimalLevel and, when asked, lowers native
// rates whose proceeds the planet's colonists could not collect. The colonist
// pass does the same for colonist happiness and ColonistHappyMinimalLevel.
// For owners who ask for it (RaiseNativesTax, RaiseColonistTax) each pass
// then also raises a rate whose forecast stays at or above the minimum: the
// natives to the lowest rate that earns the most the minimum (and the
// collection, when checked) allows, the colonists to the highest rate that
// keeps the minimum. Both change the loaded planet table only (the save
// sequence writes it) and record every planet they set in its TaxAdjustment,
// which the reports read; a planet set by several steps is logged once, with
// its final rate. Every rate set lies between 0 and 100, whatever the planet
// file holds. Each planet is treated with its owner's settings (SettingsOf):
// its switches decide whether a pass touches the planet, its minimums are
// the aims.
#ifndef QUILLMORE_ADDON_TAXES_H_
#define QUILLMORE_ADDON_TAXES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmore {

inline constexpr int kTaxAdjustmentPlanets = 500;

// Cause codes summed in TaxAdjustment::reason by the steps that lower rates.
inline constexpr int32_t kReasonNativeHappiness = 3;
inline constexpr int32_t kReasonNativeCollection = 1;
inline constexpr int32_t kReasonColonistHappiness = 2;

// The steps that set a rate, one flag each in TaxAdjustment::causes.
inline constexpr int32_t kCauseNativesTooLowHappy = 1;    // the natives' happiness step
inline constexpr int32_t kCauseNativesCannotCollect = 2;  // the natives' collection step
inline constexpr int32_t kCauseNativesRaised = 4;         // the natives' raise
inline constexpr int32_t kCauseColonistTooLowHappy = 8;   // the colonists' happiness step
inline constexpr int32_t kCauseColonistRaised = 16;       // the colonists' raise

// One planet's adjustments, in 8 bytes (the records of all planets fit a
// page). A new rate of -1 means the pass did not set it; any other value (a
// rate set lies between 0 and 100) marks the planet adjusted, even when the
// rate is unchanged. The old rates are the planet's 16-bit rates.
struct TaxAdjustment {
  int8_t newColonistTax;
  int8_t newNativeTax;
  uint8_t reason;  // sum of the cause codes of the lowering steps that ran
  uint8_t causes;  // flags of every step that set a rate, raises included
  uint16_t oldColonistTax;
  uint16_t oldNativeTax;
};
static_assert(sizeof(TaxAdjustment) == 8);

// Sets every record to new rates -1, old rates 0, no reason and no causes,
// then each valid planet's old rates to its colonist and native rates. The
// records live until runtime shutdown. REQUIRES (here and below): the
// runtime is started.
void StartTaxAdjustments();
// The record of planet p. REQUIRES: p is 1 to 500.
const TaxAdjustment& TaxAdjustmentOf(int p);
// The records of planets 1 to 500 at index 1 to 500 (index 0 unused), for
// walking many of them: TaxAdjustments()[p] is TaxAdjustmentOf(p).
const TaxAdjustment* TaxAdjustments();

// What each pass did to one planet, read from its flags. A raise follows the
// lowering steps of its pass, so when it ran it set the final rate; a rate
// lowered and then raised stays below the rate the planet had.
struct TaxCauses {
  bool nativesTooLowHappy;    // the natives pass's happiness step ran
  bool nativesCannotCollect;  // its collection step ran (after the happiness step)
  bool nativesRaised;         // it raised the native rate last
  bool colonistTooLowHappy;   // the colonist pass's happiness step ran
  bool colonistRaised;        // it raised the colonist rate last
};
inline TaxCauses TaxCausesOf(const TaxAdjustment& record) {
  auto has = [&record](int32_t flag) { return (record.causes & flag) != 0; };
  TaxCauses causes;
  causes.nativesTooLowHappy = has(kCauseNativesTooLowHappy);
  causes.nativesCannotCollect = has(kCauseNativesCannotCollect);
  causes.nativesRaised = has(kCauseNativesRaised);
  causes.colonistTooLowHappy = has(kCauseColonistTooLowHappy);
  causes.colonistRaised = has(kCauseColonistRaised);
  return causes;
}

// Forecast change of native (colonist) happiness at the current native
// (colonist) rate, or at the rate given. REQUIRES: p is 1 to 500 and planet
// p exists.
int NativeHappinessChange(int p);
int ColonistHappinessChange(int p);
int NativeHappinessChangeAt(int p, int rate);
int ColonistHappinessChangeAt(int p, int rate);
// Money the natives would pay at the rate, which the colonists can collect
// when it is at most their clans. REQUIRES: as for the forecasts.
double NativeTaxYield(int p, int rate);

// The natives pass over the planets whose owner has AdjustNativesTax on:
// "Checking Natives taxes.", "Checking if colonist can gather all taxes."
// when one of those owners also has CheckIfColonistCollectAll on, and one
// line per planet set. On a planet with natives and an owner: the happiness
// step, the collection step when asked, then the raise when the owner has
// RaiseNativesTax on.
void AdjustNativeTaxes();
// The colonist pass over the planets whose owner has AdjustColonistTax on:
// "Checking Colonist taxes." and one line per planet set. On an owned
// planet: the happiness step, then, on a planet with colonists, the raise
// when the owner has RaiseColonistTax on.
void AdjustColonistTaxes();

// The line a pass logs for a planet it set, composed into line as printf's
// "Planet ID %3d natives new tax : %d %%" writes it (people "natives"; the
// colonist pass's line has "colonist"); returns its length, at most
// kNewTaxLineSize. REQUIRES: people is at most 8 characters.
inline constexpr std::size_t kNewTaxLineSize = 64;
std::size_t ComposeNewTaxLine(char* line, int planet, std::string_view people, int32_t rate);

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_TAXES_H_
