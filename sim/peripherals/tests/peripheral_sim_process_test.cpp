// peripheral-sim as a program: its settings line, its control socket and its
// end on SIGTERM.
#include "peripheral_sim_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using periphsim::client::PeripheralSimProcess;

// The value of a key in a sample tree ini file.
std::string sampleValue(const std::string& file, const std::string& key) {
    // A file that cannot be opened yields no lines, so the result is the same empty text as for a
    // missing key. The callers assert on it before they cut the port name out.
    std::ifstream in(std::string(SAMPLE_CONFIG_DIR) + "/NAND Store/MCU/IniFiles/" + file);
    for (std::string line; std::getline(in, line);) {
        // The "=" belongs to the prefix, so a longer key that merely starts with the same letters
        // does not match. Section headings are ignored and the first match wins.
        if (line.starts_with(key + "=")) {
            std::string value = line.substr(key.size() + 1);
            // getline strips only the line feed; the carriage return of a CRLF file would
            // otherwise end up in the port name.
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
                value.pop_back();
            }
            return value;
        }
    }
    return "";
}

TEST(PeripheralSimProgram, AnnouncesThePortsTheSampleTreeNames) {
    PeripheralSimProcess sim;
    ASSERT_TRUE(sim.started());
    const std::string lpt = sampleValue("ExtPrinter.ini", "ComPortName"); // "LPT1:"
    ASSERT_FALSE(lpt.empty());
    // "LPT1:" is cut at the colon, giving the setting LUMENO_LPT1. A name without a colon would be
    // used whole, since substr accepts npos as a length.
    const std::string lptPath = sim.setting("LUMENO_" + lpt.substr(0, lpt.find(':')));
    EXPECT_FALSE(lptPath.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(lptPath));
    const std::string com = sampleValue("IntPrinter.ini", "ComPortName"); // "COM3:"
    ASSERT_FALSE(com.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(sim.setting("LUMENO_" + com.substr(0, com.find(':')))));
    const std::string reader = sampleValue("ExtBarcodeReader.ini", "ComPortName"); // "COM2:"
    ASSERT_FALSE(reader.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(sim.setting("LUMENO_" + reader.substr(0, reader.find(':')))));

    const std::vector<std::string> help = sim.block("help");
    ASSERT_FALSE(help.empty());
    std::string all;
    // Joined into one text so that a failing check below can print the whole help.
    for (const auto& l : help) {
        all += l + "\n";
    }
    EXPECT_NE(all.find("present 0|1"), std::string::npos) << all;
    EXPECT_NE(all.find("ext-printer on LPT1:"), std::string::npos) << all;
    EXPECT_NE(all.find("printer on COM3:"), std::string::npos) << all;
    EXPECT_NE(all.find("reader on COM2:"), std::string::npos) << all;
    // The service link's modem port is fixed in the instrument, not named by an ini file.
    EXPECT_NE(all.find("modem on COM7:"), std::string::npos) << all;
    EXPECT_TRUE(std::filesystem::is_symlink(sim.setting("LUMENO_COM7")));
    // So is the direct cable's, where the service PC sits.
    EXPECT_NE(all.find("pc on COM4:"), std::string::npos) << all;
    EXPECT_TRUE(std::filesystem::is_symlink(sim.setting("LUMENO_COM4")));

    EXPECT_EQ(sim.block("jobs"), std::vector<std::string>{});
    // No device is named here; that the ext-printer took the command shows in its link
    // disappearing.
    EXPECT_EQ(sim.command("present 0"), "OK");
    // symlink_status does not follow the link, so the link itself has to be gone; a dangling one
    // would fail this check.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lptPath)));
    EXPECT_EQ(sim.command("ext-printer present 1"), "OK");
    EXPECT_TRUE(std::filesystem::is_symlink(lptPath));
    EXPECT_EQ(sim.command("present 2"), "ERR usage: present 0|1");
    EXPECT_EQ(sim.command("bogus"), "ERR unknown command bogus (help)");
    EXPECT_EQ(sim.command("ext-printer"), "ERR ext-printer: which command? (help)");
    // Every device can be unplugged: the device's name says which.
    EXPECT_EQ(
        sim.command("unplug"),
        "ERR ambiguous: say \"printer unplug\" \"ext-printer unplug\" \"reader unplug\" \"modem unplug\" \"pc unplug\"");
    EXPECT_EQ(sim.command("printer unplug"), "OK");
    EXPECT_EQ(sim.command("status ok"), "ERR the printer is unplugged");
    EXPECT_EQ(sim.command("printer replug"), "OK");
    EXPECT_EQ(sim.command("status ok paper-out 82"), "OK");
    // 1FF has three digits and is no byte, so the command is refused.
    EXPECT_EQ(sim.command("status 1FF"), "ERR usage: status <hex bytes|ok|paper-out|door-open|error>...");

    // The run folder is derived from the link's path, and must have been removed by the time stop
    // returns.
    const std::string runDir = std::filesystem::path(lptPath).parent_path();
    EXPECT_TRUE(sim.stop());
    EXPECT_FALSE(std::filesystem::exists(runDir));
}

} // namespace
