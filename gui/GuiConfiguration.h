#pragma once
// The two ini files read before any module starts: "FileNames.ini" (the
// names of every configuration and data file) and the main configuration
// file (field widths, GUI and log settings). Both are read through the
// registered configuration handler, section "Initializations".
class AppSettings;

inline constexpr const char* kFileNamesIni = "FileNames.ini";
inline constexpr const char* kGuiIniSection = "Initializations";

// Reads "FileNames.ini" from the handler's directory into the settings
// record and the GUI's file names. A missing or empty key is logged on
// channel 0 and leaves its target as it was.
void readFileNames(AppSettings& settings);

// Reads the main configuration file (getMainConfigurationFileName) from the
// settings' IniFilePath into the settings record, the GUI settings and log
// channel 0's size limit. A missing key is logged and reported with text 598
// (ViewTestStringBtn alone is silent). Returns ViewTestStringBtn, 0 when it
// is missing.
int readMainConfiguration(AppSettings& settings);

// Gives log channel 0 the level of getLogLevel: 1, 2 or 3, any other 1.
void applyLogLevel();
