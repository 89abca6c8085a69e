/*
 * Exercises path resolution, file opening, atomic writing and copying, and the folder containment
 * check against a real directory tree. The fixture builds a small root in the temporary folder and
 * publishes it through LUMENO_ROOT, which the calls with device-style paths are resolved against.
 * The copy and containment functions take host paths directly. After failures the tests look at
 * the folder itself, comparing file contents and the set of names, so a half-written or leftover
 * temporary file shows up. A derived fixture adds a folder outside the root to prove that links
 * planted inside are not written through.
 */
#include "plat/env.h"
#include "plat/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class DataRoot : public ::testing::Test {
protected:
    // The root is named after the process id, so the old tree is removed first in case an earlier
    // process with the same id left one behind.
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
    // Holds the spelling found on disk. Resolving has to return this one, not the caller's,
    // because host file names are case-sensitive.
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
    // "Nand Store" exists and takes the spelling on disk, while "Log" and the file do not exist
    // and are kept as given.
    EXPECT_EQ(*host, root_ / "NAND Store" / "MCU" / "Log" / "VevevariError.txt");
}

TEST_F(DataRoot, DotDotCannotEscapeTheRoot) {
    // The last entry would still lie inside the root. It is refused too, so the rule is about the
    // ".." component and not about where the path ends up.
    for (const char* bad : {"../etc/passwd", "/NAND Store/../../x", "\\..\\x", "NAND Store/MCU/.."}) {
        EXPECT_FALSE(plat::resolvePath(bad)) << bad;
        EXPECT_EQ(plat::openFile(bad, "r"), nullptr) << bad;
    }
}

TEST_F(DataRoot, AtomicWriteReplacesWholeFileAndFailsCleanly) {
    ASSERT_TRUE(plat::writeFileAtomic("/nand store/mcu/run.txt", "first"));
    // Another spelling of the same file. It must replace the first one and not create a second
    // file beside it.
    ASSERT_TRUE(plat::writeFileAtomic("/NAND Store/MCU/run.txt", "second"));
    std::ifstream in(root_ / "NAND Store" / "MCU" / "run.txt");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "second");
    // A folder that does not exist: failure, nothing left behind.
    EXPECT_FALSE(plat::writeFileAtomic("/NAND Store/Missing/run.txt", "x"));
    // The escape is refused for writing too, not only for resolving and opening.
    EXPECT_FALSE(plat::writeFileAtomic("../outside.txt", "x"));
}

// Returns an empty string for a file that cannot be opened, so a missing file and an empty one
// look alike here.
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
    // Replacing a file by rename needs write permission on its folder, not on the file, so a
    // read-only destination is no obstacle. Its old mode must not survive: the source's is
    // expected below.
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
    // The full list of names proves that neither copy left a temporary file.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"IniFiles", "link.ini", "new.ini", "old.ini"}));
}

TEST_F(DataRoot, FailedCopyLeavesTheDestinationAndNoTemporaryFile) {
    const fs::path folder = root_ / "NAND Store" / "MCU";
    std::ofstream(folder / "dest.ini") << "old";
    fs::create_directory(folder / "adir");
    // A plain open for reading on a FIFO waits until a writer appears, and this one has none.
    const int fifo = ::mkfifo((folder / "fifo").c_str(), 0644);
    ASSERT_EQ(fifo, 0);
    // Each row has one reason to fail, and the copy returns it as an errno value. The last name
    // has 300 characters, more than the 255 that common Linux file systems allow in one component.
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
    // Taken after the fixtures of the test exist, so any further name comes from a failed copy.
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
    // 262144 bytes, well above the limit of 65636 set below, so the copy is sure to break off part
    // way.
    std::ofstream(folder / "big.bin") << std::string(256 * 1024, 'n');
    std::ofstream(folder / "dest.bin") << "old";
    const auto before = namesIn(folder);
    // The file size limit lets the copy write its first block, then refuses.
    auto copyUnderALimit = [&] {
        // By default this signal ends the process when the limit is passed. Ignored, it lets the
        // write fail with EFBIG, which is the result under test.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024 + 100, 64 * 1024 + 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Leaves at once without running destructors or exit handlers, and passes the result to
        // the parent as exit code 0 or 1.
        std::_Exit(plat::copyFileAtomicHost(folder / "big.bin", folder / "dest.bin") == EFBIG ? 0 : 1);
    };
    // The statement runs in a child process, so the size limit and the ignored signal do not
    // affect the tests that follow.
    EXPECT_EXIT(copyUnderALimit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(contentOf(folder / "dest.bin"), "old");
    EXPECT_EQ(namesIn(folder), before);
}

TEST_F(DataRoot, WithinAFolder) {
    const fs::path tree = root_ / "NAND Store" / "MCU";
    // "up" leads from the tree back to the root, so tree/up/x really is root/x and lies outside.
    // "inis" does the reverse: it sits outside and leads in. Comparing the text of the paths would
    // get both wrong.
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
        // A trailing separator on the folder must not change any answer.
        EXPECT_EQ(plat::isWithin(tree / "", c.path), c.within) << c.path << " (folder with a separator)";
    }
}

} // namespace

