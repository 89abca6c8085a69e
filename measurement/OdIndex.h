#pragma once
// The index of a strip, sample OD / cut-off OD, with its exact comparisons.
// The ODs come from raw counts (thousandths) and the curve's node indices
// from barcode digits (tenths); their quotient as a double can lie a last
// bit off a boundary it meets exactly. Where both ODs and the boundary are
// such decimals, a comparison is made on their integers; otherwise on the
// doubles.
#include <optional>

class OdIndex {
public:
    OdIndex(double sample, double cutOff);
    // An index known only as a double.
    explicit OdIndex(double index);

    // The quotient as a double, for the curve and the texts.
    double value() const { return m_value; }
    // Whether the comparisons below are exact.
    bool isExact() const { return m_exact.has_value(); }

    // -1, 0 or 1 as the index lies below, on or above numerator / denominator
    // (denominator > 0).
    int compare(long long numerator, long long denominator) const;
    // The same against a boundary given as a double (a node index).
    int compare(double boundary) const;

    // A fraction with a positive denominator.
    struct Fraction {
        long long numerator;
        long long denominator;
    };
    // The decimal of at most three places that is exactly this double, or
    // nothing (also for magnitudes of a million and more).
    static std::optional<Fraction> decimalOf(double value);

private:
    double m_value;
    std::optional<Fraction> m_exact;
};
