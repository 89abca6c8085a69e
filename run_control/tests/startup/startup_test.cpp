// The start-up over the driver stand-in: the switches choosing real modules
// or emulators, the log of a start-up with emulators, the order of creation
// as the registrations show it, and a device library that fails.
#include "startup_fixture.h"

#include "AnalyteImpl.h"
#include "ArchiveImpl.h"
#include "SelfTestImpl.h"
#include "SessionImpl.h"

#include "barinternalbarcodereaderemul.h"
#include "barinternalbarcodereaderimpl.h"
#include "cleansystemimpl.h"
#include "dispenseimpl.h"
#include "drierimpl.h"
#include "rotationplateimpl.h"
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

#include "cfgconfighandlerimpl.h"

#include "oxf/OMThread.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

using startuptest::Texts;

// The initialiser registers the environment during static initialisation, before the tests run;
// the pointer exists only to give that call a place. GoogleTest takes ownership of the object, so
// it must not be deleted here.
const auto* const g_framework = ::testing::AddGlobalTestEnvironment(new startuptest::Framework);

// Which of the four switched modules are emulators.
struct Chosen {
    // True means emulator. The order of the members matters, since the case tables and
    // chosenModules() fill them by position: {true, false, false, false} is an emulated barcode
    // reader beside three real modules.
    bool barcodeReader, temperature, lid, opticalAnalyte;
    bool operator==(const Chosen&) const = default;
};

// GoogleTest uses this operator to print both sides of a failed comparison; without it the message
// would show raw bytes. The flags appear as 0 or 1.
std::ostream& operator<<(std::ostream& out, const Chosen& c) {
    return out << "barcode " << c.barcodeReader << " temperature " << c.temperature << " lid " << c.lid
               << " od " << c.opticalAnalyte;
}

// The emulator flags read from the registered objects; each module is either
// its real class or its emulator.
Chosen chosenModules() {
    // Takes the results of both casts for one module. A null module makes both casts null, so an
    // absent module fails the expectation instead of crashing. The function then still returns
    // false, which on its own would look like a real module; the failed expectation is what tells
    // the two apart.
    auto emulated = [](auto* module, auto* real, auto* emul) {
        EXPECT_TRUE(real != nullptr || emul != nullptr) << "neither the real module nor its emulator";
        (void)module;
        return emul != nullptr;
    };
    BarInternalBarcodeReader* reader = BarInternalBarcodeReader::instance();
    TemperatureMonitoring* temperature = TemperatureMonitoring::instance();
    Lid* lid = Lid::instance();
    OpticalAnalyte* od = OpticalAnalyte::instance();
    // The results must stay in the member order of Chosen: reader, temperature, lid, OD reader.
    return {emulated(reader, dynamic_cast<BarInternalBarcodeReaderImpl*>(reader),
                     dynamic_cast<BarInternalBarcodeReaderEmul*>(reader)),
            emulated(temperature, dynamic_cast<TemperatureMonitoringImpl*>(temperature),
                     dynamic_cast<TemperatureMonitoringEmul*>(temperature)),
            emulated(lid, dynamic_cast<LidImpl*>(lid), dynamic_cast<LidEmul*>(lid)),
            emulated(od, dynamic_cast<OpticalAnalyteImpl*>(od), dynamic_cast<OpticalAnalyteEmul*>(od))};
}

class StartUpTest : public startuptest::StartUpFixture {};

