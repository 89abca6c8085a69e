/*
 * Starts a real helper program through startProgram and checks what it was given and which file
 * was chosen. The helper is copied into a temporary root under the name a case needs, and it
 * reports through a marker file that the tests wait for and read. Because the start does not wait
 * for the program, success of the call and the run itself are checked apart. Refusals are returned
 * as errno values.
 */
#include "plat/env.h"
#include "plat/process.h"

#include "support/started_marker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ProgramStart : public ::testing::Test {
protected:
    // Clears the hold variable too, since a value from outside would keep the helper waiting.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lum_process_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(tree());
        plat::setEnv("LUMENO_ROOT", root_.c_str(), 1);
        plat::unsetEnv("LUMENO_MARKER_HOLD");
    }
    void TearDown() override {
        plat::unsetEnv("LUMENO_ROOT");
        plat::unsetEnv("LUMENO_MARKER_HOLD");
        fs::remove_all(root_);
    }
    fs::path tree() const { return root_ / "NAND Store" / "MCU"; }
    // Sets the mode after the copy, so a case can install a file that is there but may not be
    // executed.
    void install(const std::string& name, fs::perms perms = fs::perms::owner_all) const {
        fs::copy_file(MARKER_PROGRAM, tree() / name, fs::copy_options::overwrite_existing);
        fs::permissions(tree() / name, perms);
    }
    fs::path root_;
};

TEST_F(ProgramStart, RunsDetachedInASessionOfItsOwnWithNothingButItsName) {
    install("Lumeno");
    // Open across an exec unless the start closes it. It is at least 3, so it would show up beside
    // the standard descriptors 0, 1 and 2 in the marker.
    const int leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec mark
    ASSERT_GE(leaked, 3);
    const fs::path release = root_ / "release";
    plat::setEnv("LUMENO_MARKER_HOLD", release.c_str(), 1);

    EXPECT_EQ(plat::startProgram("\\nand store\\MCU\\Lumeno.exe"), 0);
    // The program is held until the release exists: the start did not wait for it.
    EXPECT_FALSE(fs::exists(startedMarkerFile(root_)));
    // Written only after the check above. Released earlier, the program could have left its marker
    // by then and the check would fail by chance.
    std::ofstream(release) << "go";

    auto marker = waitForStartedMarker(root_);
    ::close(leaked);
    ASSERT_FALSE(marker.empty()) << "the program did not run";
    // Asked for as Lumeno.exe in another case, but run as the installed "Lumeno" under its real
    // path.
    EXPECT_EQ(marker["program"], (tree() / "Lumeno").string());
    EXPECT_EQ(marker["argc"], "1");
    EXPECT_EQ(marker["own session"], "1");
    EXPECT_EQ(marker["descriptors"], "0 1 2");
}

TEST_F(ProgramStart, NameResolutionAndRefusals) {
    // With only "LUMENO" installed, "Lumeno.EXE" still starts it: the ending is dropped and case
    // ignored. A path with ".." is refused with EACCES even though it leads back to the same
    // folder.
    struct Case {
        const char* installed; // nullptr: nothing installed
        fs::perms perms;
        const char* path;
        int error;
        const char* started; // file name that runs, for error 0
    } cases[] = {
        {"Lumeno.exe", fs::perms::owner_all, "NAND Store/MCU/Lumeno.exe", 0, "Lumeno.exe"},
        {"LUMENO", fs::perms::owner_all, "NAND Store/MCU/Lumeno.EXE", 0, "LUMENO"},
        {nullptr, fs::perms::owner_all, "NAND Store/MCU/Lumeno.exe", ENOENT, nullptr},
        {"Lumeno", fs::perms::owner_read | fs::perms::owner_write, "NAND Store/MCU/Lumeno.exe", EACCES,
         nullptr},
        {"Lumeno", fs::perms::owner_all, "NAND Store/MCU/../MCU/Lumeno", EACCES, nullptr},
        {"Lumeno", fs::perms::owner_all, "NAND Store/MCU", EACCES, nullptr}, // a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Empties the folder so that a program from the case before cannot be found by this one.
        for (const auto& entry : fs::directory_iterator(tree())) {
            fs::remove(entry.path());
        }
        if (c.installed != nullptr) {
            install(c.installed, c.perms);
        }
        ASSERT_EQ(plat::startProgram(c.path), c.error);
        if (c.error == 0) {
            auto marker = waitForStartedMarker(root_);
            EXPECT_EQ(marker["program"], (tree() / c.started).string());
            // Removed so that the next case waits for its own marker and does not read this one.
            fs::remove(startedMarkerFile(root_));
        }
    }
}

// With both files present the exact name wins. The name without the ending is used only when the
// first is missing.
TEST_F(ProgramStart, ExeFileIsStartedBeforeTheOneWithoutTheEnding) {
    install("Lumeno");
    install("Lumeno.exe");
    ASSERT_EQ(plat::startProgram("NAND Store/MCU/Lumeno.exe"), 0);
    EXPECT_EQ(waitForStartedMarker(root_)["program"], (tree() / "Lumeno.exe").string());
}

} // namespace
