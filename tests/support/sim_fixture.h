// The fixture every suite shares: each test starts and ends with no module open and an empty simulator,
// so no test sees another's modules, faults or counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "quovex.h"
#include "qxsim.h"

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Places a module of the kind in slot 0 (firmware running), lets beforeOpen set the simulated module
    // up, and opens it; the test fails if it does not open as that kind. The simulator's counts start from
    // the open module.
    void OpenModuleOfKind(int kind, const std::function<void()> &beforeOpen = {});
};

// A control table of physical channels 0, 1, 2, ... 15 at gain 0, long enough for every kind.
extern const unsigned short kFirstChannelsTable[256];
// Four E2010 input ranges or switches, all 0.
extern const unsigned short kZeroE2010Inputs[4];

// What the kind's ADC function gets, pointers passed as they are (null too); every other setting is zero.
struct AdcSettings {
    unsigned short channels = 1;
    const unsigned short *table = kFirstChannelsTable;
    double rateKhz = 100.0;
    double interKadrDelayMs = 0.0;
    const unsigned short *ranges = kZeroE2010Inputs;
    const unsigned short *switches = kZeroE2010Inputs;
};

// Where the kind's ADC function writes the rates and the delay it set; null pointers are passed as such.
struct AdcReport {
    double *kadrRateKhz = nullptr;
    double *adcRateKhz = nullptr;
    double *interKadrDelayMs = nullptr;
};

// Configures the open module's ADC through the kind's own function; the library's result.
int ConfigureAdcOfKind(int kind, const AdcSettings &settings, const AdcReport &report = {});
// The first `channels` entries of the table (by default kFirstChannelsTable) at rateKhz; the rate the
// module set goes to *actualRateKhz when it is given.
int ConfigureAdcOfKind(int kind, unsigned short channels, double rateKhz,
                       const unsigned short *table = nullptr, double *actualRateKhz = nullptr);

// Polls cond until it holds or the generous bound passes; streaming tests wait with it, never on a clock.
bool WaitUntil(const std::function<bool()> &cond, std::chrono::milliseconds bound = std::chrono::seconds(20));
