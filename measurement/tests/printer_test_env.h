#pragma once
// What the printer tests share: the framework once per binary, and per test
// a fresh data root with the ini folder, the configuration handler, log
// channel 0 at developer level and the settings record that names the
// printers' ini files.
#include "temp_root.h"

#include "LumLog.h"
#include "LumLogHolder.h"
#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"

#include "PriPrintData.h"

#include "oxf/OXF.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace printertest {

// Registered by each test file; the framework starts once per binary.
class FrameworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static const bool started = OXF::init(0, nullptr, 0, nullptr, 100, 100, 1) != 0;
        (void)started;
    }
};

// Ini keys in file order; a value of nullptr leaves the key out, "" writes
// the key with nothing after "=".
using IniLines = std::vector<std::pair<std::string, const char*>>;

inline void setKey(IniLines& lines, const std::string& key, const char* value) {
    for (auto& line : lines) {
        if (line.first == key) {
            line.second = value;
            return;
        }
    }
    lines.emplace_back(key, value);
}

inline std::string iniText(const IniLines& lines) {
    std::string text = "[Initializations]\n";
    for (const auto& [key, value] : lines) {
        if (value != nullptr) {
            text += key + "=" + value + "\n";
        }
    }
    return text;
}

// A layout whose first line takes exactly 832 dots (52 characters of 16 dots).
inline IniLines standardIni(const char* port) {
    return {{"ComPortName", port},     {"DateAndTimeSize", "16"},    {"UserPrompt", "Op:"},
            {"OperatorSize", "10"},    {"TestPrompt", "Test:"},      {"TestNameSize", "14"},
            {"PatIdPrompt", "Pat:"},   {"PatientIdSize", "14"},      {"ResultPrompt", "Res:"},
            {"TestResultIndexSize", "4"}, {"TestResultSize", "10"},  {"NumberOfLinesAdvance", "3"},
            {"CharacterSpacing", "4"}, {"FontSize", "1"},            {"LineSpacing", "10"},
            {"PrintDensity", "140"},   {"StripIdPrompt", "Strip:"},  {"StripIdSize", "16"}};
}

class PrinterEnv {
public:
    static constexpr const char* kIniDir = "NAND Store/MCU/IniFiles";
    static constexpr const char* kLogFile = "NAND Store/MCU/Log/VevevariError.txt";

    PrinterEnv() {
        settings.setIniFilePath("/NAND Store/MCU/IniFiles");
        settings.setExtPrinterIniFileName("ExtPrinter.ini");
        settings.setIntPrinterIniFileName("IntPrinter.ini");
        root.write(std::string(kIniDir) + "/.keep", "");
        LumLogHolder::createInstance();
        LumLogHolder::instance()->createLogs(1);
        LumLog* log = LumLogHolder::instance()->getLog(0);
        log->setFileName(L"/NAND Store/MCU/Log/VevevariError.txt");
        log->setLogLevel(LUM_LOG_DEVINFO);
        log->setFileSize(1 << 24);
    }
    ~PrinterEnv() { LumLogHolder::instance()->createLogs(0); }

    void writeIni(const std::string& name, const IniLines& lines) {
        root.write(std::string(kIniDir) + "/" + name, iniText(lines));
    }
    std::string log() const { return root.read(kLogFile); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

    TempRoot root;
    CfgConfigHandlerImpl config;
    AppSettings settings;
    CollectedChecks checks;
};

// Waits (real time, generously) until pred holds.
inline bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // polling a condition, not a fixed wait
    }
    return true;
}

// The session's test print.
inline PriPrintData testPrint() {
    PriPrintData d;
    d.setDateAndTime("YYYY-MM-DD HH:MM");
    d.setOperator("OPERATOR");
    d.setPatientId("PATIENT ID");
    d.setTestName("TEST");
    d.setIndex("INDEX");
    d.setResult("POS");
    return d;
}

// Owns a returned error record; code 0 stands for null.
inline int codeOf(ERHError* error, int* param1 = nullptr, int* param2 = nullptr) {
    std::unique_ptr<ERHError> owned(error);
    if (!owned) {
        return 0;
    }
    if (param1 != nullptr) {
        *param1 = owned->getParam1();
    }
    if (param2 != nullptr) {
        *param2 = owned->getParam2();
    }
    return owned->getErrorCode();
}

} // namespace printertest
