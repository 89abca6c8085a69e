#pragma once
// The main view on the screen over a stand-in start-up and a session that
// journals every request (with the connection's kind) and tells the wash
// buffer in use; message boxes recorded and answered with Enter. For the
// settings and service dialogs' tests.
#include "CallBackHandler.h"
#include "GuiGlobals.h"
#include "LumenoViewWidget.h"
#include "MainFrame.h"
#include "MessageBox.h"
#include "guitest.h"
#include "qttest.h"
#include "view_fakes.h"

#include "failurelog.h"
#include "placontract.h"
#include "temp_root.h"

#include "LumLogHolder.h"
#include "oxf/OXF.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace servicetest {

using viewtest::Texts;

class ServiceSession : public sessiontest::RecordingSession {
public:
    explicit ServiceSession(viewtest::Journal& journal)
        : RecordingSession([&journal](const std::string& request) { journal.add(request); }),
          m_journal(journal) {}
    void inConnectToPC(int useModem, AppSettings* settings) override {
        m_journal.add("inConnectToPC " + std::to_string(useModem) + (settings == getAppSettings() ? "" : " foreign"));
    }
    bool isWashBuffer2Selected() override { return washBuffer2; }
    std::atomic<bool> washBuffer2{false};

private:
    viewtest::Journal& m_journal;
};

class ServiceStartUp : public SysStartup {
public:
    ServiceStartUp(viewtest::Journal& journal, std::unique_ptr<ServiceSession>& session)
        : m_journal(journal), m_session(session) {}
    bool classInvariant() const override { return true; }
    void startUp(AppSettings*) override { m_session = std::make_unique<ServiceSession>(m_journal); }

private:
    viewtest::Journal& m_journal;
    std::unique_ptr<ServiceSession>& m_session;
};

class ServiceFixture : public ::testing::Test {
protected:
    ServiceFixture() {
        resetGuiGlobalsForTest();
        PLAContract::setMessageBoxMode(0);
        Texts drained;
        PLAContract::getFailedChecks(drained);
        std::filesystem::copy(SAMPLE_CONFIG_DIR, m_root.path(), std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(m_root.path() / "NAND Store/MCU/Log");
    }

    ~ServiceFixture() override {
        m_frame.reset();
        if (NTHandleCloser::instance() != nullptr) {
            OXF::end();
        }
        m_session.reset();
        detachFailureLog();
        delete LumLogHolder::instance();
        resetGuiGlobalsForTest();
        Texts drained;
        PLAContract::getFailedChecks(drained);
    }

    void startFrame() {
        m_frame = std::make_unique<MainFrame>(
            [this] { return std::make_unique<ServiceStartUp>(m_journal, m_session); });
        ASSERT_TRUE(m_frame->start());
        ASSERT_TRUE(m_frame->viewWidget().view().OnInitialUpdate(640, 480));
        m_boxes.boxes.clear();
    }

    LumenoViewWidget& widget() { return m_frame->viewWidget(); }
    CLumenoView& view() { return widget().view(); }
    static QPushButton* button(const QWidget& dialog, int id) {
        return qobject_cast<QPushButton*>(qttest::findId(dialog, id));
    }
    static QString text(const QWidget& dialog, int id) {
        QWidget* control = qttest::findId(dialog, id);
        if (auto* b = qobject_cast<QPushButton*>(control)) {
            return b->text();
        }
        return control != nullptr ? control->property("text").toString() : QString();
    }

    // A session report from another thread, as the session's thread gives it.
    void report(const std::function<void(SessionCbif&)>& call) {
        SessionCbif* receiver = m_session->receiver;
        ASSERT_NE(receiver, nullptr);
        std::thread reporter([receiver, call] { call(*receiver); });
        reporter.join();
    }

    // Journal entries from index from on.
    Texts journalFrom(size_t from) const {
        const Texts all = m_journal.entries();
        return from < all.size() ? Texts(all.begin() + static_cast<long>(from), all.end()) : Texts();
    }

    std::wstring boxText(size_t index) const {
        return index < m_boxes.boxes.size() ? m_boxes.boxes[index].text : L"<none>";
    }

    TempRoot m_root;
    viewtest::Journal m_journal;
    std::unique_ptr<ServiceSession> m_session;
    std::unique_ptr<MainFrame> m_frame;
    guitest::BoxRecorder m_boxes;
};

} // namespace servicetest
