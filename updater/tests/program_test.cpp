// LumenoUpdate as a program of its own, on a copy of the sample tree and the
// sample update medium, with the stand-in as the instrument program.
#include "update_bench.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs the updater program to its end with extra environment settings; its
// exit code, or -1 when it did not end normally.
int runUpdater(const std::vector<std::string>& settings) {
    // The settings go in ahead of the inherited variables, so a LUMENO_ROOT already set where the
    // tests run does not displace the bench's own.
    std::vector<std::string> environment(settings);
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e); // a setting given first wins
    }
    // The pointers are taken only once the environment list is complete: a growing vector moves
    // its strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string program = UPDATER_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, so anything but 0 means there
    // is no child to wait for.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only that case is tried again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string rootSetting(const UpdateBench& bench) {
    return "LUMENO_ROOT=" + bench.root().string();
}

TEST(UpdaterProgram, SampleMediumUpdatesTheSampleTreeAndStartsTheProgram) {
    UpdateBench bench;
    fs::copy(fs::path(SAMPLE_DIR) / "sample", bench.root(), fs::copy_options::recursive |
                                                              fs::copy_options::overwrite_existing);
    // Only the parent is made here, since the recursive copy creates the Update folder itself.
    fs::create_directories(bench.medium().parent_path());
    fs::copy(fs::path(SAMPLE_DIR) / "sample-update", bench.medium(), fs::copy_options::recursive);
    bench.installProgram(bench.medium() / "Lumeno");
    bench.writeTree("RunNr/Runnr.txt", "17");
    const std::string fileNames = bench.readTree("IniFiles/FileNames.ini");

    ASSERT_EQ(runUpdater({rootSetting(bench)}), 0);

    EXPECT_FALSE(waitForStartedMarker(bench.root()).empty()) << "the installed program did not run";
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(SAMPLE_DIR) / "sample-update")) {
        const std::string relative = fs::relative(entry.path(), fs::path(SAMPLE_DIR) / "sample-update").string();
        // Files at the top of the medium, the description among them, have no slash in their
        // relative path and are skipped. RunNr and Result are left out because they are copied
        // only on request.
        if (entry.is_regular_file() && relative.find('/') != std::string::npos &&
            relative.rfind("RunNr/", 0) != 0 && relative.rfind("Result/", 0) != 0) {
            EXPECT_EQ(bench.readTree(relative), bench.read(std::string(UpdateBench::kMedium) + "/" + relative))
                << relative;
        }
    }
    EXPECT_EQ(bench.readTree("RunNr/Runnr.txt"), "17"); // not asked for
    EXPECT_EQ(bench.readTree("IniFiles/FileNames.ini"), fileNames);
    EXPECT_EQ(bench.read("Update.txt").rfind("Log created\n", 0), 0u);
    EXPECT_EQ(bench.logTexts().back(), "trExit");
}

TEST(UpdaterProgram, WithoutAMediumTheProgramStartsAfterFiftyOneProbes) {
    UpdateBench bench;
    bench.installProgram(bench.tree() / "Lumeno");
    fs::permissions(bench.tree() / "Lumeno", fs::perms::owner_exec, fs::perm_options::add);

    // A thousand times faster: the 51 probes of about a second take a moment.
    ASSERT_EQ(runUpdater({rootSetting(bench), "LUMENO_TIME_SCALE=1000"}), 0);

    EXPECT_FALSE(waitForStartedMarker(bench.root()).empty());
    const auto texts = bench.logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "trFoundUSB"), 51);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"trStartApp", "trFinished", "trExit"}));
}

TEST(UpdaterProgram, NothingToStartEndsWithOne) {
    UpdateBench bench;
    // The bench makes only the empty tree folder, so there is neither a medium nor an installed
    // program.
    ASSERT_EQ(runUpdater({rootSetting(bench), "LUMENO_TIME_SCALE=1000"}), 1);
    const auto texts = bench.logTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "failed to start Lumeno.exe ErrCode = 2|"), texts.end());
    EXPECT_EQ(texts.back(), "trExit");
}

} // namespace