// Runs one complete start-up per case. Values such as 2, -1 and 10 guard against a test for "not
// zero" or "positive": only exactly 1 may select an emulator. The single-key cases show that each
// key switches its own module and no other, and that absent keys leave the real ones in place.
TEST_F(StartUpTest, OnlyTheValueOneChoosesAnEmulator) {
    struct Case {
        const char* name;
        std::optional<std::string> ini; // none: no start-up ini file
        Chosen expected;
    } cases[] = {
        {"all 1",
         "[Initializations]\nBarInternalBarcodeReaderEmul=1\nTemperatureMonitoringEmul=1\nLidEmul=1\n"
         "OpticalAnalyteEmul=1\n",
         {true, true, true, true}},
        {"all 0",
         "[Initializations]\nBarInternalBarcodeReaderEmul=0\nTemperatureMonitoringEmul=0\nLidEmul=0\n"
         "OpticalAnalyteEmul=0\n",
         {false, false, false, false}},
        {"2, -1, 0 and 10",
         "[Initializations]\nBarInternalBarcodeReaderEmul=2\nTemperatureMonitoringEmul=-1\nLidEmul=0\n"
         "OpticalAnalyteEmul=10\n",
         {false, false, false, false}},
        {"each alone: barcode reader",
         "[Initializations]\nBarInternalBarcodeReaderEmul=1\n",
         {true, false, false, false}},
        {"each alone: temperature",
         "[Initializations]\nTemperatureMonitoringEmul=1\n",
         {false, true, false, false}},
        {"each alone: lid", "[Initializations]\nLidEmul=1\n", {false, false, true, false}},
        {"each alone: OD reader", "[Initializations]\nOpticalAnalyteEmul=1\n", {false, false, false, true}},
        {"keys in another section",
         "[Other]\nBarInternalBarcodeReaderEmul=1\nTemperatureMonitoringEmul=1\nLidEmul=1\n"
         "OpticalAnalyteEmul=1\n",
         {false, false, false, false}},
        {"no start-up ini file", std::nullopt, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sample tree brings its own ini file and the previous case may have left one, so the
        // file is removed first. A case without text then really starts with no file.
        std::filesystem::remove(log.root().path() / startuptest::kStartUpIni);
        if (c.ini) {
            writeStartUpIni(*c.ini);
        }
        startUp();
        EXPECT_EQ(chosenModules(), c.expected);
        EXPECT_EQ(failedChecks(), Texts{});
        // The fixture's destructor runs only once, after the last case, so each case takes down
        // its own objects; otherwise the next start-up would find the slots taken. The start-up's
        // objects go before the device stack, as in the destructor.
        startuptest::tearDownStartUp();
        lumtest::tearDownDeviceStack();
        // Keeps the destructor from tearing down a second time, which would call methods on a
        // WashHolder that has already been deleted.
        created = false;
    }
}

// Writes no ini file, so the switches come from the copied sample tree.
TEST_F(StartUpTest, TheSampleTreeRunsTheRealModules) {
    startUp();
    EXPECT_EQ(chosenModules(), (Chosen{false, false, false, false}));
    EXPECT_EQ(failedChecks(), Texts{});
}

TEST_F(StartUpTest, EveryModuleExistsAndWaitsForItsInitialisation) {
    startUp();
    EXPECT_NE(dynamic_cast<AnalyteImpl*>(Analyte::instance()), nullptr);
    EXPECT_NE(dynamic_cast<DispenseImpl*>(Dispense::instance()), nullptr);
    EXPECT_NE(dynamic_cast<RotationPlateImpl*>(RotationPlate::instance()), nullptr);
    auto* session = dynamic_cast<SessionImpl*>(Session::instance());
    // An assertion that ends the test is needed here, because the next lines use the pointer; an
    // expectation would carry on with null.
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getState(), SessionImpl::State::WaitingForInitialise);
    // The session and the clean system are both attached to the framework's main thread. The
    // fixture does not start that thread, so the session can be observed still waiting in its
    // first state.
    EXPECT_EQ(session->getThread(), OMMainThread::instance(0));
    auto* clean = dynamic_cast<CleanSystemImpl*>(CleanSystem::instance());
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(clean->getThread(), OMMainThread::instance(0));
    auto* wash1 = dynamic_cast<WashImpl*>(WashHolder::instance()->getItsWash1());
    auto* wash2 = dynamic_cast<WashImpl*>(WashHolder::instance()->getItsWash2());
    ASSERT_NE(wash1, nullptr);
    ASSERT_NE(wash2, nullptr);
    // Both stations are objects of the same class, so the station number is what proves that they
    // were not exchanged in the holder.
    EXPECT_EQ(wash1->getStationNr(), 1);
    EXPECT_EQ(wash2->getStationNr(), 2);
    EXPECT_NE(dynamic_cast<DrierImpl*>(Drier::instance()), nullptr);
    EXPECT_NE(dynamic_cast<BarExternalBarcodeReaderImpl*>(BarExternalBarcodeReader::instance()), nullptr);
    EXPECT_NE(dynamic_cast<PriInternalPrinterImpl*>(PriInternalPrinter::instance()), nullptr);
    EXPECT_NE(dynamic_cast<PriExternalPrinterImpl*>(PriExternalPrinter::instance()), nullptr);
    // The handler reads from the configured directory.
    EXPECT_EQ(CfgConfigHandler::instance()->getString("Initializations", "LidEmul", "SysStartUp.ini"), "0");
    EXPECT_NE(dynamic_cast<CfgConfigHandlerImpl*>(CfgConfigHandler::instance()), nullptr);
    EXPECT_NE(SysTime::instance(), nullptr);
    EXPECT_EQ(failedChecks(), Texts{});
}

