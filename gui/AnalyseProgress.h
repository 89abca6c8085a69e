#pragma once
// The analyse dialog's progress and time-left arithmetic, without a window:
// the bar's range (the run's plate steps plus the needle wash's estimate in
// minutes), the steps done, and the time left in seconds, which counts down
// a minute per timer tick while more than 120 steps remain, is recomputed
// from the remaining steps and the time slot at every later step, and
// counts down again during the needle wash (one bar step per minute then).
class AnalyseProgress {
public:
    static constexpr int kTickSeconds = 60;
    // Steps left from which on the time left follows the steps.
    static constexpr int kStepBoundary = 120;

    // nofSteps, totalProcessTime (s) and timeslot (s/step) of the run;
    // washEstimate: seconds of the needle wash after it (below 0 counts 0).
    void start(int nofSteps, int totalProcessTime, int timeslot, int washEstimate);

    // A step of the run finished (the bar shows the steps done so far).
    void stepDone();
    // The minute timer ticked.
    void tick();
    // The run ended and the needle wash started.
    void washStarted();

    // The bar's range is 0 to total(); position() is where it stands.
    int total() const { return m_total; }
    int position() const { return m_position; }
    int stepsDone() const { return m_stepsDone; }
    bool finishing() const { return m_finishing; }
    // Seconds, never below 0.
    int timeLeft() const { return m_timeLeft; }
    // Whole minutes of timeLeft().
    int minutesLeft() const { return m_timeLeft / 60; }

    // The time-left update: by the timer (true) or by a step (false).
    void updateTimeLeft(bool byTimer);

private:
    void prSetPosition(int position);

    int m_stepsDone = 0;
    int m_total = 1;
    int m_timeLeft = 0;
    int m_timeslot = 0;
    int m_washEstimate = 0;
    int m_position = 0;
    bool m_finishing = false;
};
