#include "Session.h"

#include "AnalyteCbif.h"
#include "Archive.h"
#include "LidCbif.h"
#include "SelfTestCbIf.h"
#include "ServiceRun.h"
#include "SessionCbif.h"
#include "SessionEvents.h"
#include "TemperatureMonitoringCbif.h"
#include "cleansystemcbif.h"
#include "rotationplatecbif.h"

#include "contractrecorder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Texts = std::vector<std::string>;

// The smallest session: every operation of the interface, doing nothing.
class QuietSession : public Session {
public:
    void inClearPlate() override {}
    void inChangeWashBuffer() override {}
    void inCloseLid() override {}
    void inConnectToPC(int, AppSettings*) override {}
    void inDisconnectFromPC() override {}
    void inFlushSystem() override {}
    Archive* getArchive() override { return nullptr; }
    int getNofSteps() override { return 0; }
    Strip* getPlateItem(int) override { return nullptr; }
    int getTimeslot() override { return 0; }
    int getTotalProcessTime() override { return 0; }
    bool isWashBuffer2Selected() override { return false; }
    void inInitialise(AppSettings*) override {}
    void inOpenLid() override {}
    void inRinseSystem() override {}
    void inRotate() override {}
    void inContinueShutDown() override {}
    void inScanStrips() override {}
    void inRejectScanWarning() override {}
    void inAcceptScanWarning() override {}
    void setItsSessionCbif(SessionCbif*) override {}
    void setOperator(OMString) override {}
    void inShutDown() override {}
    void inStartAnalyse() override {}
    void inPrepareRun() override {}
    void inEnterService() override {}
    void inStopAnalyse() override {}
    void inExitService() override {}
    void inWashNeedles() override {}
};

TEST(SessionSingleton, RegistersOnceAndWithdraws) {
    sctest::ContractRecorder checks;
    EXPECT_EQ(Session::instance(), nullptr);
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance != 0"});
    checks.clear();

    auto first = std::make_unique<QuietSession>();
    EXPECT_EQ(Session::instance(), first.get());
    EXPECT_TRUE(checks.texts().empty());

    auto second = std::make_unique<QuietSession>();
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance == NULL"});
    second.reset();
    first.reset();
    checks.clear();
    EXPECT_EQ(Session::instance(), nullptr);
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance != 0"});
}

} // namespace
