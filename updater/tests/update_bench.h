#pragma once
// A data root for one update: the device tree, the update medium, the log,
// and the updater run on the framework's main thread (the test's thread)
// until its exit.
#include "Updater.h"
#include "cfgconfighandlerimpl.h"
#include "temp_root.h"

#include "oxf/OXF.h"
#include "support/started_marker.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UpdateBench {
public:
    static constexpr const char* kTree = "NAND Store/MCU";
    static constexpr const char* kMedium = "Hard Disk/Update";

    UpdateBench() { std::filesystem::create_directories(root() / kTree); }

    const std::filesystem::path& root() const { return m_root.path(); }
    std::filesystem::path tree() const { return root() / kTree; }
    std::filesystem::path medium() const { return root() / kMedium; }

    // Files below the root, the tree or the medium (relative host paths).
    void write(const std::string& relative, const std::string& content) const { m_root.write(relative, content); }
    std::string read(const std::string& relative) const { return m_root.read(relative); }
    void writeTree(const std::string& relative, const std::string& content) const {
        write(std::string(kTree) + "/" + relative, content);
    }
    std::string readTree(const std::string& relative) const { return read(std::string(kTree) + "/" + relative); }
    void writeMedium(const std::string& relative, const std::string& content) const {
        write(std::string(kMedium) + "/" + relative, content);
    }
    // The stand-in for the instrument program, not marked executable.
    void installProgram(const std::filesystem::path& file) const {
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::copy_file(MARKER_PROGRAM, file, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_read);
    }

    static Updater::Options fastProbes() {
        Updater::Options options;
        options.probeSleepMs = 0;
        options.probeTimeoutMs = 100;
        options.maxFailedProbes = 3;
        return options;
    }

    // Runs one updater to its exit; its exit code, or -1 when it did not end
    // within a minute.
    int run(Updater::Options options = fastProbes()) {
        static const int initialised = OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
        (void)initialised;
        int code = -1;
        std::mutex mutex;
        std::condition_variable cv;
        bool ended = false;
        auto endLoop = [] { OMMainThread::instance(0)->queueEvent(new OMEvent(OMEventIdEndThread)); };
        options.exit = [&](int exitCode) {
            code = exitCode;
            {
                std::lock_guard lock(mutex);
                ended = true;
            }
            cv.notify_all();
            endLoop();
        };
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!cv.wait_for(lock, std::chrono::minutes(1), [&] { return ended; })) {
                ended = true;
                endLoop();
            }
        });
        {
            CfgConfigHandlerImpl config;
            Updater updater(std::move(options));
            updater.startBehavior();
            OXF::start(0);
        }
        watchdog.join();
        return code;
    }

    // The text of each log entry, in order (the creation line is left out).
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        for (const std::string& entry : logEntries()) {
            const size_t tab = nthTab(entry, 3);
            texts.push_back(tab == std::string::npos ? entry : entry.substr(tab + 1));
        }
        return texts;
    }
    // Whole entries without their CR LF.
    std::vector<std::string> logEntries() const {
        std::vector<std::string> entries;
        const std::string content = read("Update.txt");
        size_t start = content.rfind("Log created\n", 0) == 0 ? 12 : 0;
        while (start < content.size()) {
            size_t end = content.find("\r\n", start);
            if (end == std::string::npos) {
                end = content.size();
            }
            entries.push_back(content.substr(start, end - start));
            start = end + 2;
        }
        return entries;
    }
    bool logHas(const std::string& text) const {
        for (const std::string& t : logTexts()) {
            if (t == text) {
                return true;
            }
        }
        return false;
    }

    // Every file and folder below the root but outside the device tree, with
    // the file contents (the log and the stand-in's marker left out).
    std::map<std::string, std::string> outsideTheTree() const {
        std::map<std::string, std::string> entries;
        namespace fs = std::filesystem;
        for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
            const std::string relative = fs::relative(it->path(), root()).string();
            if (relative.rfind(kTree, 0) == 0 || relative == "Update.txt" || relative == "started.txt") {
                continue;
            }
            entries[relative] = it->is_regular_file() && !it->is_symlink() ? read(relative) : "<entry>";
        }
        return entries;
    }

private:
    static size_t nthTab(const std::string& text, int n) {
        size_t at = std::string::npos;
        for (int i = 0; i < n; ++i) {
            at = text.find('\t', at + 1);
            if (at == std::string::npos) {
                return at;
            }
        }
        return at;
    }

    TempRoot m_root;
};
