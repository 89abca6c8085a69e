#pragma once
// The result of one measured strip: the cut-off quality check, then the index
// or the standard-curve value and its interpretation, written into the strip.
// The OD reader reaches it through this interface, so its tests can script
// the outcome; OdResultCalculationImpl is the calculation itself.
#include <cstdint>

class Strip;

// Window of the cut-off OD (section "CutOffQualityCheck", Min and Max), both
// bounds inclusive; -1.0 each until the reader has read the file.
struct OdCutOffBounds {
    double min = -1.0;
    double max = -1.0;
};

// What the strip holds after evaluate().
enum class OdResultOutcome {
    ResultStored,   // "Neg", "Pos" or "Bord" and the value text
    CutOffQcFailed, // "QC Failed" and "N/A"
    AnalyseFailed,  // the cut-off passed but no valid result exists: "Analyse Failed", "N/A", status 4
};

// The OD of a raw result count of the OD module (AI_OD_RESULT1/2 hold OD x 1000).
constexpr double odFromRawCount(std::uint16_t raw) {
    return raw / 1000.0;
}

class OdResultCalculation {
public:
    virtual ~OdResultCalculation() = default;

    // Takes the strip's cut-off and OD sample (stored from the raw counts),
    // its calculation method and calibration; writes its result and
    // interpreted result, and status 4 on a failed analysis. Runs on the
    // reader's thread; the strip's state is the reader's to advance.
    // The quality check passed unless the outcome is CutOffQcFailed.
    virtual OdResultOutcome evaluate(Strip& strip, const OdCutOffBounds& bounds) const = 0;

    // The calculation the system runs (an OdResultCalculationImpl).
    static const OdResultCalculation& standard();
};
