/*
 * Puts scripted inputs and outputs behind the two control interfaces and records how the module
 * uses them. A test sets readings, failures and withheld ids; the module fetches an input or
 * output by id and calls it, and getValue and setOutputLevel store what happened under the lock of
 * one Observed, then signal it. The test blocks in waitFor until the recorded state satisfies its
 * predicate. The fakes keep only a reference to the Observed, so it must be created before the
 * controls and outlive them.
 */
#pragma once
// Stand-ins for the device library's analog controls: while one lives it is
// the control's instance and hands out recording inputs and outputs. The
// module under test calls them on its own thread; the test reads what they
// saw and waits on it.
#include "LumAnalogInputCtrl.h"
#include "LumAnalogOutputCtrl.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace meastest {

// One lock and one signal for everything the fakes record.
class Observed {
public:
    // Runs f under the lock and returns its result by value, so a vector leaves as a copy that
    // later writes cannot touch. The mutex is not recursive: f must not call with() or an accessor
    // built on it.
    template <class F>
    auto with(F f) {
        std::lock_guard lock(m_mutex);
        return f();
    }
    void changed() { m_changed.notify_all(); }
    // Waits (real time, generous) until pred holds; pred takes no lock of
    // ours (it may read the fakes through their accessors).
    bool waitFor(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(30),
                 std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
        // The steady clock keeps the limit right even if the wall clock is set during a test.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            // pred runs before the deadline is looked at, so it is tested at least once even with
            // a limit of zero.
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::unique_lock lock(m_mutex);
            // A change that lands between pred() and this wait wakes nobody. The short timeout
            // covers that case, and also predicates on state that never signals: pred is simply
            // tested again after at most one poll interval or so.
            m_changed.wait_for(lock, poll);
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

class FakeAnalogInput : public LumAnalogInput {
public:
    explicit FakeAnalogInput(Observed& observed) : m_observed(observed) {}
    // The next readings: this value, or this failure.
    void set(unsigned short value, LUM_RETVAL result = LUM_OK) {
        // Value and result change under one lock, so a concurrent getValue cannot pair the new
        // value with the old result.
        m_observed.with([&] {
            m_value = value;
            m_result = result;
        });
    }
    int reads() {
        return m_observed.with([&] { return m_reads; });
    }

    LUM_RETVAL initialise() override { return LUM_OK; }
    LUM_RETVAL getValue(unsigned short& value) override {
        LUM_RETVAL result = m_observed.with([&] {
            // A failed read counts too, and leaves the caller's variable untouched.
            ++m_reads;
            if (m_result == LUM_OK) {
                value = m_value;
            }
            return m_result;
        });
        // Signalled after with() has released the lock, so a woken waiter does not run straight
        // into it.
        m_observed.changed();
        return result;
    }
    LUM_RETVAL setGain(double) override { return LUM_OK; }
    LUM_RETVAL getGain(double& gain) override {
        gain = 1.0;
        return LUM_OK;
    }
    LUM_RETVAL setTimeForMeanValue(unsigned int) override { return LUM_OK; }
    LUM_RETVAL getAverageMean(double& mean, unsigned int& timestamp) override {
        mean = m_value;
        timestamp = 0;
        return LUM_OK;
    }
    LUM_RETVAL getDetecSig(double*, unsigned int, unsigned int*) override { return LUM_ERROR; }

protected:
    bool classInvariant() override { return true; }

private:
    Observed& m_observed;
    unsigned short m_value = 0;
    LUM_RETVAL m_result = LUM_OK;
    int m_reads = 0;
};

class FakeAnalogOutput : public LumAnalogOutput {
public:
    explicit FakeAnalogOutput(Observed& observed) : m_observed(observed) {}
    // Every write from now on fails (or succeeds again); failed writes are recorded too.
    void setFailing(bool failing) {
        m_observed.with([&] { m_failing = failing; });
    }
    std::vector<unsigned short> levels() {
        return m_observed.with([&] { return m_levels; });
    }

    LUM_RETVAL initialise() override { return LUM_OK; }
    LUM_RETVAL getOutputLevel(unsigned short& level) override {
        // Reads 0 before the first write, then the last recorded level, even if that write was
        // answered with LUM_ERROR.
        level = m_observed.with([&] { return m_levels.empty() ? 0 : m_levels.back(); });
        return LUM_OK;
    }
    LUM_RETVAL setOutputLevel(unsigned short level) override {
        LUM_RETVAL result = m_observed.with([&] {
            m_levels.push_back(level);
            return m_failing ? LUM_ERROR : LUM_OK;
        });
        m_observed.changed();
        return result;
    }
    unsigned int getMaxOutputLevel() override { return 65535; }
    unsigned int getDefaultOutputLevel() override { return 0; }
    void setDefaultOutputLevel(unsigned short) override {}
    // Goes through setOutputLevel, so a reset shows up in levels() as a 0 and fails while
    // setFailing(true) holds.
    LUM_RETVAL reset() override { return setOutputLevel(0); }

protected:
    bool classInvariant() override { return true; }

private:
    Observed& m_observed;
    bool m_failing = false;
    std::vector<unsigned short> m_levels;
};

class FakeAnalogInputCtrl : public LumAnalogInputCtrl {
public:
    explicit FakeAnalogInputCtrl(Observed& observed) {
        for (auto& input : m_inputs) {
            input = std::make_unique<FakeAnalogInput>(observed);
        }
    }
    // The test's own access: it ignores withhold() and checks no range, so id must be below
    // MAX_NO_ANALOG_INPUT.
    FakeAnalogInput& input(ANALOG_INPUT id) { return *m_inputs[id]; }
    // Ids the control does not hand out.
    void withhold(ANALOG_INPUT id) { m_withheld[id] = true; }

    LumAnalogInput* getAnalogInput(ANALOG_INPUT id) override {
        // The range test comes first, so an id out of range yields nullptr before either array is
        // indexed. The control keeps ownership of the input it returns.
        return id < MAX_NO_ANALOG_INPUT && !m_withheld[id] ? m_inputs[id].get() : nullptr;
    }
    LUM_RETVAL initialise() override { return LUM_OK; }

protected:
    bool classInvariant() override { return true; }

private:
    std::array<std::unique_ptr<FakeAnalogInput>, MAX_NO_ANALOG_INPUT> m_inputs;
    // Value-initialised to false: each id is handed out until it is withheld.
    std::array<bool, MAX_NO_ANALOG_INPUT> m_withheld{};
};

class FakeAnalogOutputCtrl : public LumAnalogOutputCtrl {
public:
    explicit FakeAnalogOutputCtrl(Observed& observed) {
        for (auto& output : m_outputs) {
            output = std::make_unique<FakeAnalogOutput>(observed);
        }
    }
    FakeAnalogOutput& output(ANALOG_OUTPUT id) { return *m_outputs[id]; }
    void withhold(ANALOG_OUTPUT id) { m_withheld[id] = true; }

    LumAnalogOutput* getAnalogOutput(ANALOG_OUTPUT id) override {
        // Same order as for the inputs: range first, then the withheld flag. The caller gets a
        // borrowed pointer that dies with the control.
        return id < MAX_NO_ANALOG_OUTPUT && !m_withheld[id] ? m_outputs[id].get() : nullptr;
    }
    LUM_RETVAL initialise() override { return LUM_OK; }

protected:
    bool classInvariant() override { return true; }

private:
    std::array<std::unique_ptr<FakeAnalogOutput>, MAX_NO_ANALOG_OUTPUT> m_outputs;
    std::array<bool, MAX_NO_ANALOG_OUTPUT> m_withheld{};
};

} // namespace meastest
