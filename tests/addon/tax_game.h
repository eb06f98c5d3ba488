// A small game for the tax pass and report tests: a planets file, planet
// coordinates, a game state file and optionally a host configuration,
// written into a temporary game directory and loaded through the modules'
// own readers between RuntimeStart and RuntimeStop.
#ifndef QUILLMORE_TESTS_ADDON_TAX_GAME_H_
#define QUILLMORE_TESTS_ADDON_TAX_GAME_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "addon/settings.h"
#include "addon/taxes.h"
#include "config/hostconfig.h"
#include "gamedata/gamestate.h"
#include "gamedata/planetmap.h"
#include "gamedata/planets.h"
#include "runtime/cleanup.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "tests/support/testing.h"

namespace quillmore::testing {

// The fields of one planet record that the tax passes read.
struct PlanetSetup {
  int number = 1;
  int owner = 1;
  uint32_t colonistClans = 0;
  uint16_t colonistTax = 0;
  int16_t colonistHappiness = 100;
  uint16_t nativeTax = 0;
  int16_t nativeHappiness = 100;
  uint32_t government = 0;
  uint32_t nativeClans = 0;
  uint32_t nativeRace = 0;
  int temperature = 50;  // stored as the code 100 - temperature
  uint16_t mines = 0;
  uint16_t factories = 0;
  int16_t x = 2000;  // position in "xyplan.dat"
  int16_t y = 2000;
};

// The settings the passes read; the switches that decide whether a pass
// runs at all are the caller's business.
struct TaxSettings {
  int32_t nativesMinimum = 30;
  int32_t colonistMinimum = 30;
  bool collectAll = false;
  bool raiseNatives = false;
  bool raiseColonists = false;
};

inline Bytes PlanetsFileOf(const std::vector<PlanetSetup>& planets) {
  Bytes bytes(2 + 500 * 85, 0);
  for (const PlanetSetup& planet : planets) {
    std::size_t at = 2 + static_cast<std::size_t>(planet.number - 1) * 85;
    PutLE16(bytes, at + 0, static_cast<uint16_t>(planet.owner));
    PutLE16(bytes, at + 2, static_cast<uint16_t>(planet.number));
    PutLE16(bytes, at + 7, planet.mines);
    PutLE16(bytes, at + 9, planet.factories);
    PutLE32(bytes, at + 29, planet.colonistClans);
    PutLE16(bytes, at + 65, planet.colonistTax);
    PutLE16(bytes, at + 67, planet.nativeTax);
    PutLE16(bytes, at + 69, static_cast<uint16_t>(planet.colonistHappiness));
    PutLE16(bytes, at + 71, static_cast<uint16_t>(planet.nativeHappiness));
    PutLE16(bytes, at + 73, static_cast<uint16_t>(planet.government));
    PutLE32(bytes, at + 75, planet.nativeClans);
    PutLE16(bytes, at + 79, static_cast<uint16_t>(planet.nativeRace));
    PutLE16(bytes, at + 81, static_cast<uint16_t>(100 - planet.temperature));
  }
  return bytes;
}

// The planets at their positions, every other planet at (2000, 2000).
inline Bytes CoordinatesFileOf(const std::vector<PlanetSetup>& planets) {
  Bytes bytes;
  for (int p = 1; p <= 500; ++p) {
    AppendLE16(bytes, 2000);
    AppendLE16(bytes, 2000);
    AppendLE16(bytes, 0);
  }
  for (const PlanetSetup& planet : planets) {
    std::size_t at = static_cast<std::size_t>(planet.number - 1) * 6;
    PutLE16(bytes, at, static_cast<uint16_t>(planet.x));
    PutLE16(bytes, at + 2, static_cast<uint16_t>(planet.y));
  }
  return bytes;
}

inline Bytes GameStateFileOf(const std::vector<int>& activePlayers) {
  Bytes bytes(288, 0);
  for (int player : activePlayers) PutLE16(bytes, 46 + 2 * (player - 1), 1);
  return bytes;
}

// Writes the files, starts the runtime and loads them; stops the runtime
// when it goes.
class TaxGame {
 public:
  TaxGame(const std::vector<PlanetSetup>& planets, const std::vector<int>& activePlayers = {1},
          const std::string& hostConfig = "") {
    WriteFile(dir_.File("pdata.hst"), PlanetsFileOf(planets));
    WriteFile(dir_.File("xyplan.dat"), CoordinatesFileOf(planets));
    WriteFile(dir_.File("gen.hst"), GameStateFileOf(activePlayers));
    if (!hostConfig.empty()) WriteTextFile(dir_.File("sconfig.src"), hostConfig);
    SetGameDirectory(dir_.path());
    SetRootDirectory(dir_.path());
    RuntimeStart();
    if (!hostConfig.empty()) {
      EXPECT_EQ(LoadHostConfigText(), 1);
    }
    uint16_t leadingWord = 0;
    EXPECT_EQ(LoadPlanetCoordinates(), 1);
    EXPECT_EQ(LoadPlanetsFile(leadingWord), 1);
    EXPECT_EQ(LoadGameStateFile(), 1);
  }
  ~TaxGame() {
    RuntimeStop();
    SetGameDirectory(".");
    SetRootDirectory(".");
  }
  TaxGame(const TaxGame&) = delete;
  TaxGame& operator=(const TaxGame&) = delete;

  void Use(const TaxSettings& settings) {
    SetNumberSetting(kNativesHappyMinimalLevel, settings.nativesMinimum);
    SetNumberSetting(kColonistHappyMinimalLevel, settings.colonistMinimum);
    SetBooleanSetting(kCheckIfColonistCollectAll, settings.collectAll);
    SetBooleanSetting(kRaiseNativesTax, settings.raiseNatives);
    SetBooleanSetting(kRaiseColonistTax, settings.raiseColonists);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Runs a tax pass over the loaded game; what it printed (its log lines).
inline std::string RunNatives() {
  ::testing::internal::CaptureStdout();
  AdjustNativeTaxes();
  return ::testing::internal::GetCapturedStdout();
}

inline std::string RunColonists() {
  ::testing::internal::CaptureStdout();
  AdjustColonistTaxes();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_ADDON_TAX_GAME_H_
