#include "stripexpiry.h"

#include <cstdlib>

namespace stripexpiry {
namespace {

// The one of a and b nearer to year; preferA on equal distance.
int nearer(int year, int a, int b, bool preferA) {
    const int da = std::abs(a - year);
    const int db = std::abs(b - year);
    if (da == db) {
        return preferA ? a : b;
    }
    return da < db ? a : b;
}

} // namespace

int expiryYear(int currentYear, int digit) {
    if (currentYear < 2010) {
        return 2000 + digit;
    }
    if (currentYear <= 2015) {
        return nearer(currentYear, 2000 + digit, 2010 + digit, true);
    }
    if (currentYear <= 2020) {
        return nearer(currentYear, 2010 + digit, 2020 + digit, true);
    }
    if (currentYear <= 2025) {
        return nearer(currentYear, 2020 + digit, 2010 + digit, true);
    }
    // The one year ending in the digit from five years back to four ahead.
    const int first = currentYear - 5;
    return first + ((digit - first) % 10 + 10) % 10;
}

bool isExpired(int expiryYear, int expiryMonth, int currentYear, int currentMonth) {
    return expiryYear < currentYear || (expiryYear == currentYear && expiryMonth < currentMonth);
}

} // namespace stripexpiry
