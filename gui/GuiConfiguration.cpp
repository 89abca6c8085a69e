/*
 * Loads the start-up settings by walking two tables that pair an ini key with a function storing
 * its value, either in the AppSettings record or in the GUI globals. readFileNames has to run
 * first, because it supplies the IniFilePath and the main configuration file name that
 * readMainConfiguration uses. applyLogLevel comes after that, since the LogLevel key only reaches
 * the globals until it is called. An absent value does not stop the run; the next key is read.
 */
#include "GuiConfiguration.h"

#include "GuiGlobals.h"
#include "MessageBox.h"

#include "LumLog.h"
#include "appsettings.h"
#include "cfgconfighandler.h"

#include <string>

namespace {

using SettingsText = void (*)(AppSettings&, OMString);

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constant. Those that write to the GUI globals ignore their AppSettings argument. A new file name
// needs a row in the table and no change in the loop.
struct TextKey {
    const char* key;
    SettingsText store;
};

// In the order they are read; four keys carry a trailing blank.
const TextKey kFileNameKeys[] = {
    {"IniFilePath", [](AppSettings& s, OMString v) { s.setIniFilePath(v); }},
    {"ProcessFilePath", [](AppSettings& s, OMString v) { s.setProcessFilePath(v); }},
    {"ResultPath", [](AppSettings& s, OMString v) { s.setResultPath(v); }},
    {"LangIdFileName", [](AppSettings&, OMString v) { setLangIdFileName(v); }},
    {"OperatorFileName", [](AppSettings&, OMString v) { setOperatorFileName(v); }},
    {"RunNoFileName", [](AppSettings& s, OMString v) { s.setRunNoFileName(v); }},
    {"SysStartUpIniFileName", [](AppSettings& s, OMString v) { s.setSysStartUpIniFileName(v); }},
    {"WashBufferFileName", [](AppSettings& s, OMString v) { s.setWashBufferFileName(v); }},
    {"CompensationDataFileName", [](AppSettings& s, OMString v) { s.setCompensationDataFileName(v); }},
    {"MainConfigurationFileName", [](AppSettings&, OMString v) { setMainConfigurationFileName(v); }},
    {"LanguagesFileName", [](AppSettings&, OMString v) { setLanguagesFileName(v); }},
    {"MissingLanguageFileName", [](AppSettings&, OMString v) { setMissingLanguageFileName(v); }},
    {"IllegalLanguageFileName", [](AppSettings&, OMString v) { setIllegalLanguageFileName(v); }},
    {"ResultFileName", [](AppSettings& s, OMString v) { s.setResultFileName(v); }},
    {"AnalyteIniFileName", [](AppSettings& s, OMString v) { s.setAnalyteIniFileName(v); }},
    {"CutOffQualityCheckIniFileName",
     [](AppSettings& s, OMString v) { s.setCutOffQualityCheckIniFileName(v); }},
    {"DispenseIniFileName", [](AppSettings& s, OMString v) { s.setDispenseIniFileName(v); }},
    {"CurrentAnalyseFileName", [](AppSettings& s, OMString v) { s.setCurrentAnalyseFileName(v); }},
    {"DrierIniFileName", [](AppSettings& s, OMString v) { s.setDrierIniFileName(v); }},
    {"ExtBarcodeIniFileName", [](AppSettings& s, OMString v) { s.setExtBarcodeIniFileName(v); }},
    {"IntBarcodeIniFileName", [](AppSettings& s, OMString v) { s.setIntBarcodeIniFileName(v); }},
    {"IntPrinterIniFileName", [](AppSettings& s, OMString v) { s.setIntPrinterIniFileName(v); }},
    {"ExtPrinterIniFileName", [](AppSettings& s, OMString v) { s.setExtPrinterIniFileName(v); }},
    {"LidIniFileName", [](AppSettings& s, OMString v) { s.setLidIniFileName(v); }},
    {"OpticalAnalyteIniFileName", [](AppSettings& s, OMString v) { s.setOpticalAnalyteIniFileName(v); }},
    {"RotatingPlateIniFileName", [](AppSettings& s, OMString v) { s.setRotatingPlateIniFileName(v); }},
    {"TempMonitoringIniFileName", [](AppSettings& s, OMString v) { s.setTempMonitoringIniFileName(v); }},
    {"WashIniFileName", [](AppSettings& s, OMString v) { s.setWashIniFileName(v); }},
    {"CalibrationDataFilePath", [](AppSettings& s, OMString v) { s.setCalibrationDataFilePath(v); }},
    {"RotatCalibDataFileName ", [](AppSettings& s, OMString v) { s.setRotatCalibDataFileName(v); }},
    {"CalibrateFileName ", [](AppSettings& s, OMString v) { s.setCalibrateFileName(v); }},
    {"ModemIniFileName ", [](AppSettings& s, OMString v) { s.setModemIniFileName(v); }},
    {"FanSpeedIniFileName ", [](AppSettings& s, OMString v) { s.setFanSpeedIniFileName(v); }},
    {"USBMSDPath", [](AppSettings& s, OMString v) { s.setUSBMSDPath(v); }},
    {"USBMSDResultFileName", [](AppSettings& s, OMString v) { s.setUSBMSDResultFileName(v); }},
    {"ProcessReleaseName", [](AppSettings&, OMString v) { setProcessReleaseName(v); }},
};

using SettingsInt = void (*)(AppSettings&, int);

// The integer counterpart of TextKey. A null store marks a value that is returned to the caller
// instead of being stored, so a loop over the table must test for null before calling.
struct IntKey {
    const char* key;
    SettingsInt store;
};

// Acts on the channel log at once, unlike LogLevel, which waits for applyLogLevel. Without a
// channel 0 log the value is dropped, so the log must exist before the main configuration is read.
void setChannel0FileSize(int bytes) {
    if (LumLog* log = LumLogHolder::channelLog(0)) {
        log->setFileSize(bytes);
    }
}

constexpr const char* kViewTestStringBtn = "ViewTestStringBtn";

// In the order they are read; ViewTestStringBtn goes to the caller.
const IntKey kMainConfigurationKeys[] = {
    {"OperatorLength", [](AppSettings& s, int v) { s.setOperatorLength(v); }},
    {"ErrorNotificationInterval", [](AppSettings&, int v) { setErrorNotificationInterval(v); }},
    {"PatientIdLength", [](AppSettings& s, int v) { s.setPatientIdLength(v); }},
    {"StripIdLength", [](AppSettings& s, int v) { s.setStripIdLength(v); }},
    {"DateLength", [](AppSettings& s, int v) { s.setDateLength(v); }},
    {"TimeLength", [](AppSettings& s, int v) { s.setTimeLength(v); }},
    {"TestTypeLength", [](AppSettings& s, int v) { s.setTestTypeLength(v); }},
    {"ResultValueLength", [](AppSettings& s, int v) { s.setResultValueLength(v); }},
    {"ResultUnitLength", [](AppSettings& s, int v) { s.setResultUnitLength(v); }},
    {"InterpretedResultLength", [](AppSettings& s, int v) { s.setInterpretedResultLength(v); }},
    {"PerformanceLength", [](AppSettings&, int v) { setPerformanceLength(v); }},
    {"LogLevel", [](AppSettings&, int v) { setLogLevel(v); }},
    {"AppLogSize", [](AppSettings&, int v) { setChannel0FileSize(v); }},
    {"ArchivePrintWarningCount", [](AppSettings&, int v) { setArchivePrintWarningCount(v); }},
    {kViewTestStringBtn, nullptr},
    {"QualityControlLength", [](AppSettings& s, int v) { s.setQualityControlLength(v); }},
};

void logMissing(const char* key, const char* fileName) {
    LUM_LOG_ERROR(0, L"Could not find parameter %S in section %S in file %S", key, kGuiIniSection, fileName);
}

} // namespace

