// The fixture and helpers every suite shares: the simulator emptied around each test, a module of a kind
// opened in slot 0, the ADC configured the same way for every kind, and the wait for a condition.
#include "sim_fixture.h"

#include <thread>

void SimTest::SetUp() {
    // Closing comes first, while the simulated module behind it still exists; the reset then
    // removes that module. Doing both here as well as in TearDown means a test does not depend on
    // how the code before it ended.
    QX_CloseModule();
    QXSIM_Reset();
}

void SimTest::TearDown() {
    QX_CloseModule();
    QXSIM_Reset();
}

// A failed ASSERT leaves only this helper, not the test that called it, so the test body goes on
// after a failed open unless it checks for that.
void SimTest::OpenModuleOfKind(int kind, const std::function<void()> &beforeOpen) {
    ASSERT_EQ(QXSIM_PlaceModule(0, kind, nullptr), 1);
    ASSERT_EQ(QXSIM_SetFirmwareRunning(0, 1), 1);
    // This runs once the module is in slot 0, so the hook has something to set up, and before the
    // open, so what it sets can affect the open itself.
    if (beforeOpen) beforeOpen();
    char name[32] = {};
    unsigned char idx = 0xEE;
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    ASSERT_EQ(idx, kind);
    // Calls made during the open are dropped, which lets tests expect exact counts.
    QXSIM_ResetCounts();
}

// Entries past the sixteenth are zero, so a count of 20 gives channels 0 to 15 and then channel 0
// four more times.
const unsigned short kFirstChannelsTable[256] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const unsigned short kZeroE2010Inputs[4] = {};

int ConfigureAdcOfKind(int kind, const AdcSettings &s, const AdcReport &report) {
    const unsigned short *table = s.table, *ranges = s.ranges, *switches = s.switches;
    double *k = report.kadrRateKhz, *r = report.adcRateKhz, *d = report.interKadrDelayMs;
    const double rate = s.rateKhz, delay = s.interKadrDelayMs;
    switch (kind) {
    case QXSIM_E154:
        return E154_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, s.channels, table, rate, delay, k, r, d);
    case QXSIM_E140:
        return E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, s.channels, table, rate, delay, k, r, d);
    case QXSIM_E440:
        return E440_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, s.channels, table, rate, delay, 0, 0,
                                            nullptr, nullptr, k, r, d);
    // Every other kind lands here, an unknown one too; only this call uses the ranges and
    // switches.
    default:
        return E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, s.channels, table, ranges,
                                             switches, rate, delay, nullptr, nullptr, k, r, d);
    }
}

// A null table here means the default one; to hand the library a null table, use the AdcSettings
// overload.
int ConfigureAdcOfKind(int kind, unsigned short channels, double rateKhz, const unsigned short *table,
                       double *actualRateKhz) {
    AdcSettings settings;
    settings.channels = channels;
    if (table) settings.table = table;
    settings.rateKhz = rateKhz;
    AdcReport report;
    report.adcRateKhz = actualRateKhz;
    return ConfigureAdcOfKind(kind, settings, report);
}

bool WaitUntil(const std::function<bool()> &cond, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        // The last check covers a condition that came true after the loop tested it but before the
        // clock was read, as on a stalled machine.
        if (std::chrono::steady_clock::now() > deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
