/*
 * Keeps one callback for the whole process and passes lines of text to it. The table logger
 * compares each row with the caller's copy from the last call, so unchanged rows stay silent.
 */
#include "ScreenLog.h"

#include <QTableWidget>

#include <algorithm>

namespace {
ScreenLogSink& sink() {
    static ScreenLogSink s;
    return s;
}
} // namespace

void setScreenLog(ScreenLogSink s) {
    sink() = std::move(s);
}

void screenLog(const std::string& line) {
    if (sink()) {
        sink()(line);
    }
}

bool screenLogOn() {
    return static_cast<bool>(sink());
}

void screenLogRows(const std::string& name, const QTableWidget& list, std::vector<std::string>& shown) {
    // With no sink set, shown keeps its old texts.
    if (!screenLogOn()) {
        return;
    }
    const int rows = list.rowCount();
    // Added entries start empty, so a new row without text logs nothing; a removed row loses its
    // text and is logged afresh if it comes back.
    shown.resize(static_cast<size_t>(std::max(rows, 0)));
    for (int row = 0; row < rows; ++row) {
        QString cells;
        bool empty = true;
        for (int column = 0; column < list.columnCount(); ++column) {
            const QTableWidgetItem* cell = list.item(row, column);
            const QString text = cell != nullptr ? cell->text() : QString();
            empty = empty && text.isEmpty();
            cells += (column == 0 ? QString() : QStringLiteral(" | ")) + text;
        }
        // A row without any text is logged once it had some.
        std::string line = empty ? std::string() : cells.toStdString();
        if (line != shown[static_cast<size_t>(row)]) {
            screenLog(name + " row " + std::to_string(row + 1) + ": " + line);
            shown[static_cast<size_t>(row)] = std::move(line);
        }
    }
}
