// Raising tax rates for the owners who ask for it (RaiseNativesTax,
// RaiseColonistTax): the rate to which a pass raises a planet's native or
// colonist rate, chosen from the passes' own forecasts at every rate above
// the current one. The passes (addon/taxes.h) call these after their
// lowering steps and set the rate; nothing here changes a planet.
//
// Natives, at the current native rate c, native happiness h and the owner's
// minimum m: none when the forecast at c plus h is below m. The candidates
// are the rates c+1 to 100 whose forecast plus h is at least m and, when the
// collection is checked, whose NativeTaxYield is at most the colonist clans.
// The rate is the lowest candidate that yields what the highest candidate
// yields, and only when that yield is above the yield at c: natives are
// never made unhappier for nothing.
//
// Colonists, at the current colonist rate c: none when the forecast at c plus
// the colonist happiness is below the minimum; otherwise the highest rate
// from c+1 to 100 whose forecast plus happiness is at least the minimum.
//
// A current rate of 100 or more (a rate the file gives) has no rate above it.
#ifndef QUILLMORE_ADDON_TAXRAISE_H_
#define QUILLMORE_ADDON_TAXRAISE_H_

#include <cstdint>

#include "addon/taxforecast.h"

namespace quillmore {

// The rate to raise planet p's native rate to, or -1 to leave it.
// REQUIRES: the runtime is started; p is 1 to 500 and planet p exists.
int NativeRaisedRate(int p, int32_t minimum, bool checkCollection);
// The rate to raise planet p's colonist rate to, or -1 to leave it.
// REQUIRES: as above.
int ColonistRaisedRate(int p, int32_t minimum);

// The same from a planet's forecast and its current rate, as the passes ask.
int NativeRaisedRate(const NativeForecast& natives, int current, int32_t minimum,
                     bool checkCollection);
int ColonistRaisedRate(const ColonistForecast& colonists, int current, int32_t minimum);

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_TAXRAISE_H_
