/*
 * Keeps the bar position and time left of a run through two phases: plate steps, then the needle
 * wash once m_finishing is set. start() must come first; events then go through updateTimeLeft().
 */
#include "AnalyseProgress.h"

#include <algorithm>

void AnalyseProgress::start(int nofSteps, int totalProcessTime, int timeslot, int washEstimate) {
    m_finishing = false;
    m_stepsDone = 0;
    m_position = 0;
    m_washEstimate = std::max(washEstimate, 0);
    m_total = std::max(nofSteps, 0);
    // The extra minute offsets the one updateTimeLeft(true) takes off below while more than 120
    // steps remain: 3600 becomes 3660, then 3600.
    m_timeLeft = totalProcessTime + kTickSeconds;
    m_timeslot = timeslot;
    m_total += static_cast<int>(static_cast<unsigned>(m_washEstimate) / 60U);
    if (m_total == 0) {
        m_total = 1;
    }
    updateTimeLeft(true);
}

void AnalyseProgress::stepDone() {
    // Set before counting, so a first step leaves the bar at 0.
    prSetPosition(m_stepsDone);
    ++m_stepsDone;
    updateTimeLeft(false);
}

void AnalyseProgress::tick() {
    if (m_stepsDone == 0) {
        m_stepsDone = 1;
    }
    updateTimeLeft(true);
}

void AnalyseProgress::washStarted() {
    m_finishing = true;
    m_timeLeft = m_washEstimate + kTickSeconds;
    updateTimeLeft(true);
}

void AnalyseProgress::updateTimeLeft(bool byTimer) {
    const int remaining = m_total - m_stepsDone;
    if (!m_finishing) {
        if (byTimer && remaining > kStepBoundary) {
            m_timeLeft -= kTickSeconds;
        }
        if (!byTimer && remaining <= kStepBoundary) {
            m_timeLeft = remaining * m_timeslot;
        }
    } else {
        // In the wash byTimer no longer matters: each call takes a minute and moves the bar.
        m_timeLeft -= kTickSeconds;
        prSetPosition(m_stepsDone);
        ++m_stepsDone;
    }
    if (m_timeLeft < 1) {
        m_timeLeft = 0;
    }
}

void AnalyseProgress::prSetPosition(int position) {
    // The bar stands within its range.
    m_position = std::clamp(position, 0, m_total);
}
