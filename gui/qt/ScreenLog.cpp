#include "ScreenLog.h"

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