void readFileNames(AppSettings& settings) {
    CfgConfigHandler* handler = CfgConfigHandler::instance();
    if (handler == nullptr) {
        return;
    }
    for (const TextKey& item : kFileNameKeys) {
        const OMString value = handler->getString(kGuiIniSection, item.key, kFileNamesIni);
        // An empty value counts the same as an absent key, so the ini file cannot be used to blank
        // a name.
        if (value.isEmpty()) {
            logMissing(item.key, kFileNamesIni);
            continue;
        }
        item.store(settings, value);
    }
}

int readMainConfiguration(AppSettings& settings) {
    CfgConfigHandler* handler = CfgConfigHandler::instance();
    if (handler == nullptr) {
        return 0;
    }
    const OMString fileName = getMainConfigurationFileName();
    int viewTestStringBtn = 0;
    for (const IntKey& item : kMainConfigurationKeys) {
        const int value = handler->getIntIn(settings.getIniFilePath(), kGuiIniSection, item.key, fileName);
        // kMissingInt is the only sign of absence, so a key set to that very number is treated as
        // absent. Other values, zero included, are passed on without a range check.
        const bool missing = value == CfgConfigHandler::kMissingInt;
        // This test has to come before the others: the row has no store to call, and its absence
        // must not reach the log or the box below.
        if (item.store == nullptr) {
            viewTestStringBtn = missing ? 0 : value;
            continue;
        }
        if (!missing) {
            item.store(settings, value);
            continue;
        }
        logMissing(item.key, fileName);
        // The box appears once per missing key, so three missing keys give three boxes. When text
        // 598 does not load, the log entry is all that remains.
        std::wstring text;
        if (loadLanguageString(text, 598)) {
            showMessageBox(text, 2, 0);
        }
    }
    return viewTestStringBtn;
}

// The range check precedes the cast, so that no number outside the three levels becomes a
// LumLogLevels value: 3 stays 3, while 0 and 4 become 1. Without a channel 0 log nothing happens,
// and a later change through setLogLevel needs another call here.
void applyLogLevel() {
    const int level = getLogLevel();
    if (LumLog* log = LumLogHolder::channelLog(0)) {
        log->setLogLevel(level >= 1 && level <= 3 ? static_cast<LumLogLevels>(level)
                                                  : static_cast<LumLogLevels>(1));
    }
}
