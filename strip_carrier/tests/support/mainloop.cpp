/*
 * Starts the framework's main loop on first use and hands back the same thread afterwards.
 */
#include "mainloop.h"

#include "oxf/OXF.h"

namespace sctest {

OMThread& runningMainThread() {
    static OMThread* const main = [] {
        OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
        OXF::start(1);
        return static_cast<OMThread*>(OMMainThread::instance());
    }();
    return *main;
}

} // namespace sctest
