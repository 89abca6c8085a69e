#pragma once
// What the stand-in program lum_marker_program wrote into "started.txt" of
// its data root when it was started: its key=value lines.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

inline std::filesystem::path startedMarkerFile(const std::filesystem::path& root) {
    return root / "started.txt";
}

// Waits up to limit for the marker under root (the stand-in writes it whole);
// empty when none came.
inline std::map<std::string, std::string> waitForStartedMarker(
    const std::filesystem::path& root, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto file = startedMarkerFile(root);
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto cut = line.find('=');
        if (cut != std::string::npos) {
            values[line.substr(0, cut)] = line.substr(cut + 1);
        }
    }
    return values;
}
