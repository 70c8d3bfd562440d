#include "sim_fixture.h"

#include <thread>

void SimTest::SetUp() {
    QX_CloseModule();
    QXSIM_Reset();
}

void SimTest::TearDown() {
    QX_CloseModule();
    QXSIM_Reset();
}

void SimTest::OpenModuleOfKind(int kind) {
    ASSERT_EQ(QXSIM_PlaceModule(0, kind, nullptr), 1);
    ASSERT_EQ(QXSIM_SetFirmwareRunning(0, 1), 1);
    char name[32] = {};
    unsigned char idx = 0xEE;
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    ASSERT_EQ(idx, kind);
    QXSIM_ResetCounts();
}

int ConfigureAdcOfKind(int kind, unsigned short channels, double rateKhz, const unsigned short *table,
                       double *actualRateKhz) {
    static const unsigned short firstChannels[256] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static const unsigned short noRanges[4] = {};
    if (!table) table = firstChannels;
    switch (kind) {
    case QXSIM_E154:
        return E154_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, channels, table, rateKhz, 0.0, nullptr,
                                            actualRateKhz, nullptr);
    case QXSIM_E140:
        return E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, channels, table, rateKhz, 0.0, nullptr,
                                            actualRateKhz, nullptr);
    case QXSIM_E440:
        return E440_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, channels, table, rateKhz, 0.0, 0, 0, nullptr,
                                            nullptr, nullptr, actualRateKhz, nullptr);
    default:
        return E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, channels, table, noRanges,
                                             noRanges, rateKhz, 0.0, nullptr, nullptr, nullptr, actualRateKhz,
                                             nullptr);
    }
}

bool WaitUntil(const std::function<bool()> &cond, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
