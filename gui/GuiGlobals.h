#pragma once
// The user interface's process-wide state: the languages and the library in
// use, the names of the GUI's own files, the GUI settings of the main
// configuration file, the version texts, the settings record, and the text
// helpers every dialog uses. GUI thread only; no lock.
#include "appsettings.h"
#include "oxf/OMString.h"
#include "plat/resource_library.h"

#include <string>

// Languages. An id is an index into the two tables; id 1 is English.
void createLanguageTables(int count);
void setLanguageLibraryName(int index, OMString name);
void setLanguageName(int index, OMString name);
// Widened into one shared buffer of 64 units, overwritten by every call; null
// outside 0 .. count - 1.
const wchar_t* getLanguageLibraryName(int index);
const char* getLanguageName(int index);
int getLanguageCount();
int getLanguageId();
void setLanguageId(int id);
// Releases the library in use, stores id and loads the library named for id.
void loadLanguageLibrary(int id);
// Releases the loaded library (the main view's destructor); the handle is null afterwards.
void freeLanguageLibrary();
plat::ResourceLibrary* getLanguageLibrary();
// The library version this GUI needs (text 1024 of every library).
std::wstring getLanguageVersion();
std::wstring getGuiVersion();

// The GUI's own files, named by FileNames.ini.
void setLangIdFileName(OMString name);
const char* getLangIdFileName();
void setOperatorFileName(OMString name);
const char* getOperatorFileName();
void setMainConfigurationFileName(OMString name);
const char* getMainConfigurationFileName();
void setLanguagesFileName(OMString name);
const char* getLanguagesFileName();
void setMissingLanguageFileName(OMString name);
const char* getMissingLanguageFileName();
void setIllegalLanguageFileName(OMString name);
const char* getIllegalLanguageFileName();
void setProcessReleaseName(OMString name);
OMString getProcessReleaseName();

// Settings of the main configuration file.
void setErrorNotificationInterval(int seconds);
int getErrorNotificationInterval();
void setPerformanceLength(int characters);
int getPerformanceLength();
void setLogLevel(int level);
int getLogLevel();
void setArchivePrintWarningCount(int rows);
int getArchivePrintWarningCount();

// The settings record of the instrument program.
void createAppSettings();
AppSettings* getAppSettings();
void deleteAppSettings();

// Writes count characters of text into buffer (room for count + 1), each
// byte becoming the 16-bit character of the same code, then a zero.
int widenText(wchar_t* buffer, const char* text, int count);
// Window text to framework string: each character keeps its low 8 bits.
OMString toOMString(const std::wstring& text);
// Framework string to window text, byte for byte.
std::wstring toCString(const OMString& text);
// Pixel width of a list column for that many characters (8.5 a character).
int columnWidth(int characters);

// Test hook: every global back to its value at program start (the library
// released, the settings record deleted).
void resetGuiGlobalsForTest();
