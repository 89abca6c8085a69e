// The update description parsed once: the configuration handler's reading
// of sections and keys, and any number of keys found at once.
#include "UpdDescription.h"

#include "cfgconfighandlerimpl.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each lookup gives what the configuration handler reads from the same text.
TEST(UpdateDescription, ReadsAsTheConfigurationHandlerDoes) {
    // Each line is a case of its own: text ahead of the first section, a trailing comment, a
    // longer key before the key it starts with, a repeated key, a doubled equals sign, a CR LF
    // ending, an indented header, a tab or a space in place of the equals sign, a section name
    // that comes twice, and numbers with letters after them or very many digits.
    const std::string text = "junk before any section\n"
                             "[Directories]\n"
                             "SrcRoot = \"\\Hard Disk\\Update\\\" // the medium\n"
                             "DestRootX=wrong\n"
                             "DestRoot=\"NAND Store/MCU/\"\n"
                             "DestRoot=second\n"
                             "IniFolder==bad\n"
                             "IniFolder=IniFiles\r\n"
                             "  [Applications]  \n"
                             "App0=Lumeno\n"
                             "App1\tLumeno2\n"
                             "App2 Lum eno\n"
                             "[Applications] // comment\n"
                             "App3=after a header with a comment\n"
                             "[Directories]\n"
                             "ProcFolder=in the second section of the name\n"
                             "[Initializations]\n"
                             "CopyRunNr=12abc\n"
                             "CopyResult=99999999999\n";
    TempRoot root;
    root.write("Hard Disk/Update/update.ini", text);
    CfgConfigHandlerImpl config;
    UpdDescription description;
    ASSERT_EQ(description.read("\\Hard Disk\\Update\\update.ini"), UpdDescription::Result::Read);
    // Missing and the section Nowhere are listed so that both readers must also agree on what an
    // absent key or section gives.
    const std::pair<const char*, const char*> keys[] = {
        {"Directories", "SrcRoot"},     {"Directories", "DestRoot"},     {"Directories", "DestRootX"},
        {"Directories", "IniFolder"},   {"Directories", "ProcFolder"},   {"Directories", "Missing"},
        {"Applications", "App0"},       {"Applications", "App1"},        {"Applications", "App2"},
        {"Applications", "App3"},       {"Initializations", "CopyRunNr"}, {"Initializations", "CopyResult"},
        {"Nowhere", "App0"},
    };
    for (const auto& [section, key] : keys) {
        SCOPED_TRACE(std::string(section) + "." + key);
        // Both getters run on each key, so the readers must agree on the number for plain text
        // such as IniFiles too.
        EXPECT_STREQ(description.getString(section, key).getBuffer(),
                     config.getStringIn("\\Hard Disk\\Update", section, key, "update.ini").getBuffer());
        EXPECT_EQ(description.getInt(section, key),
                  config.getIntIn("\\Hard Disk\\Update", section, key, "update.ini"));
    }
    // Agreement alone would also hold if both readers erred alike, so one value is fixed: the
    // first DestRoot wins over "second", its quotes are gone, and DestRootX is not taken for it.
    EXPECT_STREQ(description.getString("Directories", "DestRoot").getBuffer(), "NAND Store/MCU/");
}

TEST(UpdateDescription, ThousandsOfKeysAreAllThere) {
    std::string text = "[ProcessFiles]\n";
    constexpr int kKeys = 20000;
    // Proc1 is also the beginning of Proc10 and Proc19999, so a lookup that compared only the
    // start of a key could return another key's value.
    for (int i = 0; i < kKeys; ++i) {
        text += "Proc" + std::to_string(i) + "=R" + std::to_string(i) + ".0\n";
    }
    UpdDescription description;
    description.parse(text);
    for (int i = 0; i < kKeys; ++i) {
        ASSERT_EQ(description.getString("ProcessFiles", "Proc" + std::to_string(i)),
                  ("R" + std::to_string(i) + ".0").c_str());
    }
    EXPECT_TRUE(description.getString("ProcessFiles", "Proc" + std::to_string(kKeys)).isEmpty());
}

TEST(UpdateDescription, OnlyAFileOfBoundedSizeIsRead) {
    TempRoot root;
    UpdDescription description;
    EXPECT_EQ(description.read("/Hard Disk/Update/update.ini"), UpdDescription::Result::Unreadable);
    // One byte over the limit is refused and exactly the limit is read, so kMaxBytes itself is
    // still allowed.
    root.write("Hard Disk/Update/update.ini", std::string(UpdDescription::kMaxBytes + 1, '/'));
    EXPECT_EQ(description.read("/Hard Disk/Update/update.ini"), UpdDescription::Result::TooLarge);
    root.write("Hard Disk/Update/update.ini", std::string(UpdDescription::kMaxBytes, '\n'));
    EXPECT_EQ(description.read("/Hard Disk/Update/update.ini"), UpdDescription::Result::Read);
}

} // namespace
