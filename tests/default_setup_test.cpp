// A host that never calls the simulator's control API: the default modules. This suite does not use the
// shared fixture, since resetting the simulator would remove them.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "quovex.h"
#include "qxsim.h"

namespace {

const char *ModulesSetting() {
    const char *env = std::getenv("QXSIM_MODULES");
    return env ? env : "";
}

TEST(DefaultSetup, SlotZeroHoldsAnE440WhoseFirmwareIsLoadedAtOpen) {
    if (*ModulesSetting()) GTEST_SKIP() << "QXSIM_MODULES is set";
    char name[32] = {};
    unsigned char idx = 0;
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    EXPECT_EQ(idx, 2);
    EXPECT_STREQ(name, "E440E");
    EXPECT_EQ(QXSIM_CallCount(QXSIM_E440, QXSIM_OP_LOAD_FIRMWARE), 1u);
    QX_CloseModule();
}

// Run by CTest with QXSIM_MODULES=E2010,E154.
TEST(DefaultSetup, EnvironmentPlacesTheListedKinds) {
    if (std::strcmp(ModulesSetting(), "E2010,E154") != 0) GTEST_SKIP() << "needs QXSIM_MODULES=E2010,E154";
    char name[32] = {};
    unsigned char idx = 0;
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    EXPECT_EQ(idx, 3);
    QXSIM_ClearSlot(0);
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    EXPECT_EQ(idx, 0);
    QX_CloseModule();
}

// Run by CTest with QXSIM_MODULES="E140,,9:E440,E154,bogus:E140": slots 0, 9 and 10 answer, and each
// one answers a query while another slot's module is open.
TEST(DefaultSetup, EnvironmentPlacesModulesInTheSlotsItNames) {
    if (std::strcmp(ModulesSetting(), "E140,,9:E440,E154,bogus:E140") != 0) GTEST_SKIP() << "needs slots";
    char name[QX_MODULE_NAME_SIZE] = {};
    unsigned char idx = 0;
    ASSERT_EQ(QX_OpenModuleInSlot(9, name, &idx), 1);
    EXPECT_EQ(idx, QX_KIND_E440);
    unsigned answering = 0;
    for (unsigned short slot = 0; slot < QX_SLOT_COUNT; ++slot)
        answering += static_cast<unsigned>(QX_QuerySlot(slot, name));
    EXPECT_EQ(answering, 3u);
    EXPECT_EQ(QX_QuerySlot(10, name), 1);
    EXPECT_STREQ(name, "E154A");
    EXPECT_EQ(QX_QuerySlot(0, name), 1);
    EXPECT_STREQ(name, "E140A");
    QX_CloseModule();
}

// Run by CTest with QXSIM_MODULES=E2010,E140 and QXSIM_LOOPBACK="dac0:2, DAC1 : 3,dac2:4,dac0:,bogus".
TEST(DefaultSetup, EnvironmentWiresAdcInputsToTheDacOutputs) {
    if (!std::getenv("QXSIM_LOOPBACK")) GTEST_SKIP() << "needs QXSIM_LOOPBACK";
    QXSIM_ClearSlot(0); // the E2010, which has nothing to wire
    char name[32] = {};
    unsigned char idx = 0;
    ASSERT_EQ(QX_OpenModule(name, &idx), 1);
    ASSERT_EQ(idx, 1);
    ASSERT_EQ(QX_SetDacVoltage(1.0, 0, 0), 1);
    ASSERT_EQ(QX_SetDacVoltage(-2.0, 1, 0), 1);
    EXPECT_NEAR(QX_DoSingleAdcSample(QX_CreateAdcChannel(2, 0, 0), 0, nullptr), 1.0, 0.02);
    EXPECT_NEAR(QX_DoSingleAdcSample(QX_CreateAdcChannel(3, 0, 0), 0, nullptr), -2.0, 0.02);
    // No DAC 2 exists: channel 4 keeps its own signal, well within the narrowest range.
    EXPECT_LT(std::fabs(QX_DoSingleAdcSample(QX_CreateAdcChannel(4, 0, 0), 0, nullptr)), 0.16);
    QX_CloseModule();
}

} // namespace
