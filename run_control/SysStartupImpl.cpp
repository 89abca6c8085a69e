/*
 * Turns the application settings into a set of running module objects, in stages that can end
 * early. The caller's pointer is checked first, then the version is logged and the device library
 * initialised, and a failure in the checks on the settings or in the library returns before a
 * module exists. After that the time and configuration objects are made, and the four switches are
 * read through the latter into local flags. Modules come last: createAndStart pairs construction
 * with the default transition, so one module is started before the next is constructed.
 */
#include "SysStartupImpl.h"

#include "AnalyteImpl.h"
#include "SessionImpl.h"
#include "SysVersion.h"

#include "barinternalbarcodereaderemul.h"
#include "barinternalbarcodereaderimpl.h"
#include "cleansystemimpl.h"
#include "dispenseimpl.h"
#include "drierimpl.h"
#include "rotationplateimpl.h"
#include "washholder.h"
#include "washimpl.h"

#include "BarExternalBarcodeReaderImpl.h"
#include "LidEmul.h"
#include "LidImpl.h"
#include "OpticalAnalyteEmul.h"
#include "OpticalAnalyteImpl.h"
#include "PriExternalPrinterImpl.h"
#include "PriInternalPrinterImpl.h"
#include "TemperatureMonitoringEmul.h"
#include "TemperatureMonitoringImpl.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "placontract.h"
#include "systime.h"

#include "LumAPI.h"
#include "LumLog.h"

#include <utility>

namespace {

// Creates a module and takes its default transition at once; the module
// registers itself as its interface's singleton, which keeps it for the
// rest of the program.
template <class Module, class... Args>
Module* createAndStart(Args&&... args) {
    auto* module = new Module(std::forward<Args>(args)...);
    module->startBehavior();
    return module;
}

} // namespace

bool SysStartupImpl::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Assert", self != nullptr, "this != 0");
    return true;
}

void SysStartupImpl::startUp(AppSettings* settings) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    // Without settings there is neither an ini folder nor a start-up file name to read below, so
    // the method ends before it logs or creates anything.
    if (!PLA_CHECK("Require", settings != nullptr, "settings != NULL")) {
        return;
    }

    char systemVersion[kVersionBufferSize] = {};
    SysVersion::getSystemVersion(SysVersion::getApplicationVersion(), systemVersion, kVersionBufferSize);
    LUM_LOG_INFO(0, L"System Version = %S", systemVersion);
    LUM_LOG_DEVINFO(1, L"Instrument Started");

    // The library comes up before the first object is created, so the return on failure has
    // nothing to undo.
    const LUM_RETVAL result = LumAPI::instance()->initialise();
    if (result != LUM_OK) {
        PLA_CHECK("Assert", false, "FALSE");
        LUM_LOG_ERROR(0, L"Failed to initialise LUMAPI or one of its depending components error=%d",
                      static_cast<int>(result));
        return;
    }

    // Both register themselves and stay for the rest of the program.
    new SysTime();
    auto* config = new CfgConfigHandlerImpl();
    LUM_LOG_DEVINFO(0, L"Using ini files path '%S'", settings->getIniFilePath());
    // The folder is set before the first switch is read, because readSwitch hands getInt just the
    // file name.
    config->setPath(settings->getIniFilePath());

    const OMString iniFile = settings->getSysStartUpIniFileName();
    // The value is logged as read, and only then compared: 1 gives true, while 0, 2 or -1 give
    // false and so choose the real module.
    auto readSwitch = [&](const char* key) {
        const int value = config->getInt(kSection, key, iniFile);
        LUM_LOG_DEVINFO(0, L"Reading cfg parameter '%S' = %d", key, value);
        return value == 1;
    };
    const bool barcodeReaderEmul = readSwitch(kBarcodeReaderEmulKey);
    const bool temperatureEmul = readSwitch(kTemperatureEmulKey);
    const bool lidEmul = readSwitch(kLidEmulKey);
    const bool opticalAnalyteEmul = readSwitch(kOpticalAnalyteEmulKey);

    createAndStart<AnalyteImpl>();
    createAndStart<DispenseImpl>();
    createAndStart<RotationPlateImpl>();
    // The session, with its archive and self test, and the clean system run
    // on the framework's main thread.
    createAndStart<SessionImpl>();
    createAndStart<CleanSystemImpl>();
    // The holder is not started like the modules. It receives pointers to the two stations, which
    // are constructed with the numbers 1 and 2, so the setters have to follow both creations.
    auto* washHolder = new WashHolder();
    WashImpl* wash1 = createAndStart<WashImpl>(1);
    WashImpl* wash2 = createAndStart<WashImpl>(2);
    washHolder->setItsWash2(wash2);
    washHolder->setItsWash1(wash1);
    createAndStart<DrierImpl>();
    if (barcodeReaderEmul) {
        createAndStart<BarInternalBarcodeReaderEmul>();
        LUM_LOG_DEVINFO(0, L"Using BarInternalBarcodeReaderEmul");
    } else {
        createAndStart<BarInternalBarcodeReaderImpl>();
    }
    createAndStart<BarExternalBarcodeReaderImpl>();
    if (lidEmul) {
        createAndStart<LidEmul>();
        LUM_LOG_DEVINFO(0, L"Using LidEmul");
    } else {
        createAndStart<LidImpl>();
    }
    if (opticalAnalyteEmul) {
        createAndStart<OpticalAnalyteEmul>();
        LUM_LOG_DEVINFO(0, L"Using OpticalAnalyteEmul");
    } else {
        createAndStart<OpticalAnalyteImpl>();
    }
    createAndStart<PriInternalPrinterImpl>();
    createAndStart<PriExternalPrinterImpl>();
    if (temperatureEmul) {
        createAndStart<TemperatureMonitoringEmul>();
        LUM_LOG_DEVINFO(0, L"Using TemperatureEmul");
    } else {
        createAndStart<TemperatureMonitoringImpl>();
    }
}
