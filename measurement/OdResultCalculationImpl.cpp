/*
 * Turns a strip's cut-off and sample OD into result texts written back into the strip. evaluate()
 * first tests the cut-off against the window; a miss ends there with the QC texts, a pass goes on
 * to calculateResult(), which forms the index and branches by calculation method. The first two
 * methods classify the index itself, the quantitative ones send it through the cubic and classify
 * the concentration. Paths without a usable number meet in failAnalysis(), the one place here that
 * sets the strip's status. Nothing is kept between strips, so one shared object is enough.
 */
#include "OdResultCalculationImpl.h"

#include "strip.h"

#include "placontract.h"

#include "LumLog.h"
#include "LumLogHolder.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

constexpr const char* kNotAvailable = "N/A";

// printf-style text of any length.
template <typename... Args>
OMString formatted(const char* format, Args... args) {
    // The first pass only measures, the second writes; the extra byte holds the terminating zero.
    // An empty or failed format gives the empty text.
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) {
        return OMString();
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    return OMString(text.c_str());
}

// Lets logFinished() skip the method's text for a number outside 0 to 4, which would raise the
// "Assert" in prGetTestTypeText().
bool isKnownMethod(int method) {
    return method >= static_cast<int>(OdTestType::Qualitative) && method <= static_cast<int>(OdTestType::Unknown);
}

// The developer log of a finished strip; the texts are read back from it.
void logFinished(const Strip& strip, int method, const double* index) {
    LUM_LOG_DEVINFO(0, L"Finished analyse of strip #%d", strip.getStripNumber());
    if (isKnownMethod(method)) {
        LUM_LOG_DEVINFO(0, L">> Type of test: '%S'", OdResultCalculationImpl::prGetTestTypeText(method).getBuffer());
    }
    // Null on the concentration and failure paths, where the index is not the reported value.
    if (index != nullptr) {
        LUM_LOG_DEVINFO(0, L">> Index: %.2f", *index);
    }
    LUM_LOG_DEVINFO(0, L">> Result: '%S'", strip.getResult().getBuffer());
    LUM_LOG_DEVINFO(0, L">> Interpretated result: '%S'", strip.getInterpretedResult().getBuffer());
}

// A strip without a valid result is a failed analysis, never a result.
OdResultOutcome failAnalysis(Strip& strip, int method) {
    strip.setResult(
        OdResultCalculationImpl::prGetInterpretationText(static_cast<int>(OdInterpretation::AnalyseFailed)));
    strip.setInterpretedResult(kNotAvailable);
    // Set before logFinished(), like both texts, because the log reads the strip and not the
    // arguments.
    strip.setStatus(StripStatus::AnalysisFailed);
    logFinished(strip, method, nullptr);
    return OdResultOutcome::AnalyseFailed;
}

} // namespace

const OdResultCalculation& OdResultCalculation::standard() {
    // Built on the first call; the language makes this initialisation safe between threads.
    static const OdResultCalculationImpl calculation;
    return calculation;
}

OdResultOutcome OdResultCalculationImpl::evaluate(Strip& strip, const OdCutOffBounds& bounds) const {
    if (!checkCutOff(strip, bounds)) {
        markCutOffFailed(strip);
        return OdResultOutcome::CutOffQcFailed;
    }
    return calculateResult(strip);
}

bool OdResultCalculationImpl::checkCutOff(const Strip& strip, const OdCutOffBounds& bounds) {
    // Bounds still at their -1.0 defaults raise both checks; any cut-off of 0 or more then lies
    // above the window and fails.
    PLA_CHECK("Require", bounds.max >= 0.0, "m_cutOffMax >= 0.0");
    PLA_CHECK("Require", bounds.min >= 0.0, "m_cutOffMin >= 0.0");
    const double cutOff = strip.getCutOff();
    // A NaN cut-off fails both comparisons and so counts as outside the window.
    if (bounds.min <= cutOff && cutOff <= bounds.max) {
        return true;
    }
    LUM_LOG_ERROR(0, L"Cut-Off quality check failed for strip #%d", strip.getStripNumber());
    return false;
}

void OdResultCalculationImpl::markCutOffFailed(Strip& strip) {
    strip.setResult(prGetInterpretationText(static_cast<int>(OdInterpretation::QcFailed)));
    strip.setInterpretedResult(kNotAvailable);
}

