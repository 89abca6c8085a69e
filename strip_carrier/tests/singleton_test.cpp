/*
 * Checks how stations publish themselves as the one instance that others fetch through instance().
 * Constructing an implementation fills the slot and destroying it empties the slot again, so an
 * object has to outlive the code that fetches it. Contract failures are collected by a
 * ContractRecorder, which each test creates before it touches a station.
 */
#include "drier.h"
#include "rotationplate.h"

#include "contractrecorder.h"
#include "fakerotationplate.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Texts = std::vector<std::string>;

class TestDrier : public Drier {
public:
    bool classInvariant() const override { return true; }
    ERHError* inInitialise(DrierCbif*, AppSettings*) override { return nullptr; }
    void inDryStripNow(DrierCbif*) override {}
    void inRinseAtDryPos(DrierCbif*) override {}
    void inDryStrip(DrierCbif*) override {}
    void inRinse(DrierCbif*) override {}
};

TEST(StationSingleton, InstanceBeforeCreationFails) {
    sctest::ContractRecorder checks;
    EXPECT_EQ(Drier::instance(), nullptr);
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance != 0"});
}

TEST(StationSingleton, TheImplementationRegistersAndWithdraws) {
    sctest::ContractRecorder checks;
    {
        TestDrier drier;
        EXPECT_EQ(Drier::instance(), &drier);
    }
    EXPECT_TRUE(checks.texts().empty());
    EXPECT_EQ(Drier::instance(), nullptr);
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance != 0"});
}

TEST(StationSingleton, ASecondObjectIsAContractFailure) {
    sctest::ContractRecorder checks;
    sctest::CallLog log;
    auto first = std::make_unique<sctest::FakeRotationPlate>(log);
    auto second = std::make_unique<sctest::FakeRotationPlate>(log);
    // The second object fails the contract but still takes the slot. Destroying the first must
    // therefore not clear it, or the living second object could no longer be found.
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance == NULL"});
    EXPECT_EQ(RotationPlate::instance(), second.get());
    first.reset();
    EXPECT_EQ(RotationPlate::instance(), second.get()) << "the replaced first object leaves the slot alone";
    second.reset();
    checks.clear();
    EXPECT_EQ(RotationPlate::instance(), nullptr);
    EXPECT_EQ(checks.texts(), Texts{"Assert: m_pInstance != 0"});
}

} // namespace
