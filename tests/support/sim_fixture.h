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

    // Places a module of the kind in slot 0 (firmware running) and opens it; the test fails if it does not
    // open.
    void OpenModuleOfKind(int kind);
};

// Configures the open module's ADC through the kind's own function: the first `channels` entries of the
// table (by default physical channels 0, 1, 2, 3, ... at gain 0; E2010 ranges 0), no inter-frame delay,
// at rateKhz. The library's result; the rate the module set goes to *actualRateKhz when it is given.
int ConfigureAdcOfKind(int kind, unsigned short channels, double rateKhz,
                       const unsigned short *table = nullptr, double *actualRateKhz = nullptr);

// Polls cond until it holds or the generous bound passes; streaming tests wait with it, never on a clock.
bool WaitUntil(const std::function<bool()> &cond, std::chrono::milliseconds bound = std::chrono::seconds(20));