TEST_F(StartUpTest, TheLogOfAStartUpWithEveryEmulator) {
    writeStartUpIni("[Initializations]\nBarInternalBarcodeReaderEmul=1\nTemperatureMonitoringEmul=1\n"
                    "LidEmul=1\nOpticalAnalyteEmul=1\n");
    startUp();
    Texts mine;
    // Keeps only the start-up's own entries, in their logged order, because other code may write
    // to channel 0 as well. "Using" also catches the entry that names the ini path.
    for (const std::string& e : entries()) {
        if (e.find("System Version") != std::string::npos || e.find("Using") != std::string::npos ||
            e.find("Reading cfg parameter") != std::string::npos) {
            mine.push_back(e);
        }
    }
    ASSERT_FALSE(mine.empty());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means
    // "begins with". The rest of the version entry is left open.
    EXPECT_EQ(mine.front().rfind("Info: System Version = Application version 1.5.0.0||Lumeno API Version: "
                                 "1.5.1.0||",
                                 0),
              0u)
        << mine.front();
    // The version entry has been checked by its beginning only, so it is taken out before the
    // exact comparison of the others.
    mine.erase(mine.begin());
    // All four switches are read before the first emulator is reported. The temperature switch is
    // read second but its emulator is reported last, which agrees with the order of creation
    // checked in FollowsTheTable.
    EXPECT_EQ(mine, (Texts{"DevInfo: Using ini files path '/NAND Store/MCU/IniFiles'",
                           "DevInfo: Reading cfg parameter 'BarInternalBarcodeReaderEmul' = 1",
                           "DevInfo: Reading cfg parameter 'TemperatureMonitoringEmul' = 1",
                           "DevInfo: Reading cfg parameter 'LidEmul' = 1",
                           "DevInfo: Reading cfg parameter 'OpticalAnalyteEmul' = 1",
                           "DevInfo: Using BarInternalBarcodeReaderEmul", "DevInfo: Using LidEmul",
                           "DevInfo: Using OpticalAnalyteEmul", "DevInfo: Using TemperatureEmul"}));
    EXPECT_EQ(entries(1), Texts{"DevInfo: Instrument Started"});
    EXPECT_EQ(chosenModules(), (Chosen{true, true, true, true}));
}

// An absent key reads as 2147483647, the largest signed 32-bit value. That is not 1, so the real
// module is chosen, and the log shows the value as it was read.
TEST_F(StartUpTest, AMissingKeyIsLoggedWithTheValueItReadsAs) {
    writeStartUpIni("[Initializations]\nLidEmul=1\n");
    startUp();
    const Texts all = entries();
    // Looks for each entry on its own, so neither the order nor additional entries matter here.
    for (const char* line :
         {"DevInfo: Reading cfg parameter 'BarInternalBarcodeReaderEmul' = 2147483647",
          "DevInfo: Reading cfg parameter 'TemperatureMonitoringEmul' = 2147483647",
          "DevInfo: Reading cfg parameter 'LidEmul' = 1",
          "DevInfo: Reading cfg parameter 'OpticalAnalyteEmul' = 2147483647", "DevInfo: Using LidEmul"}) {
        EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line;
    }
    // The read value alone does not show which module was chosen; the absence of this entry shows
    // that the large value did not select the emulator.
    EXPECT_EQ(std::count(all.begin(), all.end(), "DevInfo: Using BarInternalBarcodeReaderEmul"), 0);
}

