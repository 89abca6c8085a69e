#pragma once
// Deletes what the start-up created, in the reverse order of creation: the
// modules, the configuration handler and the system time. The system itself
// never does this; a test does it so that the next one starts afresh.
#include "analyte.h"
#include "barinternalbarcodereader.h"
#include "cleansystem.h"
#include "dispense.h"
#include "drier.h"
#include "rotationplate.h"
#include "wash.h"
#include "washholder.h"

#include "BarExternalBarcodeReader.h"
#include "Lid.h"
#include "OpticalAnalyte.h"
#include "PriExternalPrinter.h"
#include "PriInternalPrinter.h"
#include "Session.h"
#include "TemperatureMonitoring.h"

#include "cfgconfighandler.h"
#include "systime.h"

namespace startuptest {

inline void tearDownStartUp() {
    delete TemperatureMonitoring::instance();
    delete PriExternalPrinter::instance();
    delete PriInternalPrinter::instance();
    delete OpticalAnalyte::instance();
    delete Lid::instance();
    delete BarExternalBarcodeReader::instance();
    delete BarInternalBarcodeReader::instance();
    delete Drier::instance();
    WashHolder* holder = WashHolder::instance();
    delete holder->getItsWash2();
    delete holder->getItsWash1();
    delete holder;
    delete CleanSystem::instance();
    delete Session::instance();
    delete RotationPlate::instance();
    delete Dispense::instance();
    delete Analyte::instance();
    delete CfgConfigHandler::instance();
    delete SysTime::instance();
}

} // namespace startuptest
