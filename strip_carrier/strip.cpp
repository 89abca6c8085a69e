/*
 * Keeps two separate step counters for a strip: nextState moves the processing state, while
 * enterDefaultState sets the chart state to 1 and each null event moves it one further, up to 13.
 */
#include "strip.h"

#include "placontract.h"

Strip::Strip(OMThread* thread) {
    if (thread != nullptr) {
        setThread(thread, 0);
    }
}

Strip::~Strip() = default;

// "this != 0": always true for a live object in C++.
bool Strip::classInvariant() const {
    return true;
}

void Strip::nextState() {
    if (m_state >= StripState::FirstDispense && m_state < StripState::Finished) {
        ++m_state;
        return;
    }
    PLA_ASSERT(false);
}

OMString Strip::getControlResultText(OMString result) {
    const bool passed = result == "Neg" || result == "Pos" || result == "Bord";
    return passed ? OMString("Passed") : OMString("Failed");
}

void Strip::enterDefaultState() {
    enterChartState(1);
}

void Strip::enterChartState(int state) {
    m_chartState = state;
    if (state < kChartStates) {
        incrementNullConfig(); // every state but the last has a completion transition
    }
}

int Strip::dispatchEvent(OMEventId /*id*/) {
    // Each step settles one pending completion and registers the next: state 12 is counted on
    // entry and settled here, and 13 adds none, so the count balances.
    if (m_chartState >= 1 && m_chartState < kChartStates && isEvent(OMEventIdNull)) {
        decrementNullConfig();
        enterChartState(m_chartState + 1);
        return 1;
    }
    return 0;
}