// Every singleton slot of the start-up holds a stand-in object of the same
// class before the start-up: each module the start-up creates then fails
// the check "m_pInstance == NULL" as it registers, and at each failure the
// slots that no longer hold their stand-in tell which objects came before.
class CreationOrder : public startuptest::StartUpFixture {
protected:
    struct Slot {
        std::string name;
        std::function<const void*()> registered;
        const void* standIn;
    };

    CreationOrder() {
        add(
            "SysTime", [] { return SysTime::instance(); }, sysTime.get());
        add(
            "CfgConfigHandler", [] { return CfgConfigHandler::instance(); }, config.get());
        add(
            "Analyte", [] { return Analyte::instance(); }, static_cast<Analyte*>(analyte.get()));
        add(
            "Dispense", [] { return Dispense::instance(); }, static_cast<Dispense*>(dispense.get()));
        add(
            "RotationPlate", [] { return RotationPlate::instance(); },
            static_cast<RotationPlate*>(plate.get()));
        add(
            "Session", [] { return Session::instance(); }, static_cast<Session*>(session.get()));
        add(
            "CleanSystem", [] { return CleanSystem::instance(); }, static_cast<CleanSystem*>(clean.get()));
        add(
            "WashHolder", [] { return WashHolder::instance(); }, holder.get());
        add(
            "WashHolder stations",
            [this] {
                WashHolder* h = WashHolder::instance();
                const bool filled =
                    h != holder.get() && h->getItsWash1() != nullptr && h->getItsWash2() != nullptr;
                return filled ? static_cast<const void*>(h) : nullptr;
            },
            nullptr);
        add(
            "Drier", [] { return Drier::instance(); }, static_cast<Drier*>(drier.get()));
        add(
            "BarInternalBarcodeReader", [] { return BarInternalBarcodeReader::instance(); },
            static_cast<BarInternalBarcodeReader*>(reader.get()));
        add(
            "BarExternalBarcodeReader", [] { return BarExternalBarcodeReader::instance(); },
            static_cast<BarExternalBarcodeReader*>(handReader.get()));
        add(
            "Lid", [] { return Lid::instance(); }, static_cast<Lid*>(lid.get()));
        add(
            "OpticalAnalyte", [] { return OpticalAnalyte::instance(); },
            static_cast<OpticalAnalyte*>(od.get()));
        add(
            "PriInternalPrinter", [] { return PriInternalPrinter::instance(); },
            static_cast<PriInternalPrinter*>(printer.get()));
        add(
            "PriExternalPrinter", [] { return PriExternalPrinter::instance(); },
            static_cast<PriExternalPrinter*>(extPrinter.get()));
        add(
            "TemperatureMonitoring", [] { return TemperatureMonitoring::instance(); },
            static_cast<TemperatureMonitoring*>(temperature.get()));
    }
    ~CreationOrder() override { PLAContract::setFailureSink(nullptr); }

    void add(std::string name, std::function<const void*()> registered, const void* standIn) {
        slots.push_back({std::move(name), std::move(registered), standIn});
    }

    // Notes the slots that have newly left their stand-in.
    void look() {
        for (const Slot& slot : slots) {
            if (slot.registered() != slot.standIn &&
                std::find(order.begin(), order.end(), slot.name) == order.end()) {
                order.push_back(slot.name);
            }
        }
    }

    std::unique_ptr<SysTime> sysTime = std::make_unique<SysTime>();
    std::unique_ptr<CfgConfigHandlerImpl> config = std::make_unique<CfgConfigHandlerImpl>();
    std::unique_ptr<AnalyteImpl> analyte = std::make_unique<AnalyteImpl>();
    std::unique_ptr<DispenseImpl> dispense = std::make_unique<DispenseImpl>();
    std::unique_ptr<RotationPlateImpl> plate = std::make_unique<RotationPlateImpl>();
    std::unique_ptr<SessionImpl> session = std::make_unique<SessionImpl>();
    std::unique_ptr<CleanSystemImpl> clean = std::make_unique<CleanSystemImpl>();
    std::unique_ptr<WashHolder> holder = std::make_unique<WashHolder>();
    std::unique_ptr<DrierImpl> drier = std::make_unique<DrierImpl>();
    std::unique_ptr<BarInternalBarcodeReaderImpl> reader = std::make_unique<BarInternalBarcodeReaderImpl>();
    std::unique_ptr<BarExternalBarcodeReaderImpl> handReader =
        std::make_unique<BarExternalBarcodeReaderImpl>();
    std::unique_ptr<LidImpl> lid = std::make_unique<LidImpl>();
    std::unique_ptr<OpticalAnalyteImpl> od = std::make_unique<OpticalAnalyteImpl>();
    std::unique_ptr<PriInternalPrinterImpl> printer = std::make_unique<PriInternalPrinterImpl>();
    std::unique_ptr<PriExternalPrinterImpl> extPrinter = std::make_unique<PriExternalPrinterImpl>();
    std::unique_ptr<TemperatureMonitoringImpl> temperature = std::make_unique<TemperatureMonitoringImpl>();

