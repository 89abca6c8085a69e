/*
 * Prepares a simulator's folder and stop signals. begin() must come before any thread is started,
 * since threads inherit the signal mask, and before waitForStop(), which waits on the set filled
 * there.
 */
#include "sim_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <unistd.h>

namespace simcommon {

SimProgram::SimProgram(std::string name, std::string folder)
    : m_name(std::move(name)), m_folder(std::move(folder)) {}

SimProgram::~SimProgram() {
    if (m_ownDir) {
        // With an error code remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

bool SimProgram::begin(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            m_dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--dir <%s>]\n", m_name.c_str(), m_folder.c_str());
            m_exitCode = 2;
            return false;
        }
    }
    if (m_dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / (m_name + "-XXXXXX")).string();
        // mkdtemp replaces the X's in place, so pattern then holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror((m_name + ": mkdtemp").c_str());
            m_exitCode = 1;
            return false;
        }
        m_dir = pattern;
        m_ownDir = true;
    }
    sigemptyset(&m_stopSignals);
    sigaddset(&m_stopSignals, SIGTERM);
    sigaddset(&m_stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &m_stopSignals, nullptr);
    // A write to a closed connection then fails with an error instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void SimProgram::waitForStop() {
    int sig = 0;
    sigwait(&m_stopSignals, &sig);
}

} // namespace simcommon
