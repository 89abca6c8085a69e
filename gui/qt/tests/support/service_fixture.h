#pragma once
// The main view on the screen over a stand-in start-up and a session that
// journals every request (with the connection's kind) and tells the wash
// buffer in use; message boxes recorded and answered with Enter. For the
// settings and service dialogs' tests.
#include "GuiGlobals.h"
#include "MessageBox.h"
#include "frame_fixture.h"
#include "guitest.h"

#include "appsettings.h"

#include <QDialog>
#include <QPushButton>
#include <QRect>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace servicetest {

using viewtest::Texts;

class ServiceSession : public viewtest::FakeSession {
public:
    explicit ServiceSession(viewtest::Journal& journal) : FakeSession(journal), m_journal(journal) {}
    void inConnectToPC(int useModem, AppSettings* settings) override {
        m_journal.add("inConnectToPC " + std::to_string(useModem) + (settings == getAppSettings() ? "" : " foreign"));
    }
    bool isWashBuffer2Selected() override { return washBuffer2; }
    std::atomic<bool> washBuffer2{false};

private:
    viewtest::Journal& m_journal;
};

class ServiceFixture : public qttest::FrameFixture<ServiceSession> {
protected:
    // The frame goes while the boxes are still recorded.
    ~ServiceFixture() override { m_frame.reset(); }

    void startFrame() {
        FrameFixture::startFrame();
        m_boxes.boxes.clear();
    }

    // Runs the dialog on the view's client area with action inside it.
    template <class Dialog>
    static int runOnView(Dialog& dialog, const std::function<void(QDialog&)>& action) {
        dialog.setRect(QRect(0, 0, 640, 480));
        qttest::whenModal(action);
        return dialog.DoModal();
    }

    // A dialog's button as it should open: its place and caption.
    struct PlacedButton {
        int id;
        QRect place;
        const char* caption;
    };
    // Each button there, at its place, with its caption, and in the state
    // given (QWidget::isVisible, QWidget::isEnabled).
    static void expectButtons(const QDialog& shown, const std::vector<PlacedButton>& expected,
                              bool (QWidget::*state)() const) {
        for (const PlacedButton& e : expected) {
            QPushButton* b = button(shown, e.id);
            ASSERT_NE(b, nullptr) << e.id;
            EXPECT_EQ(b->geometry(), e.place) << e.id;
            EXPECT_EQ(b->text(), e.caption);
            EXPECT_TRUE((b->*state)()) << e.id;
        }
    }

    std::wstring boxText(size_t index) const {
        return index < m_boxes.boxes.size() ? m_boxes.boxes[index].text : L"<none>";
    }

    guitest::BoxRecorder m_boxes;
};

} // namespace servicetest
