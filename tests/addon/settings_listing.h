// What loading the add-on settings prints when the file assigns none of
// them: the warning and every setting with its default, then a blank line.
#ifndef QUILLMORE_TESTS_ADDON_SETTINGS_LISTING_H_
#define QUILLMORE_TESTS_ADDON_SETTINGS_LISTING_H_

namespace quillmore::testing {

inline constexpr char kFullListing[] =
    "WARNING ! Those parameters are not in config file.\n"
    "Setting them to default.\n"
    "AdjustNativesTax = Yes\n"
    "CheckIfColonistCollectAll = Yes\n"
    "NativesHappyMinimalLevel = 30\n"
    "AdjustColonistTax = Yes\n"
    "ColonistHappyMinimalLevel = 30\n"
    "SendMessages = Yes\n"
    "\n";

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_ADDON_SETTINGS_LISTING_H_
