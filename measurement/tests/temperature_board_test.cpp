// The temperature regulation over the whole hardware path, with the sample
// configuration, against board-sim as a separate process at time scale 10:
// from room temperature into the band, held there, reported once.
#include "TemperatureMonitoringImpl.h"

#include "board_session.h"
#include "temperature_caller.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Overlapping matches count too, since the search resumes one character after each hit.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

TEST(TemperatureBoardTest, FromRoomTemperatureIntoTheBandAndHeldThere) {
    lumtest::BoardSession& board = lumtest::BoardSession::get();
    ASSERT_EQ(board.startError(), "");
    ASSERT_EQ(board.initialiseResult(), LUM_OK) << board.logText();
    PLAContract::setMessageBoxMode(0);
    OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);

    // The settings as start-up takes them from FileNames.ini.
    CfgConfigHandlerImpl cfg;
    AppSettings settings;
    settings.setIniFilePath(cfg.getString("Initializations", "IniFilePath", "FileNames.ini"));
    settings.setTempMonitoringIniFileName(
        cfg.getString("Initializations", "TempMonitoringIniFileName", "FileNames.ini"));
    ASSERT_STREQ(settings.getTempMonitoringIniFileName(), "TempMonitoring.ini");
    EXPECT_LT(board.fields("climate")["milli-c"], 30000); // room temperature

    // Both are declared outside the inner block so that they outlive the module, whose thread
    // reports into the caller.
    meastest::Observed observed;
    meastest::RecordingTemperatureCaller caller(observed);
    {
        TemperatureMonitoringImpl module;
        std::unique_ptr<ERHError> error(module.inInitialise(&caller, &settings));
        ASSERT_EQ(error, nullptr) << board.logText();
        const uint32_t low = module.getTempTarget() - module.getTempTolerance();
        const uint32_t high = module.getTempTarget() + module.getTempTolerance();
        // Starting the behaviour first queues the completion into idle ahead of the start request,
        // which is handled from there.
        module.startBehavior();
        module.inStartRegulation();

        auto count = [&](const char* report) { return caller.count(report); };
        ASSERT_TRUE(observed.waitFor([&] { return count("in") > 0; }, std::chrono::seconds(240)))
            << board.logText();
        // Held: two further temperature lines (every LogInterval periods), both in range.
        ASSERT_TRUE(observed.waitFor([&] { return occurrences(board.logText(), "i.e. ok!") >= 2; },
                                     std::chrono::seconds(240), std::chrono::milliseconds(50)))
            << board.logText();
        module.inStopRegulation();
        // The stop is answered from the module's thread, so the list of reports is final only once
        // this one has arrived.
        ASSERT_TRUE(observed.waitFor([&] { return count("stopped") == 1; }));

        // Only changes of the band state are reported, so a single "in" also shows that the
        // regulation did not see the temperature leave the band again before the stop.
        EXPECT_EQ(caller.reports(), (Texts{"out", "in", "stopped"}));
        // This covers the warm-up as well: the band has to be reached before the first temperature
        // line falls due.
        EXPECT_EQ(occurrences(board.logText(), "i.e. out of range!"), 0u);
        // Taken from the board itself, not from the module's log. As long long it compares
        // correctly with the unsigned limits even when below zero.
        const long long climate = board.fields("climate")["milli-c"];
        EXPECT_GE(climate, low);
        EXPECT_LE(climate, high);
    }
    // Read after the module is gone, so its shutdown is covered too, here and in the failed checks
    // below.
    EXPECT_EQ(board.hazards(), "");
    std::vector<std::string> failed;
    PLAContract::getFailedChecks(failed);
    EXPECT_EQ(failed, Texts{});
}

} // namespace