namespace {

// Adds a folder beside the root with a file in it that the code under test must leave unchanged.
class DataRootPlanted : public DataRoot {
protected:
    void SetUp() override {
        DataRoot::SetUp();
        // Built from root_, so the base SetUp has to run first.
        outside_ = root_.string() + "_outside";
        fs::remove_all(outside_);
        fs::create_directories(outside_);
        std::ofstream(outside_ / "secret.txt") << "outside";
    }
    void TearDown() override {
        fs::remove_all(outside_);
        DataRoot::TearDown();
    }
    fs::path outside_;
};

TEST_F(DataRootPlanted, AtomicWriteNeverFollowsAPlantedTemporaryName) {
    const fs::path file = root_ / "NAND Store" / "MCU" / "run.txt";
    // The temporary name is the target's name with ".tmp" added. Opening this link for writing in
    // the ordinary way would overwrite the outside file.
    fs::create_symlink(outside_ / "secret.txt", root_ / "NAND Store" / "MCU" / "run.txt.tmp");
    ASSERT_TRUE(plat::writeFileAtomic("/NAND Store/MCU/run.txt", "new"));
    EXPECT_EQ(contentOf(file), "new");
    EXPECT_EQ(contentOf(outside_ / "secret.txt"), "outside");
    // Looks at the link itself. A plain exists() would follow it and report on the file it points
    // to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "NAND Store" / "MCU" / "run.txt.tmp")));
    // A FIFO there holds nobody either; a folder there fails the write.
    ASSERT_EQ(::mkfifo((root_ / "NAND Store" / "MCU" / "run.txt.tmp").c_str(), 0600), 0);
    ASSERT_TRUE(plat::writeFileAtomic("/NAND Store/MCU/run.txt", "newer"));
    EXPECT_EQ(contentOf(file), "newer");
    // A folder cannot be removed like a file, so the name stays taken. The write then has to fail
    // and keep the earlier content.
    fs::create_directory(root_ / "NAND Store" / "MCU" / "run.txt.tmp");
    EXPECT_FALSE(plat::writeFileAtomic("/NAND Store/MCU/run.txt", "lost"));
    EXPECT_EQ(contentOf(file), "newer");
}

TEST_F(DataRootPlanted, AtomicWriteReplacesALinkInTheFilesPlaceAndKeepsTheMode) {
    const fs::path tree = root_ / "NAND Store" / "MCU";
    fs::create_symlink(outside_ / "secret.txt", tree / "linked.txt");
    // Unlike the test before, the link stands at the final name. The rename takes the link's place
    // and does not reach its target.
    ASSERT_TRUE(plat::writeFileAtomic("/NAND Store/MCU/linked.txt", "new"));
    EXPECT_FALSE(fs::is_symlink(tree / "linked.txt"));
    EXPECT_EQ(contentOf(tree / "linked.txt"), "new");
    EXPECT_EQ(contentOf(outside_ / "secret.txt"), "outside");

    // A program replaced stays executable; a new file gets 0644.
    std::ofstream(tree / "Lumeno.exe") << "old";
    // 0750 differs from the 0644 of a new file, so the check shows that the mode was taken over
    // from the old file.
    fs::permissions(tree / "Lumeno.exe", fs::perms(0750));
    ASSERT_TRUE(plat::writeFileAtomic("/NAND Store/MCU/Lumeno.exe", "#!/bin/sh\n"));
    EXPECT_EQ(static_cast<int>(fs::status(tree / "Lumeno.exe").permissions()), 0750);
    ASSERT_TRUE(plat::writeFileAtomic("/NAND Store/MCU/fresh.txt", "x"));
    EXPECT_EQ(static_cast<int>(fs::status(tree / "fresh.txt").permissions()), 0644);
    // Nothing left over beside them.
    EXPECT_EQ(namesIn(tree), (std::set<std::string>{"IniFiles", "linked.txt", "Lumeno.exe", "fresh.txt"}));
}

TEST_F(DataRoot, AFifoIsRefusedAndHoldsNoCaller) {
    const fs::path fifo = root_ / "NAND Store" / "MCU" / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* mode : {"rb", "r", "r+", "wb", "a"}) {
        // Opened on another thread so that a blocking open can be noticed after ten seconds
        // instead of hanging the test.
        auto opening = std::async(std::launch::async, [&] {
            errno = 0;
            FILE* f = plat::openFile("/NAND Store/MCU/pipe.txt", mode);
            // Read in the same thread, since errno is per thread, and before fclose can change it.
            const int error = errno;
            if (f != nullptr) {
                std::fclose(f);
            }
            return std::pair{f != nullptr, error};
        });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked open go before failing.
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            // The future from std::async joins its thread on destruction, so the blocked open must
            // be let go before FAIL returns. Opening the FIFO for both reading and writing
            // supplies the missing peer on Linux.
            opening.wait();
            ::close(fd);
            FAIL() << mode << ": the open waited for a peer";
        }
        const auto [opened, error] = opening.get();
        EXPECT_FALSE(opened) << mode;
        // EINVAL, or ENXIO for a write-only open that finds no reader.
        EXPECT_TRUE(error == EINVAL || error == ENXIO) << mode << ": " << error;
    }
    // Files still open in every mode.
    for (const char* mode : {"rb", "r+", "a", "w"}) {
        FILE* f = plat::openFile("/NAND Store/MCU/IniFiles/FileNames.ini", mode);
        EXPECT_NE(f, nullptr) << mode;
        if (f != nullptr) {
            std::fclose(f);
        }
    }
}

TEST_F(DataRoot, APathLongerThanTheHostTakesIsRefused) {
    std::string deep;
    // Adds two characters at a time and stops at the first length above the limit, so the path is
    // too long even before the root is put in front.
    while (deep.size() <= plat::kMaxHostPath) {
        deep += "a/";
    }
    EXPECT_FALSE(plat::resolvePath(deep));
    EXPECT_EQ(plat::openFile(deep, "r"), nullptr);
    // Under a missing folder the rest is taken as written.
    auto host = plat::resolvePath("/nand store/Missing/Deeper/FILE.txt");
    ASSERT_TRUE(host);
    EXPECT_EQ(*host, root_ / "NAND Store" / "Missing" / "Deeper" / "FILE.txt");
}

} // namespace
