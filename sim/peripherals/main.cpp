// peripheral-sim: the instrument's serial and printer peripherals as one
// program. Prints on its first line the settings for the modules, e.g.
//   LUMENO_LPT1=<dir>/lpt1 LUMENO_PERIPHERAL_CONTROL=<dir>/control.sock
// and runs until SIGTERM or SIGINT. LUMENO_TIME_SCALE scales its clock.
#include "peripheral_sim.h"
#include "sim_program.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    simcommon::SimProgram program("peripheral-sim", "run folder");
    if (!program.begin(argc, argv)) {
        return program.exitCode();
    }
    periphsim::PeripheralSim sim(program.dir());
    periphsim::addStandardDevices(sim);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "peripheral-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", sim.environmentLine().c_str());
    std::fflush(stdout);
    program.waitForStop();
    sim.stop();
    return 0;
}
