#pragma once
// The expiry of a strip from its barcode: the barcode carries only the last
// digit of the expiry year, so the year is the one ending in that digit
// that fits the current date.
namespace stripexpiry {

// The expiry year for the barcode's year digit (0 to 9) in the current year.
// Before 2010 the 2000s; 2010 to 2025 the nearer of two fixed decades, a tie
// going to the earlier one up to 2020 and to the later one from 2021; from
// 2026 on the year ending in the digit among the ten from five years back to
// four ahead, so that an old strip is never taken for a new one.
int expiryYear(int currentYear, int digit);

// Expired once the expiry year is over, or in it once the month is over.
bool isExpired(int expiryYear, int expiryMonth, int currentYear, int currentMonth);

} // namespace stripexpiry
