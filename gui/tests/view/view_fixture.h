#pragma once
// The base of the main view's tests, with and without a window: the sample
// tree in a fresh data root (with its log folder), the GUI's globals reset
// and the failed checks drained, the stand-in start-up that creates a session
// of SessionType (or none), and at the end everything a start-up left taken
// down: the framework, the session, the channels, the globals. The view or
// frame belongs to the derived fixture, and so goes first.
#include "view_fakes.h"

#include "GuiGlobals.h"
#include "SysStartup.h"

#include "failurelog.h"
#include "placontract.h"
#include "temp_root.h"

#include "LumLogHolder.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace viewtest {

template <class SessionType = FakeSession>
class ViewFixture : public ::testing::Test {
protected:
    ViewFixture() {
        resetGuiGlobalsForTest();
        PLAContract::setMessageBoxMode(0);
        drainFailedChecks();
        std::filesystem::copy(SAMPLE_CONFIG_DIR, m_root.path(), std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(m_root.path() / "NAND Store/MCU/Log");
    }
    ~ViewFixture() override { takeDown(); }

    // The view's start-up, through the stand-in that creates the session (or
    // none).
    std::function<std::unique_ptr<SysStartup>()> startUp(bool createSession = true) {
        return [this, createSession] {
            return std::make_unique<FakeStartUp<SessionType>>(m_journal, m_sight, m_session, createSession);
        };
    }

    // What a start-up left, taken down after its view has gone.
    void takeDown() {
        if (NTHandleCloser::instance() != nullptr) {
            OXF::end();
        }
        m_session.reset();
        detachFailureLog();
        delete LumLogHolder::instance();
        resetGuiGlobalsForTest();
        drainFailedChecks();
    }

    // The journal's entries from index from on.
    Texts journalFrom(size_t from) const {
        const Texts all = m_journal.entries();
        return from < all.size() ? Texts(all.begin() + static_cast<long>(from), all.end()) : Texts();
    }

    std::string errorLog() const { return m_root.read("NAND Store/MCU/Log/VevevariError.txt"); }

    TempRoot m_root;
    Journal m_journal;
    StartUpSight m_sight;
    std::unique_ptr<SessionType> m_session;

private:
    static void drainFailedChecks() {
        Texts drained;
        PLAContract::getFailedChecks(drained);
    }
};

} // namespace viewtest
