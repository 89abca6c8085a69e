// The devices of peripheral-sim, one line each.
#include "external_printer.h"
#include "hand_held_reader.h"
#include "internal_printer.h"
#include "modem.h"
#include "peripheral_sim.h"
#include "service_pc.h"

namespace periphsim {

void addStandardDevices(PeripheralSim& sim) {
    sim.add(std::make_unique<InternalPrinter>());
    sim.add(std::make_unique<ExternalPrinter>());
    sim.add(std::make_unique<HandHeldReader>());
    auto modem = std::make_unique<Modem>();
    Modem* line = modem.get();
    sim.add(std::move(modem));
    sim.add(std::make_unique<ServicePc>(line)); // dials through the modem
}

} // namespace periphsim
