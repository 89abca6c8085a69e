#include "plat/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class DataRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("lum_paths_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "NAND Store" / "MCU" / "IniFiles");
        std::ofstream(root_ / "NAND Store" / "MCU" / "IniFiles" / "FileNames.ini") << "x";
        setenv("LUMENO_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("LUMENO_ROOT");
        fs::remove_all(root_);
    }
    fs::path root_;
};

TEST_F(DataRoot, EverySpellingReachesTheSameFile) {
    const fs::path expected = root_ / "NAND Store" / "MCU" / "IniFiles" / "FileNames.ini";
    for (const char* spelling : {"/NAND Store/MCU/IniFiles/FileNames.ini", "\\NAND Store\\MCU\\IniFiles\\FileNames.ini",
                                 "Nand Store/MCU/IniFiles/filenames.ini", "NAND Store//mcu/./IniFiles/FileNames.INI",
                                 "nand store\\MCU/inifiles\\FileNames.ini"}) {
        auto host = plat::resolvePath(spelling);
        ASSERT_TRUE(host) << spelling;
        EXPECT_EQ(*host, expected) << spelling;
    }
}

TEST_F(DataRoot, NewComponentsKeepTheirSpelling) {
    auto host = plat::resolvePath("/Nand Store/MCU/Log/VevevariError.txt");
    ASSERT_TRUE(host);
    EXPECT_EQ(*host, root_ / "NAND Store" / "MCU" / "Log" / "VevevariError.txt");
}

TEST_F(DataRoot, DotDotCannotEscapeTheRoot) {
    for (const char* bad : {"../etc/passwd", "/NAND Store/../../x", "\\..\\x", "NAND Store/MCU/.."}) {
        EXPECT_FALSE(plat::resolvePath(bad)) << bad;
        EXPECT_EQ(plat::openFile(bad, "r"), nullptr) << bad;
    }
}

TEST_F(DataRoot, AtomicWriteReplacesWholeFileAndFailsCleanly) {
    ASSERT_TRUE(plat::writeFileAtomic("/nand store/mcu/run.txt", "first"));
    ASSERT_TRUE(plat::writeFileAtomic("/NAND Store/MCU/run.txt", "second"));
    std::ifstream in(root_ / "NAND Store" / "MCU" / "run.txt");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "second");
    // A folder that does not exist: failure, nothing left behind.
    EXPECT_FALSE(plat::writeFileAtomic("/NAND Store/Missing/run.txt", "x"));
    EXPECT_FALSE(plat::writeFileAtomic("../outside.txt", "x"));
}

} // namespace
