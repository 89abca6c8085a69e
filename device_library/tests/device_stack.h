#pragma once
// Fixture: a fresh data root with the sample configuration, log channel 0 at
// developer level, message boxes counted, and the device stack torn down
// again after the test (the system itself never does that).
#include "LumAPI.h"
#include "LumAnalogInputCtrl.h"
#include "LumAnalogOutputCtrl.h"
#include "LumConfig.h"
#include "LumDCMotorCtrl.h"
#include "LumDigitalInputCtrl.h"
#include "LumDigitalOutputCtrl.h"
#include "LumLogHolder.h"
#include "LumQuadratureEncoderCtrl.h"
#include "LumStepperMotorCtrl.h"

#include "COstrand.h"

#include "temp_root.h"

#include "plat/messagebox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace lumtest {

inline const char* const kLogFile = "NAND Store/MCU/Log/VevevariError.txt";

// Destroys what LumAPI::initialise created, so the next test starts afresh.
inline void tearDownDeviceStack() {
    delete LumQuadratureEncoderCtrl::instance();
    delete LumStepperMotorCtrl::instance();
    delete LumDCMotorCtrl::instance();
    delete LumAnalogOutputCtrl::instance();
    delete LumAnalogInputCtrl::instance();
    delete LumDigitalOutputCtrl::instance();
    delete LumDigitalInputCtrl::instance();
    delete LumConfig::instance();
    LumAPI* api = LumAPI::instance();
    delete api->getOstrand();
    delete api;
}

class DeviceStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        LumLogHolder::createInstance();
        LumLogHolder::instance()->createLogs(2);
        channel()->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
        channel()->setLogLevel(LUM_LOG_DEVINFO);
        root.write("NAND Store/MCU/LumAPIConfiguration.ini", sampleFile("LumAPIConfiguration.ini"));
        plat::setMessageBoxCapture([this](std::wstring_view, std::wstring_view, unsigned) {
            ++boxes;
            return plat::kIdOk;
        });
    }
    void TearDown() override {
        tearDownDeviceStack();
        plat::setMessageBoxCapture(nullptr);
        delete LumLogHolder::instance();
    }

    static std::string sampleFile(const std::string& name) {
        return readFile(std::string(LUMAPI_SAMPLE_DIR) + "/" + name);
    }
    LumLog* channel() { return LumLogHolder::instance()->getLog(0); }

    // The texts of channel 0's entries from the given one on, one per line
    // (time, tag and source position dropped).
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        std::string text = readFile(root.path() / kLogFile);
        size_t pos = text.find('\n') + 1; // "Log created"
        while (pos < text.size()) {
            size_t end = text.find("\r\n", pos);
            std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            size_t tab = line.rfind('\t');
            size_t tagStart = line.find('\t') + 1;
            std::string tag = line.substr(tagStart, line.find('\t', tagStart) - tagStart);
            out.push_back(tag + ": " + line.substr(tab + 1));
        }
        return out;
    }
    // Entries written since the last mark.
    std::vector<std::string> newEntries() {
        std::vector<std::string> all = entries();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(m_mark, all.size())),
                                       all.end());
        m_mark = all.size();
        return fresh;
    }
    void mark() { m_mark = entries().size(); }
    int takeBoxes() { return boxes.exchange(0); }

    TempRoot root;
    std::atomic<int> boxes{0};

private:
    size_t m_mark = 0;
};

} // namespace lumtest
