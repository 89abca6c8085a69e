#pragma once
// Correction steps of the dispense station's stepper pump, read from a text
// file of pairs "upperLimit correction" (white space, line ends included,
// separates the numbers). A move of n steps gets the correction of the first
// entry whose upper limit is at or above n; the entries stay in file order.
#include <array>
#include <cstdint>

class CompensationTable {
public:
    static constexpr int kMaxEntries = 4096;

    CompensationTable() = default;
    virtual ~CompensationTable() = default;

    // Opens path as given (no directory put in front). False when it cannot
    // be opened (the old table stays); otherwise the table is replaced by the
    // pairs read up to the first that is not two numbers, at most
    // kMaxEntries, and the result is true even when none was read.
    bool loadTable(const char* path);
    // The correction for a move of steps; 0 when no entry covers it.
    std::int32_t getCompensation(std::uint32_t steps) const;

    std::int32_t getNumberOfEntries() const { return numberOfEntries; }

private:
    struct Entry {
        std::int32_t correction = 0;
        std::uint32_t upperLimit = 0; // compared unsigned: -1 in the file is the largest
    };

    std::int32_t numberOfEntries = 0;
    std::array<Entry, kMaxEntries> entries{};
};
