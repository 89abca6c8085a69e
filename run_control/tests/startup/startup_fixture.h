#pragma once
// The start-up in this process over a stand-in of the local-bus driver: a
// fresh data root with the sample tree, log channels 0 and 1 at developer
// level, check display off, the framework initialised once per binary but
// its main thread not started (as when the GUI calls the start-up). After
// each test everything the start-up created is deleted again, which the
// system itself never does.
#include "logcapture.h"
#include "tests/device_stack.h"
#include "tests/fake_board.h"

#include "SysStartupImpl.h"
#include "startup_teardown.h"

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

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "placontract.h"
#include "systime.h"

#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace startuptest {

using Texts = std::vector<std::string>;

inline constexpr const char* kStartUpIni = "NAND Store/MCU/IniFiles/SysStartUp.ini";

class Framework : public ::testing::Environment {
public:
    void SetUp() override { OXF::init(0, nullptr, 0, nullptr, 100, 100, 1); }
};

class StartUpFixture : public ::testing::Test {
protected:
    StartUpFixture() {
        namespace fs = std::filesystem;
        fs::copy(SAMPLE_CONFIG_DIR, log.root().path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        log.root().write("NAND Store/MCU/MCUConfiguration.ini", lumtest::mcuConfiguration(board.counts));
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setSysStartUpIniFileName("SysStartUp.ini");
        PLAContract::setMessageBoxMode(0);
        failedChecks();
    }
    ~StartUpFixture() override {
        if (created) {
            tearDownStartUp();
        }
        lumtest::tearDownDeviceStack();
        failedChecks();
        PLAContract::setMessageBoxMode(1);
    }

    void writeStartUpIni(const std::string& text) { log.root().write(kStartUpIni, text); }

    void startUp() {
        SysStartupImpl startup;
        startup.startUp(&settings);
        created = true;
    }

    static Texts failedChecks() {
        Texts failed;
        PLAContract::getFailedChecks(failed);
        return failed;
    }

    // The texts of channel 0's developer and info entries, tag included.
    Texts entries(int channel = 0) const { return log.entries(channel); }

    sctest::LogCapture log;
    lumtest::FakeBoard board;
    lumtest::FakeBoardScope scope{board};
    AppSettings settings;
    bool created = false;
};

} // namespace startuptest
