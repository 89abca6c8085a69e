/*
 * Builds the main view's picture and buttons and connects them to the view's logic in both
 * directions. Clicks call the CLumenoView handlers, and the view acts back on the widgets by id
 * through the display methods. Dialogs it asks for are run by DialogFactory with this widget as
 * opener. Changes of the enabled buttons are gathered and logged once control is back in the event
 * loop.
 */
#include "LumenoViewWidget.h"

#include "DialogFactory.h"
#include "LumDialog.h"
#include "Pictures.h"
#include "ScreenLog.h"
#include "WaitCursor.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// The form's own captions, left to right.
struct FormButton {
    int id;
    const char* caption;
};
constexpr FormButton kFormButtons[] = {
    {IDC_SHUT_DOWN, "Shut Down"},
    {IDC_SETTINGS, "Settings"},
    {IDC_ARCHIVE, "Archive"},
    {IDC_START_ANALYZE, "Start Analyze"},
};

} // namespace

LumenoViewWidget::LumenoViewWidget(CLumenoView::StartUpFactory startUpFactory, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("lumenoView"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* picture = new QLabel(this);
    picture->setObjectName(QString::number(IDC_PICTURE));
    picture->setPixmap(startUpPicture());
    picture->resize(kStartUpPictureWidth, kStartUpPictureHeight);
    // Stays hidden until placeControl is called for it with keepSize, which moves, raises and
    // shows it.
    picture->hide();
    for (const FormButton& b : kFormButtons) {
        auto* button = new QPushButton(QString::fromUtf8(b.caption), this);
        button->setObjectName(QString::number(b.id));
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
    }
    // Made after the controls, because the view receives this widget as its display and finds the
    // controls by id.
    m_view = std::make_unique<CLumenoView>(*this, std::move(startUpFactory));
    m_view->setDialogOpener(this);
    const struct {
        int id;
        void (CLumenoView::*handler)();
    } handlers[] = {
        {IDC_SHUT_DOWN, &CLumenoView::OnShutDown},
        {IDC_SETTINGS, &CLumenoView::OnSettings},
        {IDC_ARCHIVE, &CLumenoView::OnArchive},
        {IDC_START_ANALYZE, &CLumenoView::OnStartAnalyze},
    };
    for (const auto& h : handlers) {
        auto* button = qobject_cast<QPushButton*>(control(h.id));
        connect(button, &QPushButton::clicked, this, [this, handler = h.handler] { (m_view.get()->*handler)(); });
    }
}

LumenoViewWidget::~LumenoViewWidget() {
    // The view goes first, while the widget it was given as display is still whole. The loop then
    // ends the wait cursors still counted, so that none outlives the main view.
    m_view.reset();
    while (WaitCursor::count() > 0) {
        WaitCursor::end();
    }
}

QWidget* LumenoViewWidget::control(int id) const {
    // Direct children only: a dialog opened with this widget as parent has controls named by
    // number too, and they must not be found here.
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void LumenoViewWidget::placeControl(int id, int x, int y, int width, int height, bool keepSize) {
    QWidget* c = control(id);
    if (c == nullptr) {
        return;
    }
    if (keepSize) {
        // The picture: moved, on top, shown.
        c->move(x, y);
        c->raise();
        c->show();
    } else {
        c->setGeometry(x, y, width, height);
    }
}

void LumenoViewWidget::setCaption(int id, const std::wstring& text) {
    if (auto* button = qobject_cast<QPushButton*>(control(id))) {
        button->setText(toQString(text));
    }
}

void LumenoViewWidget::enableControl(int id, bool enable) {
    if (QWidget* c = control(id)) {
        c->setEnabled(enable);
    }
    // Logged once the handler that changes them has done so.
    if (!m_logPending) {
        // The first change queues the log call and later ones in the same handler join it, so
        // disabling four buttons gives one line, not four.
        m_logPending = true;
        QTimer::singleShot(0, this, [this] { prLogButtons(); });
    }
}

void LumenoViewWidget::prLogButtons() {
    m_logPending = false;
    std::string enabled;
    for (const FormButton& b : kFormButtons) {
        QWidget* c = control(b.id);
        if (c != nullptr && c->isEnabled()) {
            enabled += (enabled.empty() ? "" : " ") + std::to_string(b.id);
        }
    }
    if (enabled.empty()) {
        enabled = "none";
    }
    // A state equal to the last one logged is skipped, so a button disabled and enabled again
    // within one handler leaves no line. The first state is always logged, as m_loggedButtons
    // starts empty and enabled is at least "none" here.
    if (enabled != m_loggedButtons) {
        m_loggedButtons = enabled;
        screenLog("buttons enabled: " + enabled);
    }
}

void LumenoViewWidget::beginWaitCursor() {
    WaitCursor::begin();
}

void LumenoViewWidget::endWaitCursor() {
    WaitCursor::end();
}

void LumenoViewWidget::powerOff() {
    screenLog("power off");
    if (m_powerOff) {
        m_powerOff();
    }
}

int LumenoViewWidget::openDialog(ViewDialog dialog, DialogArgs& args) {
    DialogContext context{this, rect(), m_view.get(), args};
    return DialogFactory::instance().run(dialog, context);
}