OdResultOutcome OdResultCalculationImpl::calculateResult(Strip& strip) {
    const double sample = strip.getOdSample();
    const double cutOff = strip.getCutOff();
    const int method = strip.getCalcMethod();
    const int number = strip.getStripNumber();

    // A cut-off of 0.0 passes a window that starts at 0.0; it has no index.
    PLA_CHECK("Ensure", cutOff != 0.0, "cutOff != 0.0");
    // Division by zero is avoided by handing on NaN, which the finite test below turns into a
    // failed analysis.
    const OdIndex exact = cutOff != 0.0 ? OdIndex(sample, cutOff) : OdIndex(std::numeric_limits<double>::quiet_NaN());
    const double index = exact.value();
    // Also catches a sample that is not finite and a quotient that overflows. No comparison may
    // see NaN, since OdIndex would report it as equal to any boundary.
    if (!std::isfinite(index)) {
        LUM_LOG_ERROR(0, L"No valid index for strip #%d (sample %.3f, cut-off %.3f)", number, sample, cutOff);
        return failAnalysis(strip, method);
    }

    switch (static_cast<OdTestType>(method)) {
    case OdTestType::Qualitative:
    case OdTestType::SemiQuantitative: {
        // The class comes from the unrounded index, not from the text: 0.96 is shown as "1.0" and
        // is still "Neg".
        const OdInterpretation code = prInterpretIndex(exact, method);
        strip.setResult(prGetInterpretationText(static_cast<int>(code)));
        strip.setInterpretedResult(prFormatIndex(index));
        logFinished(strip, method, &index);
        return OdResultOutcome::ResultStored;
    }
    case OdTestType::Quantitative:
    case OdTestType::QuantitativeWithBorder: {
        const double x0 = strip.getCalibratorAIndex();
        // Calibrator B's node is fixed at 1.0, the index of a sample that equals the cut-off; the
        // other three come from the strip.
        const double x1 = kCalibratorBIndex;
        const double x2 = strip.getCalibratorCIndex();
        const double x3 = strip.getCalibratorDIndex();
        // Coinciding nodes would divide by zero in the divided differences.
        if (x0 == x1 || x0 == x2 || x0 == x3 || x1 == x2 || x1 == x3 || x2 == x3) {
            LUM_LOG_ERROR(0, L"Calibrator indices %.1f, %.1f, %.1f, %.1f of strip #%d are not distinct", x0, x1, x2,
                          x3, number);
            return failAnalysis(strip, method);
        }
        const double calibratorD = strip.getCalibratorD();
        const double ys[4] = {strip.getCalibratorA(), strip.getCalibratorB(), strip.getCalibratorC(), calibratorD};
        double value = prCalculateCurveValue(index, x0, x1, x2, x3, ys[0], ys[1], ys[2], ys[3]);
        // Calibrator D is tested as well because it replaces the curve value for an index above
        // its node.
        if (!std::isfinite(value) || !std::isfinite(calibratorD)) {
            LUM_LOG_ERROR(0, L"No valid curve value for strip #%d (index %.2f)", number, index);
            return failAnalysis(strip, method);
        }
        // The curve passes through every calibrator: on a node its value is
        // the calibrator's, whatever the rounding of the index.
        const double xs[4] = {x0, x1, x2, x3};
        // prCalculateCurveValue() finds a node only when the doubles are equal; this repeats the
        // test with the exact fraction, so a quotient one bit off a node still gets the
        // calibrator's value. It has to run before the limits below.
        for (int i = 0; i < 4; ++i) {
            if (exact.compare(xs[i]) == 0) {
                value = ys[i];
            }
        }
        const OMString unit = strip.getUnits();
        OMString text;
        // Above the last node the cubic is extrapolated and may bend either way, even below zero,
        // so this test comes before the one for non-positive values. An index exactly on the node
        // is shown without ">".
        if (exact.compare(x3) > 0) {
            value = calibratorD;
            text = prFormatValue(">", value, unit);
        } else if (value <= 0.0) {
            value = kSmallestValue;
            text = prFormatValue("<", value, unit);
        } else {
            text = prFormatValue("", value, unit);
        }
        // Classifies the value after the limits were applied, so the class belongs to the number
        // shown: calibrator D for ">", 0.1 for "<".
        const OdInterpretation code =
            prInterpretValue(value, strip.getCalibratorB(), strip.getBorderlineMin(), strip.getBorderlineMax(), method);
        strip.setResult(prGetInterpretationText(static_cast<int>(code)));
        strip.setInterpretedResult(text);
        logFinished(strip, method, nullptr);
        return OdResultOutcome::ResultStored;
    }
    default:
        break;
    }
    // OdTestType::Unknown ends here too, as does any number outside the enum.
    PLA_CHECK("Assert", false, "false");
    LUM_LOG_ERROR(0, L"Unknown calculation method %d for strip #%d", method, number);
    return failAnalysis(strip, method);
}

OdInterpretation OdResultCalculationImpl::prInterpretIndex(double index, int method) {
    // Without a fraction the comparison uses doubles; 6.0 / 5.0 gives the same double as 1.2, so a
    // plain 1.2 still counts as on the boundary.
    return prInterpretIndex(OdIndex(index), method);
}

