/*
 * Gives the whole application one default font and one style sheet, both set by a single call on
 * the QApplication, so that widgets created later take the same look without code of their own.
 */
#include "Style.h"

#include <QApplication>
#include <QFont>

namespace {

// The order of the rules matters. A QWidget selector also matches its subclasses and weighs as
// much as QPushButton or QTableView, so the later rule wins: the 12px of tables and buttons holds
// over the 13px at the top only while it stands below it. The larger top padding moves a pressed
// button's text down.
const char* const kStyleSheet = R"(
QWidget {
    font-family: "DejaVu Sans";
    font-size: 13px;
    color: #101010;
}
QMainWindow, QDialog, QWidget#lumenoView {
    background: #f2f2f2;
}
QPushButton {
    background: #1f4e79;
    color: #ffffff;
    border: 2px solid #0b2238;
    border-radius: 4px;
    padding: 0px;
    font-size: 12px;
    font-weight: bold;
}
QPushButton:pressed {
    background: #0b2238;
    border-color: #000000;
    padding-top: 3px;
}
QPushButton:disabled {
    background: #c4c4c4;
    color: #5c5c5c;
    border-color: #9a9a9a;
}
QLineEdit, QComboBox {
    background: #ffffff;
    border: 2px solid #404040;
    min-height: 28px;
    padding: 0 4px;
    font-size: 15px;
}
QComboBox QAbstractItemView::item {
    min-height: 36px;
}
QTableView, QTreeView, QListView {
    background: #ffffff;
    border: 2px solid #404040;
    selection-background-color: #1f4e79;
    selection-color: #ffffff;
}
QTableView::item, QTreeView::item, QListView::item {
    min-height: 32px;
}
/* List columns are 8.5 pixels a character wide: a 16-digit strip id fits. */
QTableView, QHeaderView {
    font-size: 12px;
}
QHeaderView::section {
    background: #d8d8d8;
    border: 1px solid #808080;
    padding: 4px 2px;
    font-weight: bold;
}
QScrollBar:vertical {
    width: 28px;
}
QScrollBar:horizontal {
    height: 28px;
}
QProgressBar {
    border: 2px solid #404040;
    background: #ffffff;
    text-align: center;
    min-height: 24px;
}
QProgressBar::chunk {
    background: #2e7d32;
}
)";

} // namespace

void applyLumenoStyle(QApplication& app) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    app.setStyleSheet(QString::fromUtf8(kStyleSheet));
}
