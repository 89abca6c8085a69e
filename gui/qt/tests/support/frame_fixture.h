#pragma once
// The main view in its frame on the offscreen screen over the stand-in
// start-up and a journalling session of SessionType: the frame started and
// the view's start-up run, the form's buttons and a dialog's controls by id,
// and the session's reports given from another thread, as the session's
// thread gives them.
#include "CallBackHandler.h"
#include "LumenoViewWidget.h"
#include "MainFrame.h"
#include "qttest.h"
#include "view_fixture.h"

#include "SessionCbif.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace qttest {

template <class SessionType = viewtest::FakeSession>
class FrameFixture : public viewtest::ViewFixture<SessionType> {
protected:
    ~FrameFixture() override { m_frame.reset(); }

    void startFrame() {
        m_frame = std::make_unique<MainFrame>(this->startUp());
        ASSERT_TRUE(m_frame->start());
        ASSERT_TRUE(m_frame->viewWidget().view().OnInitialUpdate(640, 480));
    }

    LumenoViewWidget& widget() { return m_frame->viewWidget(); }
    CLumenoView& view() { return widget().view(); }
    // A button of the main view's form.
    QPushButton* button(int id) { return qobject_cast<QPushButton*>(widget().control(id)); }
    // A button of a dialog or box.
    static QPushButton* button(const QWidget& dialog, int id) {
        return qobject_cast<QPushButton*>(findId(dialog, id));
    }
    // A control's text: a button's caption, a label's or line edit's text.
    static QString text(const QWidget& dialog, int id) {
        QWidget* control = findId(dialog, id);
        if (auto* b = qobject_cast<QPushButton*>(control)) {
            return b->text();
        }
        return control != nullptr ? control->property("text").toString() : QString();
    }

    // A session report from another thread, as the session's thread gives it.
    void report(const std::function<void(SessionCbif&)>& call) {
        SessionCbif* receiver = this->m_session->receiver;
        ASSERT_NE(receiver, nullptr);
        std::thread reporter([receiver, call] { call(*receiver); });
        reporter.join();
    }
    void report(void (SessionCbif::*call)()) {
        report([call](SessionCbif& receiver) { (receiver.*call)(); });
    }

    std::unique_ptr<MainFrame> m_frame;
};

} // namespace qttest
