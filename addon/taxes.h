// The tax passes: next turn's happiness forecasts for natives and colonists,
// the per-planet adjustment records and the two passes that lower tax rates.
//
// The natives pass sets the native rate at which the forecast native
// happiness lands on NativesHappyMinimalLevel and, when asked, lowers native
// rates whose proceeds the planet's colonists could not collect. The colonist
// pass does the same for colonist happiness and ColonistHappyMinimalLevel.
// Both change the loaded planet table only (the save sequence writes it) and
// record every planet they set in its TaxAdjustment, which the reports read.
// Every rate set lies between 0 and 100, whatever the planet file holds.
// Each planet is treated with its owner's settings (SettingsOf): its switches
// decide whether a pass touches the planet, its minimums are the aims.
#ifndef QUILLMORE_ADDON_TAXES_H_
#define QUILLMORE_ADDON_TAXES_H_

#include <cstdint>

namespace quillmore {

inline constexpr int kTaxAdjustmentPlanets = 500;

// Cause codes summed in TaxAdjustment::reason.
inline constexpr int32_t kReasonNativeHappiness = 3;
inline constexpr int32_t kReasonNativeCollection = 1;
inline constexpr int32_t kReasonColonistHappiness = 2;

// One planet's adjustments. A new rate of -1 means the pass did not set it;
// any other value marks the planet adjusted, even when the rate is unchanged.
struct TaxAdjustment {
  int32_t newColonistTax;
  int32_t oldColonistTax;
  int32_t newNativeTax;
  int32_t oldNativeTax;
  int32_t reason;  // sum of the cause codes above
};

// Sets every record to (-1, 0, -1, 0, 0), then each valid planet's record to
// (-1, colonist rate, -1, native rate, 0). The records live until runtime
// shutdown. REQUIRES (here and below): the runtime is started.
void StartTaxAdjustments();
// The record of planet p. REQUIRES: p is 1 to 500.
const TaxAdjustment& TaxAdjustmentOf(int p);

// What each pass did to one planet. The sum of the cause codes is read back
// here only: the colonist pass added its 2 whenever it set the colonist
// rate; what is left is the natives pass's 3 (happiness), 1 (collection) or
// 4 (the collection step after the happiness step).
struct TaxCauses {
  bool nativesTooLowHappy;    // the natives pass's happiness step ran
  bool nativesCannotCollect;  // its collection step set the final native rate
  bool colonistTooLowHappy;   // the colonist pass set the colonist rate
};
TaxCauses TaxCausesOf(const TaxAdjustment& record);

// Forecast change of native (colonist) happiness at the current native
// (colonist) rate. REQUIRES: p is 1 to 500 and planet p exists.
int NativeHappinessChange(int p);
int ColonistHappinessChange(int p);
// Money the natives would pay at the rate, which the colonists can collect
// when it is at most their clans. REQUIRES: as for the forecasts.
double NativeTaxYield(int p, int rate);

// The natives pass over the planets whose owner has AdjustNativesTax on:
// "Checking Natives taxes.", "Checking if colonist can gather all taxes."
// when one of those owners also has CheckIfColonistCollectAll on, and one
// line per planet set.
void AdjustNativeTaxes();
// The colonist pass over the planets whose owner has AdjustColonistTax on:
// "Checking Colonist taxes." and one line per planet set.
void AdjustColonistTaxes();

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_TAXES_H_
