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

bool WaitUntil(const std::function<bool()> &cond, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
