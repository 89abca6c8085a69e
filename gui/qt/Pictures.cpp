/*
 * Paints the two pictures into pixmaps of fixed size. The start-up picture uses fixed coordinates
 * and is drawn back to front, while the keyboard takes its faces from softKeyboardKeys, so a
 * change to that table moves the drawn keys too. QPixmap needs the application object, so neither
 * function may be called before it exists.
 */
#include "Pictures.h"

#include "SoftKeyboard.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace {

const QColor kInk(16, 16, 16);
const QColor kBlue(31, 78, 121);
const QColor kPaper(242, 242, 242);

QRect toRect(const GuiRect& r) {
    return QRect(r.x, r.y, r.width, r.height);
}

} // namespace

QPixmap startUpPicture() {
    QPixmap pixmap(kStartUpPictureWidth, kStartUpPictureHeight);
    pixmap.fill(kPaper);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // The rotation plate with its 30 strip places.
    const QPointF centre(150, 150);
    p.setPen(QPen(kBlue, 4));
    p.setBrush(Qt::white);
    p.drawEllipse(centre, 120, 120);
    p.setBrush(kBlue);
    p.drawEllipse(centre, 22, 22);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 30; ++i) {
        // Places are 12 degrees apart and reach from radius 66 to 110, between hub and rim. For i
        // = 5 the angle is 60 degrees, the middle lies near (194, 226) and the place is red.
        const double angle = 2 * std::numbers::pi * i / 30;
        p.save();
        p.translate(centre.x() + 88 * std::cos(angle), centre.y() + 88 * std::sin(angle));
        p.rotate(angle * 180 / std::numbers::pi);
        p.setBrush(i % 5 == 0 ? QColor(198, 40, 40) : kBlue);
        p.drawRoundedRect(QRectF(-22, -5, 44, 10), 3, 3);
        p.restore();
    }

    // The program's name.
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(46);
    name.setBold(true);
    p.setFont(name);
    p.setPen(kBlue);
    p.drawText(QRect(292, 95, 232, 70), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Lumeno"));
    p.setPen(QPen(kBlue, 3));
    p.drawLine(294, 170, 510, 170);
    p.setPen(QPen(kInk, 1));
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than the rectangle's size, so without the - 1 its
    // right and bottom edges would fall outside the pixmap.
    p.drawRect(QRect(0, 0, kStartUpPictureWidth - 1, kStartUpPictureHeight - 1));
    return pixmap;
}

QPixmap keyboardPicture() {
    QPixmap pixmap(kSoftKeyboardWidth, kSoftKeyboardHeight);
    pixmap.fill(QColor(200, 200, 200));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(17);
    font.setBold(true);
    p.setFont(font);

    const std::vector<SoftKeyboardKey> keys = softKeyboardKeys();
    // Neighbouring blanks of one row form the space bar.
    std::vector<QRect> faces;
    std::vector<wchar_t> texts;
    for (const SoftKeyboardKey& k : keys) {
        const QRect r = toRect(k.rect);
        // Joining relies on the table listing a row's blanks one after another, left to right.
        // Equal tops keep blanks of different rows apart.
        if (k.key == L' ' && !texts.empty() && texts.back() == L' ' && faces.back().top() == r.top()) {
            faces.back().setRight(r.right());
            continue;
        }
        faces.push_back(r);
        texts.push_back(k.key);
    }
    for (size_t i = 0; i < faces.size(); ++i) {
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(Qt::white);
        // The inset of 0.75 is half the pen's width of 1.5, which keeps the outline inside the
        // key's rectangle.
        p.drawRoundedRect(QRectF(faces[i]).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
        QString label;
        if (texts[i] == 8) {
            label = QString(QChar(0x2190)); // backspace: a left arrow
        } else if (texts[i] != L' ') {
            label = QString(QChar(char16_t(texts[i])));
        }
        p.setPen(kInk);
        p.drawText(faces[i], Qt::AlignCenter, label);
    }
    return pixmap;
}
