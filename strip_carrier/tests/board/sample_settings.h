#pragma once
// The settings record as start-up fills it from the sample tree's
// "FileNames.ini" (read from the handler's directory, the ini folder).
#include "appsettings.h"
#include "cfgconfighandler.h"

namespace sctest {

inline void settingsFromFileNames(CfgConfigHandler& config, AppSettings& settings) {
    auto name = [&config](const char* key) { return config.getString("Initializations", key, "FileNames.ini"); };
    settings.setIniFilePath(name("IniFilePath"));
    settings.setRotatingPlateIniFileName(name("RotatingPlateIniFileName"));
    settings.setAnalyteIniFileName(name("AnalyteIniFileName"));
    settings.setCalibrationDataFilePath(name("CalibrationDataFilePath"));
    settings.setRotatCalibDataFileName(name("RotatCalibDataFileName"));
    settings.setIntBarcodeIniFileName(name("IntBarcodeIniFileName"));
}

} // namespace sctest
