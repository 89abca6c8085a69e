// The result calculation from the raw counts of the OD module and the
// strip's barcode and test definition to the texts in the strip. Expected
// curve values come from the Lagrange form of the cubic; rows at a decision
// boundary, where Newton's order of operations differs from it in the last
// bit, say which reading that order gives.
#include "OdResultCalculationImpl.h"

#include "barbarcode16.h"
#include "strip.h"

#include "contractrecorder.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// The example barcode: calibrator indices A 0.3, C 2.5, D 4.0.
constexpr const char* kExample = "AB12507325400042";
constexpr const char* kCIsB = "AB12507310400042"; // C 1.0, the B node
constexpr const char* kCIsD = "AB12507340400042"; // C 4.0 = D 4.0

// Test definition values: calibrators A to D, borderline min and max.
struct Definition {
    double a, b, c, d, min, max;
};
constexpr Definition kCurve{5, 20, 100, 200, 15, 30};
constexpr Definition kZeroA{0, 20, 100, 200, 20, 50};
constexpr Definition kLowB{0, 12, 100, 200, 15, 30};

constexpr OdCutOffBounds kWindow{0.3, 1.7};
constexpr OdCutOffBounds kUnread{};
constexpr OdCutOffBounds kFromZero{0.0, 1.7};

const Texts kNoChecks{};
const Texts kUnreadChecks{"Require: m_cutOffMax >= 0.0", "Require: m_cutOffMin >= 0.0"};

// The curve in Lagrange's form.
double lagrange(double x, const double (&xs)[4], const Definition& def) {
    const double ys[4] = {def.a, def.b, def.c, def.d};
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        double basis = 1.0;
        for (int j = 0; j < 4; ++j) {
            if (j != i) {
                basis *= (x - xs[j]) / (xs[i] - xs[j]);
            }
        }
        sum += basis * ys[i];
    }
    return sum;
}

std::string oneDecimal(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return text;
}

struct Row {
    const char* name;
    std::uint16_t sample, cutOff; // raw counts, OD x 1000
    const char* barcode;
    int method;
    Definition def;
    OdCutOffBounds bounds;
    OdResultOutcome outcome;
    const char* result;
    const char* value;
    bool plainCurveValue; // the value text is the curve's own value: checked against Lagrange too
    Texts checks;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

} // namespace

void PrintTo(OdResultOutcome outcome, std::ostream* out) {
    static const char* const names[] = {"ResultStored", "CutOffQcFailed", "AnalyseFailed"};
    *out << names[static_cast<int>(outcome)];
}

