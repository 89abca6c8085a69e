// The external printer's job grammar, fed through its port as the module
// writes it.
#include "device_test_support.h"
#include "external_printer.h"

#include "plat/printer_port.h"

namespace periphsim {
namespace {

using test::bytes;

class ExternalPrinterPort : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(printer.start(dir.path(), &error)) << error;
        EXPECT_EQ(printer.portPath(), dir.path() + "/lpt1");
    }
    void TearDown() override { printer.stop(); }

    // Writes each chunk separately and waits until the printer has all bytes.
    void write(const std::vector<std::string>& chunks) {
        plat::PrinterPort port;
        ASSERT_TRUE(port.openPath(printer.portPath()));
        for (const std::string& c : chunks) {
            const std::vector<uint8_t> b = bytes(c);
            ASSERT_EQ(port.write(b.data(), b.size(), 5000), static_cast<long>(b.size()));
            sent += b.size();
        }
        ASSERT_TRUE(test::received(printer, sent));
    }

    test::RunFolder dir;
    ExternalPrinter printer;
    std::size_t sent = 0;
};

TEST_F(ExternalPrinterPort, KeepsEachJobWithItsRecords) {
    // ESC E split from its second byte, two records, the form feed; then a
    // second job whose record has an escape sequence of its own.
    write({"1B", "45 41 0A 0D 0A 0D 42", "0A 0D 0A 0D 0C", "1B 45 1B 57 01 43 0A 0D 0A 0D 0C"});
    const std::vector<PrintJob> jobs = printer.jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(jobs[0].complete);
    EXPECT_EQ(hexText(jobs[0].raw), "1B 45 41 0A 0D 0A 0D 42 0A 0D 0A 0D 0C");
    ASSERT_EQ(jobs[0].records.size(), 2u);
    EXPECT_EQ(jobs[0].records[1], bytes("42 0A 0D 0A 0D"));
    EXPECT_TRUE(jobs[0].errors.empty());
    EXPECT_TRUE(jobs[1].complete);
    EXPECT_EQ(jobs[1].records, std::vector<std::vector<uint8_t>>{bytes("1B 57 01 43 0A 0D 0A 0D")});
    EXPECT_TRUE(printer.outside().empty());
}

TEST_F(ExternalPrinterPort, ReportsWhatBreaksTheGrammar) {
    write({"0C", "1B 45 41 0A 0D", "1B 45 0C", "1B 45 42 0A 0D 0A 0D 43"});
    const std::vector<PrintJob> jobs = printer.jobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(printer.outside(), bytes("0C")); // a form feed outside any job
    EXPECT_FALSE(jobs[0].complete);            // a new ESC E before its form feed
    EXPECT_EQ(jobs[0].errors,
              (std::vector<std::string>{"bytes after the last record: \"A\\n\\r\"", "job not ended by a form feed"}));
    EXPECT_TRUE(jobs[1].complete);
    EXPECT_EQ(jobs[1].errors, std::vector<std::string>{"job without a record"});
    EXPECT_FALSE(jobs[2].complete);
    EXPECT_EQ(jobs[2].errors, std::vector<std::string>{"record not ended yet: \"C\""});
}

TEST_F(ExternalPrinterPort, AbsentPrinterCannotBeOpenedAndCutsAnOpenPort) {
    plat::PrinterPort port;
    ASSERT_TRUE(port.openPath(printer.portPath()));
    printer.setPresent(false);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(printer.portPath())));
    const uint8_t ff = 0x0C;
    EXPECT_EQ(port.write(&ff, 1, 1000), -1);
    plat::PrinterPort again;
    EXPECT_FALSE(again.openPath(printer.portPath()));

    std::string error;
    printer.setPresent(true, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(again.openPath(printer.portPath()));
}

} // namespace
} // namespace periphsim
