// LumenoUpdate: installs what the update medium brings into the instrument's
// tree, then starts the instrument program and ends (see Updater.h).
#include "Updater.h"
#include "cfgconfighandlerimpl.h"

#include "oxf/OXF.h"

#include <memory>

int main() {
    if (OXF::init(0, nullptr, 0, nullptr, 100, 100, 1) != 1) {
        return 1;
    }
    auto config = std::make_unique<CfgConfigHandlerImpl>();
    auto updater = std::make_unique<Updater>();
    updater->startBehavior();
    OXF::start(0); // the updater's trExit ends the process from inside the loop
    config.reset();
    updater.reset();
    return 0;
}