OdInterpretation OdResultCalculationImpl::prInterpretIndex(const OdIndex& index, int method) {
    // 1.0 and 1.2 as fractions: 6/5, not the double nearest to 1.2.
    const bool belowOne = index.compare(1, 1) < 0;
    switch (static_cast<OdTestType>(method)) {
    case OdTestType::Qualitative:
        return belowOne ? OdInterpretation::Neg : OdInterpretation::Pos;
    case OdTestType::SemiQuantitative:
        if (belowOne) {
            return OdInterpretation::Neg;
        }
        // The upper boundary belongs to the borderline class: sample 0.3 on cut-off 0.25 is
        // exactly 6/5 and gives "Bord".
        return index.compare(6, 5) <= 0 ? OdInterpretation::Bord : OdInterpretation::Pos;
    default:
        PLA_CHECK("Assert", false, "false");
        return OdInterpretation::None;
    }
}

OdInterpretation OdResultCalculationImpl::prInterpretValue(double value, double calibratorB, double borderlineMin,
                                                         double borderlineMax, int method) {
    switch (static_cast<OdTestType>(method)) {
    case OdTestType::Quantitative:
        // A value equal to calibrator B is already positive.
        return value < calibratorB ? OdInterpretation::Neg : OdInterpretation::Pos;
    case OdTestType::QuantitativeWithBorder:
        if (value < borderlineMin) {
            return OdInterpretation::Neg;
        }
        // Both borderline limits are inclusive; the lower one was settled by the strict test
        // above.
        return value <= borderlineMax ? OdInterpretation::Bord : OdInterpretation::Pos;
    default:
        PLA_CHECK("Assert", false, "false");
        return OdInterpretation::None;
    }
}

// Compiled without contraction into fused multiply-adds: the rounding of each
// step is part of the result at the interpretation boundaries.
double OdResultCalculationImpl::prCalculateCurveValue(double x, double x0, double x1, double x2, double x3, double y0,
                                                    double y1, double y2, double y3) {
    // Slopes between neighbouring nodes, then slopes of those slopes. With nodes 0, 1, 2, 3 and
    // values 0, 1, 8, 27 the first row is 1, 7, 19, the second 3, 6 and the last 1; at x = 1.5 the
    // sum is 1.5 + 2.25 - 0.375 = 3.375, which is 1.5 cubed.
    const double d01 = (y1 - y0) / (x1 - x0);
    const double d12 = (y2 - y1) / (x2 - x1);
    const double d23 = (y3 - y2) / (x3 - x2);
    const double d012 = (d12 - d01) / (x2 - x0);
    const double d123 = (d23 - d12) / (x3 - x1);
    const double d0123 = (d123 - d012) / (x3 - x0);
    const double value =
        y0 + d01 * (x - x0) + d012 * (x - x0) * (x - x1) + d0123 * (x - x0) * (x - x1) * (x - x2);
    if (!std::isfinite(value)) {
        return value; // a curve that overflows is none, at a node too
    }
    const double xs[4] = {x0, x1, x2, x3};
    const double ys[4] = {y0, y1, y2, y3};
    // The rounded sum can miss a node's value by a last bit, enough to change the class when that
    // value is itself a boundary, as calibrator B is.
    for (int i = 0; i < 4; ++i) {
        if (x == xs[i]) {
            return ys[i];
        }
    }
    return value;
}

OMString OdResultCalculationImpl::prGetInterpretationText(int code) {
    switch (code) {
    case static_cast<int>(OdInterpretation::Neg):
        return "Neg";
    case static_cast<int>(OdInterpretation::Pos):
        return "Pos";
    case static_cast<int>(OdInterpretation::Bord):
        return "Bord";
    case static_cast<int>(OdInterpretation::QcFailed):
        return "QC Failed";
    case static_cast<int>(OdInterpretation::AnalyseFailed):
        return "Analyse Failed";
    default:
        // OdInterpretation::None also lands here, so an unexpected method ends in an empty result
        // text.
        PLA_CHECK("Assert", false, "false");
        return OMString();
    }
}

OMString OdResultCalculationImpl::prGetTestTypeText(int method) {
    switch (method) {
    case static_cast<int>(OdTestType::Qualitative):
        return "Qualitative";
    case static_cast<int>(OdTestType::SemiQuantitative):
        return "Semi-quanitative";
    case static_cast<int>(OdTestType::Quantitative):
        return "Quantitative";
    case static_cast<int>(OdTestType::QuantitativeWithBorder):
        return "Quantitative with border";
    case static_cast<int>(OdTestType::Unknown):
        return "Unknown";
    default:
        PLA_CHECK("Assert", false, "false");
        return OMString();
    }
}

OMString OdResultCalculationImpl::prFormatIndex(double index) {
    return formatted("%.1f", index);
}

OMString OdResultCalculationImpl::prFormatValue(const char* prefix, double value, const OMString& unit) {
    // No space follows the prefix: ">", 200 and "U" give ">200.0 U".
    return OMString(prefix) + formatted("%.1f %s", value, unit.getBuffer());
}
