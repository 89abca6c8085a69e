// The emulated internal barcode reader: the codes of "InternalBarcodes.ini"
// one per reading, in turn.
#include "barbarcode16.h"
#include "barinternalbarcodereaderemul.h"
#include "contractrecorder.h"
#include "logcapture.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Relative to the capture's root, so without the leading slash that the configuration handler's
// path for the same folder carries in SetUp.
constexpr const char* kIniDir = "NAND Store/MCU/IniFiles";
const std::string kCodes[] = {"AB12507325400042", "TST1912325400001", "TST1912325400002"};

class EmulatedReader : public ::testing::Test {
protected:
    // The empty .keep file puts the folder in place even for the test that writes no ini, so a
    // missing file is tested and not a missing folder.
    void SetUp() override {
        log.root().write(std::string(kIniDir) + "/.keep", "");
        config.setPath("/NAND Store/MCU/IniFiles");
        emul.startBehavior();
    }

    // Each line in the argument brings its own newline. Call it before initialise(), which loads
    // the list: the tests check the count straight after it.
    void writeCodes(const std::string& lines) {
        log.root().write(std::string(kIniDir) + "/InternalBarcodes.ini", "[Initializations]\n" + lines);
    }
    bool logged(const std::string& entry) const {
        for (const auto& e : log.entries()) {
            if (e == entry) {
                return true;
            }
        }
        return false;
    }
    void initialise() {
        std::unique_ptr<ERHError> error(emul.inInitialise(&settings));
        EXPECT_EQ(error, nullptr);
    }
    std::string read() {
        emul.inStartReading();
        return collect();
    }
    // The caller owns the returned code. A null pointer becomes "<null>", so an expected "" also
    // proves that a code object came back, only with no text in it.
    std::string collect() {
        std::unique_ptr<BarBarcode16> code(emul.inGetLastStripId());
        return code ? code->getValue().getBuffer() : "<null>";
    }
    // State changes happen after the call that asks for them has returned, hence the polling. The
    // deadline turns a state that never comes into a false result instead of a hang.
    bool waitForState(BarInternalBarcodeReaderEmul::State state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (emul.receiveState() != state) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // polling a condition
        }
        return true;
    }
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    CfgConfigHandlerImpl config;
    AppSettings settings;
    // Declared last and so destroyed first, while the settings it was given by pointer still
    // exist.
    BarInternalBarcodeReaderEmul emul;
};

TEST_F(EmulatedReader, HandsOutTheCodesInOrderAndWrapsAfterThirty) {
    writeCodes("Barcode1=" + kCodes[0] + "\nBarcode2=" + kCodes[1] + "\nBarcode3=" + kCodes[2] + "\n");
    initialise();
    EXPECT_TRUE(waitForState(BarInternalBarcodeReaderEmul::State::Receiving));
    EXPECT_EQ(emul.getBarcodes().getCount(), 3);
    std::vector<std::string> got;
    // One full round of 30 positions plus one: got[0] to got[29] are positions 1 to 30, got[30] is
    // position 1 again.
    for (int reading = 1; reading <= 31; ++reading) {
        got.push_back(read());
    }
    EXPECT_EQ(got[0], kCodes[0]);
    EXPECT_EQ(got[1], kCodes[1]);
    EXPECT_EQ(got[2], kCodes[2]);
    for (int i = 3; i < 30; ++i) {
        EXPECT_EQ(got[i], "") << "reading " << i + 1;
    }
    EXPECT_EQ(got[30], kCodes[0]); // the 31st reading starts again at position 1
    EXPECT_EQ(emul.getNextPosition(), 2);
    EXPECT_EQ(emul.inGetReaderPosition(), 12);
    EXPECT_TRUE(logged("DevInfo: Reading barcode 3: '" + kCodes[2] + "'"));
    EXPECT_TRUE(logged("DevInfo: No barcode read for 4:"));
    // Positions without a code are no contract failure as long as the list holds at least one
    // entry.
    EXPECT_TRUE(checks.texts().empty());

    emul.inDeinitialise();
    EXPECT_TRUE(waitForState(BarInternalBarcodeReaderEmul::State::NotReceiving));
}

TEST_F(EmulatedReader, InvalidEntryGivesAnEmptyCodeAndAGapEndsTheList) {
    writeCodes("Barcode1=" + kCodes[0] + "\nBarcode2=AB1250732540004X\nBarcode3=" + kCodes[1] +
               "\nBarcode5=" + kCodes[2] + "\n");
    initialise();
    // Position 2 counts although its last character X makes it invalid. The missing Barcode4 ends
    // the list, so Barcode5 is not loaded and the fourth reading is empty.
    EXPECT_EQ(emul.getBarcodes().getCount(), 3);
    EXPECT_EQ(read(), kCodes[0]);
    EXPECT_EQ(read(), "");
    EXPECT_EQ(read(), kCodes[1]);
    EXPECT_EQ(read(), "");
}

TEST_F(EmulatedReader, CollectionGivesAnEmptyCodeWithoutANewReading) {
    writeCodes("Barcode1=" + kCodes[0] + "\n");
    initialise();
    EXPECT_EQ(collect(), ""); // before the first reading
    emul.inStartReading();
    EXPECT_EQ(collect(), kCodes[0]);
    // The first collection used the code up; another needs a new inStartReading().
    EXPECT_EQ(collect(), "");
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(EmulatedReader, WithoutTheFileEveryReadingFailsItsCheckAndGivesNothing) {
    initialise();
    EXPECT_EQ(read(), "");
    // One reading, one failed check. The text holds the checked expression itself, so it changes
    // when that expression does.
    EXPECT_EQ(checks.texts(), std::vector<std::string>{"Require: m_barcodes.getCount() > 0"});
}

} // namespace