    std::vector<Slot> slots;
    // Names of the replaced slots, in the order in which they were first seen to change.
    Texts order;
    // Text of each check that failed while the sink was set, as kind and expression, for example
    // "Assert: m_pInstance == NULL".
    Texts kinds;
};

TEST_F(CreationOrder, FollowsTheTable) {
    // Must be set before the start-up, since the failed registrations are the only moments at
    // which the order can be observed. Each failure shows what had been replaced up to then: when
    // the CfgConfigHandler fails to register, SysTime is already new and is noted.
    PLAContract::setFailureSink(
        [this](std::string_view kind, std::string_view expression, std::string_view, int) {
            kinds.push_back(std::string(kind) + ": " + std::string(expression));
            look();
        });
    startUp();
    PLAContract::setFailureSink(nullptr);
    // An object becomes visible only at the failure after its own, and nothing registers after
    // TemperatureMonitoring. This last look notes it.
    look();
    EXPECT_EQ(order, (Texts{"SysTime", "CfgConfigHandler", "Analyte", "Dispense", "RotationPlate", "Session",
                            "CleanSystem", "WashHolder", "WashHolder stations", "Drier",
                            "BarInternalBarcodeReader", "BarExternalBarcodeReader", "Lid", "OpticalAnalyte",
                            "PriInternalPrinter", "PriExternalPrinter", "TemperatureMonitoring"}));
    // Only the registrations failed (the session's archive and self test
    // among them).
    for (const std::string& k : kinds) {
        // Searches for the expression behind the colon, so that the kind of check does not matter.
        // A different failed check during the start-up would show here with its text.
        EXPECT_NE(k.find(": m_pInstance == NULL"), std::string::npos) << k;
    }
    failedChecks();
}

TEST_F(StartUpTest, ADeviceLibraryThatFailsLeavesEverythingElseUncreated) {
    // Without the controller configuration the controller access root
    // cannot start: LumAPI::initialise gives 1.
    std::filesystem::remove(log.root().path() / "NAND Store/MCU/MCUConfiguration.ini");
    startUp();
    // The helper sets the flag after each start-up, but this one created nothing. With the flag
    // left true, the destructor would call methods through a null WashHolder.
    created = false;
    const Texts all = entries();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().rfind("Info: System Version = Application version 1.5.0.0||", 0), 0u)
        << all.front();
    // The failure is the last entry on channel 0, so the start-up logged nothing there after
    // giving up. The 1 in the text is the code returned by the device library.
    EXPECT_EQ(all.back(), "Error: Failed to initialise LUMAPI or one of its depending components error=1");
    EXPECT_EQ(entries(1), Texts{"DevInfo: Instrument Started"});
    // The start-up reports the failure by one check with the constant expression FALSE. Reading
    // the list here also empties it, so that the count below covers only the look-ups.
    EXPECT_EQ(failedChecks(), Texts{"FALSE"});
    // Nothing of the start-up exists: every look-up fails its check.
    EXPECT_EQ(Session::instance(), nullptr);
    EXPECT_EQ(SysTime::instance(), nullptr);
    EXPECT_EQ(CfgConfigHandler::instance(), nullptr);
    EXPECT_EQ(Analyte::instance(), nullptr);
    EXPECT_EQ(TemperatureMonitoring::instance(), nullptr);
    // Five look-ups on empty slots, from Session to TemperatureMonitoring, give five equal
    // failures. Adding or removing a look-up above changes this number.
    EXPECT_EQ(failedChecks(), Texts(5, "m_pInstance != 0"));
}

} // namespace
