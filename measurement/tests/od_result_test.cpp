// The result calculation from the raw counts of the OD module and the
// strip's barcode and test definition to the texts in the strip. Expected
// curve values come from the Lagrange form of the cubic. A value that lies
// exactly on a boundary (an index of 1.0 or 6/5 in counts, a curve node)
// gets the class of the boundary, although the double arithmetic of the
// quotient or of Newton's form would land a last bit beside it.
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
    // 678/565 is 6/5, although 0.678 / 0.565 is 1.2000000000000002.
    {"m1_six_fifths_678_565_bord", 678, 565, kExample, 1, kCurve, kWindow, kStored, "Bord", "1.2", false,
     kNoChecks},
    // 408/340 is 6/5 (0.408 / 0.340 is 1.1999999999999997).
    {"m1_six_fifths_408_340_bord", 408, 340, kExample, 1, kCurve, kWindow, kStored, "Bord", "1.2", false,
     kNoChecks},
    // 342/285 is 6/5, although 0.342 / 0.285 lies above 1.2 as a double.
    {"m1_six_fifths_342_285_bord", 342, 285, kExample, 1, kCurve, kFromZero, kStored, "Bord", "1.2", false,
     kNoChecks},
    // Nodes play no part in an index method.
    {"m0_coinciding_nodes", 1000, 1000, kCIsD, 0, kCurve, kWindow, kStored, "Pos", "1.0", false, kNoChecks},

    // Standard curve.
    {"m2_curve_12_5", 750, 1000, kExample, 2, kCurve, kWindow, kStored, "Neg", "12.5 U/ml", true, kNoChecks},
    {"m2_at_b_pos", 1000, 1000, kExample, 2, kZeroA, kWindow, kStored, "Pos", "20.0 U/ml", true, kNoChecks},
    // At the B node the value is B (Newton's order alone gives 11.999999999999998).
    {"m2_at_b_node_is_b", 1000, 1000, kExample, 2, kLowB, kWindow, kStored, "Pos", "12.0 U/ml", true, kNoChecks},
    {"m2_at_b_node_285_is_b", 285, 285, kExample, 2, kLowB, kFromZero, kStored, "Pos", "12.0 U/ml", true,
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
    // At the D node the value is D (Newton's order alone gives 200.00000000000003).
    {"m3_at_max_node_is_d", 4000, 1000, kExample, 3, {0, 20, 100, 200, 50, 200}, kWindow, kStored, "Bord",
     "200.0 U/ml", true, kNoChecks},
    // 1140/285 is 4.0, the D node, without the prefix ">".
    {"m3_at_d_node_1140_285", 1140, 285, kExample, 3, {0, 20, 100, 200, 50, 200}, kFromZero, kStored, "Bord",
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

// The result texts of a strip from its raw counts.
std::pair<std::string, std::string> evaluateCounts(int sample, int cutOff, int method, const Definition& def) {
    Row row = rowNamed("m0_index_1_pos");
    row.sample = static_cast<std::uint16_t>(sample);
    row.cutOff = static_cast<std::uint16_t>(cutOff);
    row.method = method;
    row.def = def;
    Strip strip;
    fill(strip, row);
    OdResultCalculation::standard().evaluate(strip, OdCutOffBounds{0.0, 65.535});
    return {strip.getResult().getBuffer(), strip.getInterpretedResult().getBuffer()};
}

// Each index method on its boundaries, exactly on them and one count either
// side, over cut-offs whose quotients fall on either side of the boundary as
// doubles.
TEST(OdBoundaries, IndexMethodsOnTheirBoundariesAndOneCountEitherSide) {
    for (int c : {285, 300, 340, 565, 735, 995, 1000, 1370, 1700, 4095}) {
        SCOPED_TRACE("cut-off count " + std::to_string(c));
        // 1.0: "Pos" and "Bord" from the boundary on.
        EXPECT_EQ(evaluateCounts(c - 1, c, 0, kCurve).first, "Neg");
        EXPECT_EQ(evaluateCounts(c, c, 0, kCurve).first, "Pos");
        EXPECT_EQ(evaluateCounts(c + 1, c, 0, kCurve).first, "Pos");
        EXPECT_EQ(evaluateCounts(c - 1, c, 1, kCurve).first, "Neg");
        EXPECT_EQ(evaluateCounts(c, c, 1, kCurve).first, "Bord");
        EXPECT_EQ(evaluateCounts(c + 1, c, 1, kCurve).first, "Bord");
        // 6/5: "Bord" up to and with the boundary.
        const int six = 6 * c / 5;
        if (6 * c % 5 == 0) {
            EXPECT_EQ(evaluateCounts(six - 1, c, 1, kCurve).first, "Bord");
            EXPECT_EQ(evaluateCounts(six, c, 1, kCurve), std::make_pair(std::string("Bord"), std::string("1.2")));
            EXPECT_EQ(evaluateCounts(six + 1, c, 1, kCurve).first, "Pos");
        } else {
            EXPECT_EQ(evaluateCounts(six, c, 1, kCurve).first, "Bord");
            EXPECT_EQ(evaluateCounts(six + 1, c, 1, kCurve).first, "Pos");
        }
    }
}

// On each curve node the value is that calibrator's, so a boundary set to
// it is met exactly; one count either side lies beside it.
TEST(OdBoundaries, CurveNodesAreTheirCalibratorsExactly) {
    const int tenths[4] = {3, 10, 25, 40}; // the example barcode's node indices
    const double ys[4] = {kCurve.a, kCurve.b, kCurve.c, kCurve.d};
    for (int c : {300, 340, 560, 730, 1000, 1370, 1630}) {
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("cut-off count " + std::to_string(c) + ", node " + std::to_string(i));
            const int s = tenths[i] * c / 10;
            const double y = ys[i];
            const std::string text = oneDecimal(y, "U/ml");
            // Method 3 with the lower limit on the node.
            const Definition atMin{kCurve.a, kCurve.b, kCurve.c, kCurve.d, y, 1000};
            EXPECT_EQ(evaluateCounts(s, c, 3, atMin), std::make_pair(std::string("Bord"), text));
            EXPECT_EQ(evaluateCounts(s - 1, c, 3, atMin).first, "Neg");
            // Method 3 with the upper limit on the node; above the D node the
            // value is D itself.
            const Definition atMax{kCurve.a, kCurve.b, kCurve.c, kCurve.d, 0, y};
            EXPECT_EQ(evaluateCounts(s, c, 3, atMax), std::make_pair(std::string("Bord"), text));
            EXPECT_EQ(evaluateCounts(s + 1, c, 3, atMax).first, i == 3 ? "Bord" : "Pos");
            // Method 2 on the B node.
            if (i == 1) {
                EXPECT_EQ(evaluateCounts(s, c, 2, kCurve), std::make_pair(std::string("Pos"), text));
                EXPECT_EQ(evaluateCounts(s - 1, c, 2, kCurve).first, "Neg");
                EXPECT_EQ(evaluateCounts(s + 1, c, 2, kCurve).first, "Pos");
            }
        }
    }
}

// Newton's form at its own nodes gives the node values exactly, for nodes
// and values whose divided differences round.
TEST(OdCurve, PassesThroughEveryNodeExactly) {
    const double xs[][4] = {{0.3, 1.0, 2.5, 4.0}, {0.1, 1.0, 3.3, 9.9}, {0.0, 1.0, 0.7, 1.3}, {0.9, 1.0, 1.1, 9.9}};
    const double ys[][4] = {{5, 20, 100, 200}, {0, 12, 100, 200}, {0.3, 7, 1e4, 1.1}, {-4, 0, 3, 1000}};
    for (const auto& x : xs) {
        for (const auto& y : ys) {
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(OdResultCalculationImpl::prCalculateCurveValue(x[i], x[0], x[1], x[2], x[3], y[0], y[1],
                                                                         y[2], y[3]),
                          y[i])
                    << "node " << i << " at " << x[i];
            }
        }
    }
}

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
