#pragma once
// What the main view's tests share: a display that journals what would be
// shown (one line per change), and the GUI thread's message loop run until a condition holds or a
// time limit passes.
#include "ViewDisplay.h"

#include "plat/text.h"
#include "plat/window.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace viewtest {

// Writes every change as one line ("caption 1000 Shut Down", "enable 1001 1",
// "wait cursor on", "power off", ...).
class LineDisplay : public ViewDisplay {
public:
    using Sink = std::function<void(const std::string& line)>;
    explicit LineDisplay(Sink sink) : m_sink(std::move(sink)) {}

    void placeControl(int control, int x, int y, int width, int height, bool keepSize) override {
        std::string line = "place " + std::to_string(control) + " at " + std::to_string(x) + "," + std::to_string(y);
        if (!keepSize) {
            line += " size " + std::to_string(width) + "x" + std::to_string(height);
        }
        m_sink(line);
    }
    void setCaption(int control, const std::wstring& text) override {
        m_sink("caption " + std::to_string(control) + " " + plat::narrow(text));
    }
    void enableControl(int control, bool enable) override {
        m_sink("enable " + std::to_string(control) + (enable ? " 1" : " 0"));
    }
    void beginWaitCursor() override { m_sink("wait cursor on"); }
    void endWaitCursor() override { m_sink("wait cursor off"); }
    void powerOff() override { m_sink("power off"); }

private:
    Sink m_sink;
};

class JournalDisplay {
public:
    JournalDisplay()
        : display([this](const std::string& line) {
              std::lock_guard<std::mutex> hold(m_lock);
              m_lines.push_back(line);
          }) {}

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    bool has(const std::string& line) const {
        for (const std::string& l : lines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    // The lines from the first one equal to from on.
    std::vector<std::string> linesFrom(const std::string& from) const {
        std::vector<std::string> all = lines();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == from) {
                return {all.begin() + long(i), all.end()};
            }
        }
        return {};
    }
    void clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

    LineDisplay display;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Dispatches the calling thread's messages until done() holds after one of
// them (true), or until limit has passed (false).
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) {
        return true;
    }
    constexpr plat::MessageId kLimit = 0x0400;
    bool timedOut = false;
    const plat::WindowHandle watch = plat::createWindow(
        [&timedOut](plat::WindowHandle, plat::MessageId message, plat::WParam, plat::LParam) {
            if (message == kLimit) {
                timedOut = true;
            }
            return plat::LParam{0};
        });
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!wake.wait_for(hold, limit, [&] { return finished; })) {
            plat::postMessage(watch, kLimit, 0, 0);
        }
    });
    bool result = false;
    plat::Message message;
    while (plat::getMessage(message)) {
        plat::dispatchMessage(message);
        if (done()) {
            result = true;
            break;
        }
        if (timedOut) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        finished = true;
    }
    wake.notify_all();
    watchdog.join();
    plat::destroyWindow(watch);
    return result;
}

} // namespace viewtest
