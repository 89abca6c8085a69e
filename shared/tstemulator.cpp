#include "tstemulator.h"

#include "placontract.h"

#include <climits>

TstEmulator::TstEmulator() {
    PLA_INVARIANT(classInvariantEmul());
}

TstEmulator::~TstEmulator() {
    m_pTestLogger = nullptr;
}

void TstEmulator::setFailure(int armed, int callNo) {
    m_callCounter = 0;
    m_callNo = callNo;
    m_armed = armed;
}

bool TstEmulator::shouldFail() {
    PLA_INVARIANT(classInvariantEmul());
    PLA_REQUIRE(m_callCounter >= 0);
    PLA_REQUIRE(m_callNo > 0);
    if (m_callCounter < m_callNo) {
        ++m_callCounter;
        return m_armed != 0 && m_callCounter == m_callNo;
    }
    // Past the armed call: counts on, saturating on a very long run.
    if (m_callCounter < INT_MAX) {
        ++m_callCounter;
    }
    return false;
}

// "this != 0": always true for a live object in C++.
bool TstEmulator::classInvariantEmul() const {
    return true;
}
