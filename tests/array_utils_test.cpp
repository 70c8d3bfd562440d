// Trigger detection and decimation over host arrays; no module is involved.
#include <vector>

#include "sim_fixture.h"

namespace {

// Runs the trigger search and the decimation over tables of worked rows, one parameterized test
// for each function. A row holds the input and the results expected from it; the test passes the
// input to the function and compares what comes back. Outputs are filled with marker values
// beforehand, so that a missing or surplus write shows.
struct TriggerCase {
    const char *what;
    std::vector<double> data;
    unsigned char slope;
    double level, threshold;
    uint32_t index;
    unsigned char detected;
    double value;
};

class TriggerDetection : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerDetection, FindsTheFirstCrossing) {
    const TriggerCase &c = GetParam();
    SCOPED_TRACE(c.what);
    // No row expects -7.0 or a flag of 7, so an output left unwritten fails even where nothing is
    // detected.
    double value = -7.0;
    unsigned char detected = 7;
    EXPECT_EQ(QX_DetectTrigPointIdx(c.data.empty() ? nullptr : c.data.data(),
                                    static_cast<uint32_t>(c.data.size()), c.slope, c.level, c.threshold,
                                    &value, &detected),
              c.index);
    EXPECT_EQ(detected, c.detected);
    EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TriggerDetection,
    ::testing::Values(TriggerCase{"rising", {0, 1, 2, 3}, 1, 1.5, 0, 2, 1, 2.0},
                      TriggerCase{"rising short of threshold", {0, 1, 2, 3}, 1, 1.5, 1.0, 0, 0, 3.0},
                      TriggerCase{"previous exactly at level", {0, 1.5, 2.0}, 1, 1.5, 0.1, 0, 0, 2.0},
                      TriggerCase{"reaching level plus threshold", {0, 3}, 1, 3, 0, 1, 1, 3.0},
                      TriggerCase{"any nonzero slope rises", {0, 3}, 200, 1, 0, 1, 1, 3.0},
                      TriggerCase{"falling", {3, 2, 1, 0}, 0, 1.5, 0, 2, 1, 1.0},
                      TriggerCase{"falling previous at level", {3, 1.5, 1.0}, 0, 1.5, 0.1, 0, 0, 1.0},
                      TriggerCase{"reaching level minus threshold", {3.0, 1.0}, 0, 1.5, 0.5, 1, 1, 1.0},
                      TriggerCase{"falling on rising data", {0, 1, 2, 3}, 0, 1.5, 0, 0, 0, 3.0},
                      TriggerCase{"rising on falling data", {3, 2, 1, 0}, 1, 1.5, 0, 0, 0, 0.0},
                      TriggerCase{
                          "small steps through the band", {0, 1.6, 1.8, 2.1, 2.6}, 1, 1.5, 1.0, 0, 0, 2.6},
                      TriggerCase{"only the first crossing", {0, 2, 0, 2}, 1, 1, 0, 1, 1, 2.0},
                      TriggerCase{"at the last element", {5, 4, 0, 0.5, 9}, 1, 1, 2, 4, 1, 9.0},
                      TriggerCase{"flat at level", {1, 1, 1}, 1, 1, 0, 0, 0, 1.0},
                      TriggerCase{"one element", {-4.5}, 1, -5, 0, 0, 0, -4.5},
                      TriggerCase{"empty, not read", {}, 1, 0, 0, 0, 0, 0.0}));

struct DecimationCase {
    uint32_t size, factor;
    std::vector<double> kept; // the source holds 0, 1, 2, ...
};

class Decimation : public ::testing::TestWithParam<DecimationCase> {};

TEST_P(Decimation, KeepsEveryNthElementAndWritesNoMore) {
    const DecimationCase &c = GetParam();
    std::vector<double> source(c.size);
    for (uint32_t i = 0; i < c.size; ++i)
        source[i] = i;
    // The spare elements keep a marker behind the kept ones even when factor 1 keeps them all.
    std::vector<double> out(c.size + 2, -7.0);
    QX_DecimateArray(source.data(), c.size, c.factor, out.data());
    const std::vector<double> written(out.data(), out.data() + c.kept.size());
    EXPECT_EQ(written, c.kept) << "factor " << c.factor;
    EXPECT_EQ(out[c.kept.size()], -7.0) << "wrote past the kept elements";

    // In place, as a host may decimate its own array.
    QX_DecimateArray(source.data(), c.size, c.factor, source.data());
    // Kept element k comes from k * factor, never below k, so a front-to-back copy reads each
    // element before overwriting it.
    EXPECT_EQ(std::vector<double>(source.data(), source.data() + c.kept.size()), c.kept);
}

// The count kept is size / factor rounded up, factor 0 acting as 1: 10 by 3 keeps 4. With factor
// 0xFFFFFFFF, (7 + factor - 1) / factor in 32 bits would wrap to 5 / factor and keep none instead
// of one.
INSTANTIATE_TEST_SUITE_P(Rows, Decimation,
                         ::testing::Values(DecimationCase{10, 3, {0, 3, 6, 9}},
                                           DecimationCase{10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           DecimationCase{10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           DecimationCase{10, 20, {0}}, DecimationCase{10, 10, {0}},
                                           DecimationCase{10, 9, {0, 9}}, DecimationCase{9, 3, {0, 3, 6}},
                                           DecimationCase{1, 5, {0}}, DecimationCase{0, 3, {}},
                                           DecimationCase{0, 0, {}}, DecimationCase{7, 0xFFFFFFFFu, {0}}));

} // namespace
