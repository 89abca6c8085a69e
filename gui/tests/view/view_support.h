#pragma once
// What the main view's tests share: a display that journals what would be
// shown, and the GUI thread's message loop run until a condition holds or a
// time limit passes.
#include "ViewDisplay.h"

#include "plat/window.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace viewtest {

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

    HeadlessViewDisplay display;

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
