#include "plat/env.h"
#include "plat/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class DataRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("lum_paths_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "NAND Store" / "MCU" / "IniFiles");
        std::ofstream(root_ / "NAND Store" / "MCU" / "IniFiles" / "FileNames.ini") << "x";
        plat::setEnv("LUMENO_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        plat::unsetEnv("LUMENO_ROOT");
        fs::remove_all(root_);
    }
    fs::path root_;
};

TEST_F(DataRoot, EverySpellingReachesTheSameFile) {
    const fs::path expected = root_ / "NAND Store" / "MCU" / "IniFiles" / "FileNames.ini";
    for (const char* spelling :
         {"/NAND Store/MCU/IniFiles/FileNames.ini", "\\NAND Store\\MCU\\IniFiles\\FileNames.ini",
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

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The names in a folder, to see that no temporary file was left.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST_F(DataRoot, CopyReplacesTheDestinationWholeWithTheSourcesPermissions) {
    const fs::path folder = root_ / "NAND Store" / "MCU";
    std::ofstream(folder / "new.ini") << "new content";
    fs::permissions(folder / "new.ini", fs::perms::owner_read | fs::perms::group_read);
    std::ofstream(folder / "old.ini") << "old content, longer than the new one";
    fs::permissions(folder / "old.ini", fs::perms::owner_read); // read-only
    std::ofstream(root_ / "elsewhere.txt") << "not to be touched";
    fs::create_symlink(root_ / "elsewhere.txt", folder / "link.ini");

    EXPECT_EQ(plat::copyFileAtomicHost(folder / "new.ini", folder / "old.ini"), 0);
    EXPECT_EQ(contentOf(folder / "old.ini"), "new content");
    EXPECT_EQ(fs::status(folder / "old.ini").permissions(), fs::perms::owner_read | fs::perms::group_read);
    // A link in the destination's place is replaced; what it pointed at stays.
    EXPECT_EQ(plat::copyFileAtomicHost(folder / "new.ini", folder / "link.ini"), 0);
    EXPECT_FALSE(fs::is_symlink(folder / "link.ini"));
    EXPECT_EQ(contentOf(root_ / "elsewhere.txt"), "not to be touched");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"IniFiles", "link.ini", "new.ini", "old.ini"}));
}

TEST_F(DataRoot, FailedCopyLeavesTheDestinationAndNoTemporaryFile) {
    const fs::path folder = root_ / "NAND Store" / "MCU";
    std::ofstream(folder / "dest.ini") << "old";
    fs::create_directory(folder / "adir");
    const int fifo = ::mkfifo((folder / "fifo").c_str(), 0644);
    ASSERT_EQ(fifo, 0);
    struct Case {
        fs::path source, destination;
        int error;
    } cases[] = {
        {folder / "missing.ini", folder / "dest.ini", ENOENT},
        {folder / "adir", folder / "dest.ini", EISDIR},
        {folder / "fifo", folder / "dest.ini", EINVAL}, // never blocks on a FIFO
        {folder / "IniFiles" / "FileNames.ini", folder / "nofolder" / "dest.ini", ENOENT},
        {folder / "IniFiles" / "FileNames.ini", folder / "adir", EISDIR},
        {folder / "IniFiles" / "FileNames.ini", folder / std::string(300, 'x'), ENAMETOOLONG},
    };
    const auto before = namesIn(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.string() + " -> " + c.destination.string());
        EXPECT_EQ(plat::copyFileAtomicHost(c.source, c.destination), c.error);
        EXPECT_EQ(contentOf(folder / "dest.ini"), "old");
        EXPECT_EQ(namesIn(folder), before);
    }
}

TEST_F(DataRoot, CopyCutOffHalfWayLeavesTheOldFile) {
    const fs::path folder = root_ / "NAND Store" / "MCU";
    std::ofstream(folder / "big.bin") << std::string(256 * 1024, 'n');
    std::ofstream(folder / "dest.bin") << "old";
    const auto before = namesIn(folder);
    // The file size limit lets the copy write its first block, then refuses.
    auto copyUnderALimit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024 + 100, 64 * 1024 + 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::_Exit(plat::copyFileAtomicHost(folder / "big.bin", folder / "dest.bin") == EFBIG ? 0 : 1);
    };
    EXPECT_EXIT(copyUnderALimit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(contentOf(folder / "dest.bin"), "old");
    EXPECT_EQ(namesIn(folder), before);
}

TEST_F(DataRoot, WithinAFolder) {
    const fs::path tree = root_ / "NAND Store" / "MCU";
    fs::create_directory_symlink(root_, tree / "up");
    fs::create_directory_symlink(tree / "IniFiles", root_ / "inis");
    struct Case {
        fs::path path;
        bool within;
    } cases[] = {
        {tree, true},
        {tree / "", true},
        {tree / "IniFiles" / "x.ini", true},
        {tree / "New" / "Deeper" / "x", true}, // not there yet
        {root_ / "inis" / "x.ini", true},      // a link into the folder
        {tree / "IniFiles" / ".." / "x", true},
        {tree / ".." / "x", false},
        {tree / "up" / "x", false},             // a link out of it
        {root_ / "NAND Store" / "MCUX", false}, // a sibling that shares the prefix
        {root_ / "NAND Store", false},
        {fs::path("/etc/passwd"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::isWithin(tree, c.path), c.within) << c.path;
        EXPECT_EQ(plat::isWithin(tree / "", c.path), c.within) << c.path << " (folder with a separator)";
    }
}

} // namespace
