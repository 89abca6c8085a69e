/*
 * Keeps a quotient as an integer fraction where both operands are short decimals, and compares it
 * by cross-multiplication instead of division. The constructor builds that fraction through
 * decimalOf(); when an operand has no such form, the cut-off is zero or a product overflows, only
 * the double remains and the comparisons fall back on it.
 */
#include "OdIndex.h"

#include <cmath>

namespace {

// NaN fails both tests and yields 0, as if equal, so a caller has to turn it away first.
int order(double a, double b) {
    return (a > b) - (a < b);
}

// a * b, or false when it does not fit.
bool product(long long a, long long b, long long& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

} // namespace

std::optional<OdIndex::Fraction> OdIndex::decimalOf(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e6) {
        return std::nullopt;
    }
    // The smallest denominator that fits wins: 0.25 fails as 0/1 and as 3/10 and is taken as
    // 25/100.
    for (const long long denominator : {1LL, 10LL, 100LL, 1000LL}) {
        const double numerator = std::round(value * static_cast<double>(denominator));
        if (numerator / static_cast<double>(denominator) == value) {
            return Fraction{static_cast<long long>(numerator), denominator};
        }
    }
    return std::nullopt;
}

OdIndex::OdIndex(double sample, double cutOff) : m_value(sample / cutOff) {
    const auto s = decimalOf(sample);
    const auto c = decimalOf(cutOff);
    if (!s || !c || c->numerator == 0) {
        return;
    }
    // (s.n / s.d) / (c.n / c.d) = (s.n * c.d) / (s.d * c.n)
    long long numerator = 0;
    long long denominator = 0;
    if (!product(s->numerator, c->denominator, numerator) || !product(s->denominator, c->numerator, denominator)) {
        return;
    }
    // A negative cut-off makes the denominator negative, which would reverse the order of the
    // cross products in compare().
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    m_exact = Fraction{numerator, denominator};
}

OdIndex::OdIndex(double index) : m_value(index) {}

int OdIndex::compare(long long numerator, long long denominator) const {
    if (m_exact) {
        long long left = 0;
        long long right = 0;
        // 0.3 / 0.25 is held as 300/250; against 6/5 both products are 1500, hence 0.
        if (product(m_exact->numerator, denominator, left) && product(numerator, m_exact->denominator, right)) {
            return (left > right) - (left < right);
        }
    }
    return order(m_value, static_cast<double>(numerator) / static_cast<double>(denominator));
}

int OdIndex::compare(double boundary) const {
    if (m_exact) {
        if (const auto b = decimalOf(boundary)) {
            return compare(b->numerator, b->denominator);
        }
    }
    return order(m_value, boundary);
}
