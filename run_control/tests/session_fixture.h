/*
 * Runs a real session on its own framework thread against faked modules, so a test can send it
 * requests and play the modules' answers. Requests and reports go in through the session; what it
 * asks of the devices, printers, plate and archive lands in one shared call log, in order, while
 * its reports to the GUI collect in a separate fake. Since the session works on another thread, a
 * test must wait for idle before it reads a state or a log. Start-up has to run first to bring the
 * session to Ready.
 */
#pragma once
// The session on a framework thread standing in for the main thread, with
// every module it drives faked. The test plays the modules: it looks for a
// request in the call log and gives the session the module's report.
#include "SessionImpl.h"
#include "session_fakes.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"

#include "contractrecorder.h"
#include "fakeanalyte.h"
#include "fakedevices.h"
#include "fakerotationplate.h"
#include "logcapture.h"
#include "queueidle.h"

#include "oxf/OMThread.h"
#include "plat/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace sessiontest {

using Texts = std::vector<std::string>;
using State = SessionImpl::State;

constexpr const char* kFanFile = "NAND Store/MCU/IniFiles/FanSpeed.ini";

class SessionFixture : public ::testing::Test {
public:
    SessionFixture() {
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setFanSpeedIniFileName("FanSpeed.ini");
        // The fan file must exist before startUp hands the settings to the session.
        writeFans("300", "400");
        auto fakeArchive = std::make_unique<FakeArchive>(dev.log());
        archive = fakeArchive.get();
        session = std::make_unique<SessionImpl>(&mainThread, std::move(fakeArchive));
        session->setItsServiceLink(&link);
        session->setItsSessionCbif(&gui);
        session->startBehavior();
        mainThread.start();
    }
    // The session is destroyed while the thread, the link and the fakes it points to still exist.
    ~SessionFixture() override {
        dev.unholdAll();
        session.reset();
        plat::setTimeScaleForTest(0);
    }

    // "-" leaves the key out.
    void writeFans(const std::string& climaCooling, const std::string& cabinet) {
        std::string text = "[Initializations]\n";
        if (climaCooling != "-") {
            text += "FanClimaCooling=" + climaCooling + "\n";
        }
        if (cabinet != "-") {
            text += "FanCabinet=" + cabinet + "\n";
        }
        log.root().write(kFanFile, text);
    }

    bool idle() { return sctest::waitForIdle({&mainThread}); }

    // Initialisation, self test and start-up flush; afterwards the logs and
    // the reports are empty.
    void startUp() {
        // Called from SetUp, a failed ASSERT here keeps the test body from running. The flush
        // waits for its report, so the test gives it before Ready can be reached.
        session->inInitialise(&settings);
        ASSERT_TRUE(idle());
        ASSERT_EQ(session->getState(), State::StartUpFlush);
        session->icSystemFlushed();
        ASSERT_TRUE(idle());
        ASSERT_EQ(session->getState(), State::Ready);
        ASSERT_EQ(gui.texts(), Texts{"icStartUpFinished"});
        forget();
    }
    // The log capture, the analyte's texts and the printers' lines are not emptied here and keep
    // growing through a test.
    void forget() {
        gui.clear();
        dev.log().clear();
        checks.clear();
    }

    // The calls since the last forget, without the ones of these devices.
    Texts calls(const Texts& without = {}) {
        Texts out;
        for (const std::string& text : dev.log().texts()) {
            // The device is the text before the first dot: "Lid.inOpenLid()" gives "Lid".
            const std::string device = text.substr(0, text.find('.'));
            if (std::find(without.begin(), without.end(), device) == without.end()) {
                out.push_back(text);
            }
        }
        return out;
    }
    size_t count(const std::string& prefix) { return dev.log().count(prefix); }

    // The whole entry must match, not a part of it.
    bool logged(const std::string& entry, int channel = 0) const {
        const Texts entries = log.entries(channel);
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }

    static std::string unhandled(int id, State state) {
        return "Check expr: Unhandeled event, Id = " + std::to_string(id) +
               ", Active State = " + std::to_string(static_cast<int>(state)) + "\n";
    }

    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::FakeDevices dev;
    sctest::FakeRotationPlate plate{dev.log()};
    sctest::FakeAnalyte analyte;
    FakeCleanSystem clean{dev.log()};
    FakeLid lid{dev.log()};
    FakeTemperature temperature{dev.log()};
    FakeInternalPrinter internalPrinter{dev.log()};
    FakeExternalPrinter externalPrinter{dev.log()};
    FakeExternalReader reader{dev.log()};
    FakeOdReader odReader{dev.log()};
    FakeServiceLink link{dev.log()};
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    FakeSessionCbif gui;
    OMThread mainThread;
    // Owned by the session, so it is valid only as long as the session lives.
    FakeArchive* archive = nullptr;
    std::unique_ptr<SessionImpl> session;
};

} // namespace sessiontest
