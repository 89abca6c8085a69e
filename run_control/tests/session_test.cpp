/*
 * Checks the single registered session: a look-up with none present fails an assert and returns
 * null, construction registers the object, and destruction empties the slot again.
 */
#include "Session.h"
#include "recordingsession.h"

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
using QuietSession = sessiontest::RecordingSession;

TEST(SessionSingleton, RegistersOnceAndWithdraws) {
    sctest::ContractRecorder checks;
    EXPECT_EQ(Session::instance(), nullptr);
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance != 0"});
    checks.clear();

    auto first = std::make_unique<QuietSession>();
    EXPECT_EQ(Session::instance(), first.get());
    EXPECT_TRUE(checks.texts().empty());

    // A second construction while the slot is taken fails the assert but does not throw, so both
    // objects exist and both are destroyed below.
    auto second = std::make_unique<QuietSession>();
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance == NULL"});
    second.reset();
    first.reset();
    // Drops whatever the destructors recorded, so that the last comparison sees the look-up alone.
    checks.clear();
    EXPECT_EQ(Session::instance(), nullptr);
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance != 0"});
}

} // namespace