namespace {

constexpr auto kStored = OdResultOutcome::ResultStored;
constexpr auto kQcFailed = OdResultOutcome::CutOffQcFailed;
constexpr auto kFailed = OdResultOutcome::AnalyseFailed;

const std::vector<Row> kRows = {
    // Index methods: the interpretation uses the index, the text is rounded.
    {"m0_index_0_999_neg", 999, 1000, kExample, 0, kCurve, kWindow, kStored, "Neg", "1.0", false, kNoChecks},
    {"m0_index_1_pos", 1000, 1000, kExample, 0, kCurve, kWindow, kStored, "Pos", "1.0", false, kNoChecks},
    {"m0_index_0_96_neg", 960, 1000, kExample, 0, kCurve, kWindow, kStored, "Neg", "1.0", false, kNoChecks},
    {"m1_index_0_999_neg", 999, 1000, kExample, 1, kCurve, kWindow, kStored, "Neg", "1.0", false, kNoChecks},
    {"m1_index_1_bord", 1000, 1000, kExample, 1, kCurve, kWindow, kStored, "Bord", "1.0", false, kNoChecks},
    {"m1_index_1_2_bord", 1200, 1000, kExample, 1, kCurve, kWindow, kStored, "Bord", "1.2", false, kNoChecks},
    {"m1_index_1_26_pos", 1260, 1000, kExample, 1, kCurve, kWindow, kStored, "Pos", "1.3", false, kNoChecks},
    // 678/565 is 6/5, but 0.678 / 0.565 is 1.2000000000000002: above 1.2.
    {"m1_six_fifths_above", 678, 565, kExample, 1, kCurve, kWindow, kStored, "Pos", "1.2", false, kNoChecks},
    // 408/340 is 6/5, but 0.408 / 0.340 is 1.1999999999999997: inside.
    {"m1_six_fifths_below", 408, 340, kExample, 1, kCurve, kWindow, kStored, "Bord", "1.2", false, kNoChecks},
    // Nodes play no part in an index method.
    {"m0_coinciding_nodes", 1000, 1000, kCIsD, 0, kCurve, kWindow, kStored, "Pos", "1.0", false, kNoChecks},

    // Standard curve.
    {"m2_curve_12_5", 750, 1000, kExample, 2, kCurve, kWindow, kStored, "Neg", "12.5 U/ml", true, kNoChecks},
    {"m2_at_b_pos", 1000, 1000, kExample, 2, kZeroA, kWindow, kStored, "Pos", "20.0 U/ml", true, kNoChecks},
    // At the B node Newton's order gives 11.999999999999998, below B = 12.
    {"m2_at_b_newton_below", 1000, 1000, kExample, 2, kLowB, kWindow, kStored, "Neg", "12.0 U/ml", true,
     kNoChecks},
    {"m2_at_d_no_prefix", 4000, 1000, kExample, 2, kCurve, kWindow, kStored, "Pos", "200.0 U/ml", true, kNoChecks},
    {"m2_above_d", 4100, 1000, kExample, 2, kCurve, kWindow, kStored, "Pos", ">200.0 U/ml", false, kNoChecks},
    // Interpreted with D = max, although the curve at 4.1 lies above it.
    {"m3_above_d_with_d", 4100, 1000, kExample, 3, {5, 20, 100, 200, 15, 200}, kWindow, kStored, "Bord",
     ">200.0 U/ml", false, kNoChecks},
    {"m2_extrapolated_negative", 0, 1000, kExample, 2, kZeroA, kWindow, kStored, "Neg", "<0.1 U/ml", false,
     kNoChecks},
    // Exactly 0.0 at the A node; interpreted with 0.1 = min.
    {"m3_zero_with_0_1", 300, 1000, kExample, 3, {0, 20, 100, 200, 0.1, 1}, kWindow, kStored, "Bord",
     "<0.1 U/ml", false, kNoChecks},
    {"m3_at_min_bord", 1000, 1000, kExample, 3, kZeroA, kWindow, kStored, "Bord", "20.0 U/ml", true, kNoChecks},
    {"m3_below_min_neg", 999, 1000, kExample, 3, kZeroA, kWindow, kStored, "Neg", "20.0 U/ml", true, kNoChecks},
    {"m3_at_max_bord", 4000, 1000, kExample, 3, {5, 20, 100, 200, 50, 200}, kWindow, kStored, "Bord",
     "200.0 U/ml", true, kNoChecks},
    // At the D node Newton's order gives 200.00000000000003, above max = 200.
    {"m3_at_max_newton_above", 4000, 1000, kExample, 3, {0, 20, 100, 200, 50, 200}, kWindow, kStored, "Pos",
     "200.0 U/ml", true, kNoChecks},
    {"m3_above_max_pos", 2500, 1000, kExample, 3, kCurve, kWindow, kStored, "Pos", "100.0 U/ml", true, kNoChecks},

    // Cut-off quality check, both bounds inclusive.
    {"qc_at_min", 1000, 300, kExample, 0, kCurve, kWindow, kStored, "Pos", "3.3", false, kNoChecks},
    {"qc_at_max", 1000, 1700, kExample, 0, kCurve, kWindow, kStored, "Neg", "0.6", false, kNoChecks},
    {"qc_below_min", 1000, 299, kExample, 0, kCurve, kWindow, kQcFailed, "QC Failed", "N/A", false, kNoChecks},
    {"qc_above_max", 1000, 1701, kExample, 2, kCurve, kWindow, kQcFailed, "QC Failed", "N/A", false, kNoChecks},
    {"qc_unread_bounds", 1000, 1000, kExample, 0, kCurve, kUnread, kQcFailed, "QC Failed", "N/A", false,
     kUnreadChecks},
    {"qc_unread_bounds_zero", 1000, 0, kExample, 0, kCurve, kUnread, kQcFailed, "QC Failed", "N/A", false,
     kUnreadChecks},

    // No valid result: a failed analysis, never a number.
    {"zero_cut_off_passed", 500, 0, kExample, 0, kCurve, kFromZero, kFailed, "Analyse Failed", "N/A", false,
     {"Ensure: cutOff != 0.0"}},
    {"zero_over_zero", 0, 0, kExample, 2, kCurve, kFromZero, kFailed, "Analyse Failed", "N/A", false,
     {"Ensure: cutOff != 0.0"}},
    {"c_on_b_node", 1500, 1000, kCIsB, 2, kCurve, kWindow, kFailed, "Analyse Failed", "N/A", false, kNoChecks},
    {"c_equals_d_above_d", 4100, 1000, kCIsD, 3, kCurve, kWindow, kFailed, "Analyse Failed", "N/A", false,
     kNoChecks},
    {"curve_overflows", 4000, 1000, kExample, 2, {0, 20, 1e308, -1e308, 0, 1}, kWindow, kFailed,
     "Analyse Failed", "N/A", false, kNoChecks},
    {"method_unknown", 1000, 1000, kExample, 4, kCurve, kWindow, kFailed, "Analyse Failed", "N/A", false,
     {"Assert: false"}},
    {"method_negative", 1000, 1000, kExample, -1, kCurve, kWindow, kFailed, "Analyse Failed", "N/A", false,
     {"Assert: false"}},
};

const Row& rowNamed(std::string_view name) {
    const auto it = std::find_if(kRows.begin(), kRows.end(), [&](const Row& row) { return row.name == name; });
    if (it == kRows.end()) {
        ADD_FAILURE() << "no row " << name;
        return kRows.front();
    }
    return *it;
}

// A strip in state 11 as the scan and the OD measurement leave it.
void fill(Strip& strip, const Row& row) {
    const BarBarcode16 code{OMString(row.barcode)};
    ASSERT_TRUE(code.isValueValid()) << row.barcode;
    strip.setCalibratorAIndex(code.getCalibratorAIndex());
    strip.setCalibratorCIndex(code.getCalibratorCIndex());
    strip.setCalibratorDIndex(code.getCalibratorDIndex());
    strip.setCalcMethod(row.method);
    strip.setCalibratorA(row.def.a);
    strip.setCalibratorB(row.def.b);
    strip.setCalibratorC(row.def.c);
    strip.setCalibratorD(row.def.d);
    strip.setBorderlineMin(row.def.min);
    strip.setBorderlineMax(row.def.max);
    strip.setUnits("U/ml");
    strip.setStripNumber(7);
    strip.setState(StripState::SecondOd);
    strip.setOdSample(odFromRawCount(row.sample));
    strip.setCutOff(odFromRawCount(row.cutOff));
}

class OdResultTable : public ::testing::TestWithParam<Row> {};

TEST_P(OdResultTable, RawCountsToStripTexts) {
    const Row& row = GetParam();
    sctest::ContractRecorder checks;
    Strip strip;
    fill(strip, row);

    EXPECT_EQ(OdResultCalculation::standard().evaluate(strip, row.bounds), row.outcome);
    EXPECT_STREQ(strip.getResult().getBuffer(), row.result);
    EXPECT_STREQ(strip.getInterpretedResult().getBuffer(), row.value);
    EXPECT_EQ(strip.getStatus(), row.outcome == kFailed ? StripStatus::AnalysisFailed : StripStatus::Valid);
    EXPECT_EQ(strip.getState(), StripState::SecondOd);
    EXPECT_EQ(checks.texts(), row.checks);
    if (row.plainCurveValue) {
        const BarBarcode16 code{OMString(row.barcode)};
        const double nodes[4] = {code.getCalibratorAIndex(), 1.0, code.getCalibratorCIndex(),
                                 code.getCalibratorDIndex()};
        EXPECT_EQ(oneDecimal(lagrange(double(row.sample) / row.cutOff, nodes, row.def), "U/ml"), row.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, OdResultTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Newton's form against Lagrange's over the nodes, between them and beyond
// both ends, for ascending and for unordered nodes.
TEST(OdCurve, AgreesWithLagrangeInsideAndOutsideTheNodes) {
    struct Case {
        double xs[4];
        Definition def;
    };
    const Case cases[] = {
        {{0.3, 1.0, 2.5, 4.0}, kCurve},
        {{0.0, 1.0, 9.9, 0.5}, {2, 7, 300, 1.5, 0, 0}},
        {{0.9, 1.0, 1.1, 9.9}, {-4, 0, 3, 1000, 0, 0}},
    };
    for (const Case& c : cases) {
        for (double x = -1.0; x <= 11.0; x += 0.25) {
            const double expected = lagrange(x, c.xs, c.def);
            const double got = OdResultCalculationImpl::prCalculateCurveValue(
                x, c.xs[0], c.xs[1], c.xs[2], c.xs[3], c.def.a, c.def.b, c.def.c, c.def.d);
            EXPECT_NEAR(got, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << "x = " << x;
        }
    }
}

// Texts of codes and methods, and what an unexpected one gives.
TEST(OdTexts, CodesMethodsAndUnexpectedValues) {
    sctest::ContractRecorder checks;
    const auto take = [&checks] {
        Texts taken = checks.texts();
        checks.clear();
        return taken;
    };
    const std::vector<std::pair<int, const char*>> interpretations = {
        {0, "Neg"}, {1, "Pos"}, {2, "Bord"}, {3, "QC Failed"}, {4, "Analyse Failed"}, {5, ""}, {6, ""}, {-1, ""}};
    for (const auto& [code, text] : interpretations) {
        EXPECT_STREQ(OdResultCalculationImpl::prGetInterpretationText(code).getBuffer(), text) << code;
        EXPECT_EQ(take(), *text ? kNoChecks : Texts{"Assert: false"}) << code;
    }
    const std::vector<std::pair<int, const char*>> methods = {{0, "Qualitative"},  {1, "Semi-quanitative"},
                                                              {2, "Quantitative"}, {3, "Quantitative with border"},
                                                              {4, "Unknown"},      {5, ""}};
    for (const auto& [method, text] : methods) {
        EXPECT_STREQ(OdResultCalculationImpl::prGetTestTypeText(method).getBuffer(), text) << method;
        EXPECT_EQ(take(), *text ? kNoChecks : Texts{"Assert: false"}) << method;
    }
    EXPECT_EQ(OdResultCalculationImpl::prInterpretIndex(1.0, 2), OdInterpretation::None);
    EXPECT_EQ(OdResultCalculationImpl::prInterpretValue(1.0, 1.0, 0.0, 2.0, 1), OdInterpretation::None);
    EXPECT_EQ(take(), (Texts{"Assert: false", "Assert: false"}));
}

// The log of one strip of each kind, as channel 0 writes it.
TEST(OdResultLog, FinishedFailedAndQcFailedStrips) {
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    for (const char* name : {"m0_index_1_pos", "m2_curve_12_5", "qc_below_min", "method_unknown"}) {
        const Row& row = rowNamed(name);
        Strip strip;
        fill(strip, row);
        OdResultCalculation::standard().evaluate(strip, row.bounds);
    }
    EXPECT_EQ(log.entries(), (Texts{
                                 "DevInfo: Finished analyse of strip #7",
                                 "DevInfo: >> Type of test: 'Qualitative'",
                                 "DevInfo: >> Index: 1.00",
                                 "DevInfo: >> Result: 'Pos'",
                                 "DevInfo: >> Interpretated result: '1.0'",
                                 "DevInfo: Finished analyse of strip #7",
                                 "DevInfo: >> Type of test: 'Quantitative'",
                                 "DevInfo: >> Result: 'Neg'",
                                 "DevInfo: >> Interpretated result: '12.5 U/ml'",
                                 "Error: Cut-Off quality check failed for strip #7",
                                 "Error: Unknown calculation method 4 for strip #7",
                                 "DevInfo: Finished analyse of strip #7",
                                 "DevInfo: >> Type of test: 'Unknown'",
                                 "DevInfo: >> Result: 'Analyse Failed'",
                                 "DevInfo: >> Interpretated result: 'N/A'",
                             }));
}

} // namespace
