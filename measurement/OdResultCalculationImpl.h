#pragma once
// The OD reader's result calculation: the cut-off check, the index
// (sample OD / cut-off OD), and by the strip's calculation method either the
// index itself or a concentration on the standard curve through the four
// calibrators, each interpreted as "Neg", "Pos" or "Bord".
#include "OdIndex.h"
#include "OdResultCalculation.h"

#include "oxf/OMString.h"

// A strip's calculation method (test definition, [Calculations] CalcMethod).
enum class OdTestType : int {
    Qualitative = 0,            // index, two classes at 1.0
    SemiQuantitative = 1,       // index, three classes at 1.0 and 1.2
    Quantitative = 2,           // concentration, two classes at calibrator B
    QuantitativeWithBorder = 3, // concentration, three classes at the borderline limits
    Unknown = 4,
};

enum class OdInterpretation : int {
    Neg = 0,
    Pos = 1,
    Bord = 2,
    QcFailed = 3,
    AnalyseFailed = 4,
    None = 5, // no interpretation (an unexpected method)
};

class OdResultCalculationImpl : public OdResultCalculation {
public:
    OdResultOutcome evaluate(Strip& strip, const OdCutOffBounds& bounds) const override;

    // The steps of evaluate(), in the reader's order.
    // True when the strip's cut-off lies inside the window; logs a failure.
    static bool checkCutOff(const Strip& strip, const OdCutOffBounds& bounds);
    // "QC Failed" and "N/A"; the status stays.
    static void markCutOffFailed(Strip& strip);
    // Index, value, interpretation and texts of a strip that passed the check.
    static OdResultOutcome calculateResult(Strip& strip);

    static OdInterpretation prInterpretIndex(double index, int method);
    // The same with the boundaries 1.0 and 1.2 decided exactly where the
    // index is known exactly.
    static OdInterpretation prInterpretIndex(const OdIndex& index, int method);
    static OdInterpretation prInterpretValue(double value, double calibratorB, double borderlineMin,
                                             double borderlineMax, int method);
    // Newton's cubic through (x0,y0)..(x3,y3) at x, divided differences in
    // their fixed order; the nodes must be distinct. At a node it is that
    // node's value, unless the curve overflows.
    static double prCalculateCurveValue(double x, double x0, double x1, double x2, double x3, double y0,
                                        double y1, double y2, double y3);

    // "Neg", "Pos", "Bord", "QC Failed", "Analyse Failed"; other codes: "Assert"
    // and the empty text.
    static OMString prGetInterpretationText(int code);
    // The method's text for logs and service mode's test name ("Unknown" for 4).
    static OMString prGetTestTypeText(int method);
    static OMString prFormatIndex(double index);                                           // "%.1f"
    static OMString prFormatValue(const char* prefix, double value, const OMString& unit); // prefix "%.1f %s"

    static constexpr double kCalibratorBIndex = 1.0;
    static constexpr double kSmallestValue = 0.1; // shown as "<0.1" for a non-positive value
};
