/*
 * Maps error numbers to text numbers and severities through two constant tables searched from the
 * top. The tables are independent, so a new error may need an entry in both; without one the
 * lookup gives the default and returns false.
 */
#include "ErrorTranslation.h"

#include <cstddef>

namespace {

struct Entry {
    int errorNumber;
    int value;
};

constexpr Entry kTexts[] = {
    {6000, 261},  {11003, 346}, {11005, 341}, {11006, 342}, {11007, 348}, {15002, 411},
    {15003, 412}, {15004, 613}, {17003, 477}, {17004, 476}, {18000, 592}, {18001, 593},
    {18002, 594}, {18003, 595}, {20001, 611}, {20002, 612}, {21000, 597},
};

// 15004, 17003, 17004 and 20002 have a text but no severity of their own.
constexpr Entry kSeverities[] = {
    {6000, 2},  {11003, 2}, {11005, 1}, {11006, 2}, {11007, 2}, {15002, 2}, {15003, 1},
    {18000, 1}, {18001, 1}, {18002, 1}, {18003, 1}, {20001, 2}, {21000, 1},
};

// value is written on both paths, so callers may use it without looking at the result. 17003 gives
// text 477 and true, but severity 2 and false.
template <std::size_t N>
bool lookUp(const Entry (&table)[N], int errorNumber, int& value, int unknown) {
    for (const Entry& entry : table) {
        if (entry.errorNumber == errorNumber) {
            value = entry.value;
            return true;
        }
    }
    value = unknown;
    return false;
}

} // namespace

ErrorTranslation::ErrorTranslation() : m_version("Error translation version 1.3.4.0") {}

ErrorTranslation::~ErrorTranslation() = default;

bool ErrorTranslation::getMessageId(int errorNumber, int& textNumber) const {
    return lookUp(kTexts, errorNumber, textNumber, kUnknownText);
}

bool ErrorTranslation::getSeverity(int errorNumber, int& severity) const {
    return lookUp(kSeverities, errorNumber, severity, kUnknownSeverity);
}
