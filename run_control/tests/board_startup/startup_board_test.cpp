// The whole start-up of the instrument against board-sim and peripheral-sim,
// each a separate process, on the sample tree: what the main view does
// around the start-up (log channels, FileNames.ini, the framework), the
// start-up with the sample's switches (every real module), then the
// session's initialisation with the self test, the start-up flush and the
// plate's move home until the session reports the start-up finished; the
// board's hazard log stays empty.
#include "SysStartupImpl.h"
#include "startup_teardown.h"

#include "SessionImpl.h"
#include "session_fakes.h"

#include "barinternalbarcodereaderimpl.h"

#include "LidImpl.h"
#include "OpticalAnalyteImpl.h"
#include "TemperatureMonitoringImpl.h"

#include "GuiConfiguration.h"

#include "board_session.h"
#include "peripheral_sim_client.h"
#include "queueidle.h"
#include "reportlog.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"
#include "LumLogHolder.h"
#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Self test, flush and move home at the simulators' time scale.
constexpr std::chrono::seconds kStartUpLimit{240};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(StartUpOnTheSimulators, BringsTheInstrumentUpWithEveryRealModule) {
    lumtest::BoardSession& board = lumtest::BoardSession::get(false);
    ASSERT_EQ(board.startError(), "");
    periphsim::client::PeripheralSimProcess peripherals;
    ASSERT_TRUE(peripherals.started());
    peripherals.exportPorts();
    PLAContract::setMessageBoxMode(0);
    std::vector<std::string> failed;
    PLAContract::getFailedChecks(failed);

    // The main view's part before the start-up: channel 1 beside the
    // board session's channel 0, FileNames.ini read with a handler of its
    // own, the framework initialised.
    LumLog* selfTestLog = LumLogHolder::instance()->getLog(1);
    selfTestLog->setFileName(L"NAND Store/MCU/Log/SelfTestLog.txt");
    selfTestLog->setLogLevel(LUM_LOG_DEVINFO);
    AppSettings settings;
    {
        CfgConfigHandlerImpl names;
        names.setPath("NAND Store/MCU/IniFiles");
        readFileNames(settings);
    }
    ASSERT_STREQ(settings.getSysStartUpIniFileName(), "SysStartUp.ini");
    OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);

    {
        SysStartupImpl startup;
        startup.startUp(&settings);
    }
    ASSERT_NE(dynamic_cast<BarInternalBarcodeReaderImpl*>(BarInternalBarcodeReader::instance()), nullptr);
    ASSERT_NE(dynamic_cast<LidImpl*>(Lid::instance()), nullptr);
    ASSERT_NE(dynamic_cast<OpticalAnalyteImpl*>(OpticalAnalyte::instance()), nullptr);
    ASSERT_NE(dynamic_cast<TemperatureMonitoringImpl*>(TemperatureMonitoring::instance()), nullptr);
    const std::string log = board.logText();
    for (const char* entry :
         {"Reading cfg parameter 'BarInternalBarcodeReaderEmul' = 0",
          "Reading cfg parameter 'TemperatureMonitoringEmul' = 0", "Reading cfg parameter 'LidEmul' = 0",
          "Reading cfg parameter 'OpticalAnalyteEmul' = 0", "LumenoAPI::initialise succeeded"}) {
        EXPECT_NE(log.find(entry), std::string::npos) << entry << "\n" << log;
    }
    for (const char* emulator : {"Using BarInternalBarcodeReaderEmul", "Using LidEmul",
                                 "Using OpticalAnalyteEmul", "Using TemperatureEmul"}) {
        EXPECT_EQ(log.find(emulator), std::string::npos) << emulator;
    }

    // The main view's part after it: the bridge registered, the session
    // asked to initialise the instrument, the main thread started.
    sessiontest::FakeSessionCbif gui;
    Session::instance()->setItsSessionCbif(&gui);
    Session::instance()->inInitialise(&settings);
    OXF::start(1);

    ASSERT_TRUE(gui.waitForCount(1, kStartUpLimit)) << board.logText();
    EXPECT_EQ(gui.texts(), Texts{"icStartUpFinished"}) << board.logText();
    // The report comes on the session's way to Ready: its step ends first.
    ASSERT_TRUE(sctest::drainQueue(*OMMainThread::instance(0)));
    EXPECT_EQ(dynamic_cast<SessionImpl*>(Session::instance())->getState(), SessionImpl::State::Ready);
    EXPECT_NE(readFile(std::string(std::getenv("LUMENO_ROOT")) + "/NAND Store/MCU/Log/SelfTestLog.txt")
                  .find("Instrument Started"),
              std::string::npos);
    EXPECT_EQ(board.hazards(), "");
    PLAContract::getFailedChecks(failed);
    EXPECT_EQ(failed, Texts{});

    // The session's thread idle, everything taken down again.
    ASSERT_TRUE(sctest::drainQueue(*OMMainThread::instance(0)));
    startuptest::tearDownStartUp();
    EXPECT_EQ(board.hazards(), "");
}

} // namespace
