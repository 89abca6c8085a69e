#pragma once
// The start-up of the instrument: logs the versions, brings up the device
// library, creates the system time and the configuration handler, reads the
// four emulator switches of the start-up ini file and creates and starts
// every module in its fixed order:
//
//   analyse, dispense, rotation plate, session, clean system, wash holder,
//   wash stations 1 and 2, drier, internal barcode reader (or emulator),
//   external barcode reader, lid (or emulator), OD reader (or emulator),
//   internal printer, external printer, temperature regulation (or emulator)
//
// Each module registers itself as its interface's singleton and lives until
// the program ends; nothing here deletes one. When the device library fails
// to come up nothing at all is created (Session::instance then finds no
// session). Requires OXF::init and the log channels 0 and 1.
#include "SysStartup.h"

class SysStartupImpl : public SysStartup {
public:
    // Section and keys of the start-up ini file; only the value 1 selects
    // an emulator.
    static constexpr const char* kSection = "Initializations";
    static constexpr const char* kBarcodeReaderEmulKey = "BarInternalBarcodeReaderEmul";
    static constexpr const char* kTemperatureEmulKey = "TemperatureMonitoringEmul";
    static constexpr const char* kLidEmulKey = "LidEmul";
    static constexpr const char* kOpticalAnalyteEmulKey = "OpticalAnalyteEmul";
    static constexpr int kVersionBufferSize = 300;

    SysStartupImpl() = default;
    ~SysStartupImpl() override = default;
    SysStartupImpl(const SysStartupImpl&) = delete;
    SysStartupImpl& operator=(const SysStartupImpl&) = delete;

    // "this != 0" as an "Assert".
    bool classInvariant() const override;
    void startUp(AppSettings* settings) override;
};
