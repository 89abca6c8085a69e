#pragma once
// The program's short log of what the screen shows (start-up done, the
// buttons' states, each message box), for a desk without a screen and for
// the tests of the whole program. Off until a sink is set; GUI thread.
#include <functional>
#include <string>

using ScreenLogSink = std::function<void(const std::string& line)>;
void setScreenLog(ScreenLogSink sink);
void screenLog(const std::string& line);
