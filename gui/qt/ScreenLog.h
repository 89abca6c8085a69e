#pragma once
// The program's short log of what the screen shows (start-up done, the
// buttons' states, each message box and dialog shown, the rows of a list,
// the analyse progress), for a desk without a screen and for the tests of
// the whole program. Off until a sink is set; GUI thread.
#include <functional>
#include <string>
#include <vector>

class QTableWidget;

using ScreenLogSink = std::function<void(const std::string& line)>;
void setScreenLog(ScreenLogSink sink);
void screenLog(const std::string& line);
bool screenLogOn();

// One line "<name> row <n>: <cell> | <cell> ..." (n from 1) for each row of
// the list whose cells differ from those in shown, which then holds them; a
// row without text is logged as "<name> row <n>: " once it had some.
void screenLogRows(const std::string& name, const QTableWidget& list, std::vector<std::string>& shown);
