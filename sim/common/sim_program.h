#pragma once
// What a simulator program does around its devices: the command line
// ("--dir <folder>", else a fresh temporary folder that goes again at the
// end) and the stop signals, blocked before any thread starts so that the
// program can wait for them.
#include <csignal>
#include <string>

namespace simcommon {

class SimProgram {
public:
    // name: "board-sim"; folder: what the folder is, for the usage line.
    SimProgram(std::string name, std::string folder);
    // Removes a folder the program made itself.
    ~SimProgram();
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    // Reads the command line, makes the folder and blocks the stop signals.
    // False, after a message on stderr, with exitCode() for main: 2 for a
    // bad command line, 1 when no folder could be made.
    bool begin(int argc, char** argv);
    int exitCode() const { return m_exitCode; }
    const std::string& dir() const { return m_dir; }

    // Until SIGTERM or SIGINT.
    void waitForStop();

private:
    std::string m_name;
    std::string m_folder;
    std::string m_dir;
    bool m_ownDir = false;
    int m_exitCode = 0;
    sigset_t m_stopSignals{};
};

} // namespace simcommon
