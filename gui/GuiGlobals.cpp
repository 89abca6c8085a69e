/*
 * Keeps the GUI's shared state in one object created on first use and reached through free
 * functions. The language tables are sized first and then filled by index; loadLanguageLibrary
 * uses them to turn an id into a library to load. The object owns that library and the settings
 * record, and lends out plain pointers that stop being valid when either is replaced or released.
 */
#include "GuiGlobals.h"

#include "plat/text.h"

#include <memory>
#include <vector>

namespace {

constexpr int kLibraryNameUnits = 64;
// Compared as a whole with the version text of a library, so 1.3.7 without the last part does not
// match.
constexpr const wchar_t* kRequiredLanguageVersion = L"1.3.7.0";
constexpr const wchar_t* kGuiVersion = L"1.3.7.0";

// resetGuiGlobalsForTest repeats these initial values, so a new member or a changed default has to
// be carried over there. languageCount must match the size of both vectors, because the bounds
// check looks at the count alone.
struct GuiGlobals {
    int languageCount = 0;
    std::vector<OMString> libraryNames;
    std::vector<OMString> languageNames;
    int languageId = 1;
    plat::ResourceLibrary* languageLibrary = nullptr;
    wchar_t libraryNameBuffer[kLibraryNameUnits] = {};

    OMString langIdFileName;
    OMString operatorFileName;
    OMString mainConfigurationFileName;
    OMString languagesFileName;
    OMString missingLanguageFileName;
    OMString illegalLanguageFileName;
    OMString processReleaseName;

    int errorNotificationInterval = 30;
    int performanceLength = 12;
    int logLevel = 1;
    int archivePrintWarningCount = 30;

    std::unique_ptr<AppSettings> appSettings;

    // Whoever releases the library earlier must also clear the pointer, or it would be released
    // again here.
    ~GuiGlobals() { plat::freeResourceLibrary(languageLibrary); }
};

GuiGlobals& globals() {
    static GuiGlobals g;
    return g;
}

bool inTables(int index) {
    return index >= 0 && index < globals().languageCount;
}

} // namespace

// Both tables start over with empty names, so names set earlier are lost. A count of zero or less
// changes nothing and leaves the old tables in use.
void createLanguageTables(int count) {
    if (count <= 0) {
        return;
    }
    GuiGlobals& g = globals();
    g.languageCount = count;
    g.libraryNames.assign(static_cast<size_t>(count), OMString());
    g.languageNames.assign(static_cast<size_t>(count), OMString());
}

void setLanguageLibraryName(int index, OMString name) {
    if (inTables(index)) {
        globals().libraryNames[static_cast<size_t>(index)] = name;
    }
}

void setLanguageName(int index, OMString name) {
    if (inTables(index)) {
        globals().languageNames[static_cast<size_t>(index)] = name;
    }
}

const wchar_t* getLanguageLibraryName(int index) {
    if (!inTables(index)) {
        return nullptr;
    }
    GuiGlobals& g = globals();
    const OMString& name = g.libraryNames[static_cast<size_t>(index)];
    // A name of 70 characters is cut to 63, leaving the last unit for the zero that widenText
    // adds.
    const int count = name.getLength() < kLibraryNameUnits - 1 ? name.getLength() : kLibraryNameUnits - 1;
    widenText(g.libraryNameBuffer, name.getBuffer(), count);
    return g.libraryNameBuffer;
}

const char* getLanguageName(int index) {
    if (!inTables(index)) {
        return nullptr;
    }
    return globals().languageNames[static_cast<size_t>(index)].getBuffer();
}

int getLanguageCount() {
    return globals().languageCount;
}

int getLanguageId() {
    return globals().languageId;
}

void setLanguageId(int id) {
    globals().languageId = id;
}

// The old library is gone before the new one is tried, so going back means loading the former id
// again, as changeLanguage does. The id is stored even when it lies outside the tables; there is
// no name then and the handle stays null.
void loadLanguageLibrary(int id) {
    GuiGlobals& g = globals();
    plat::freeResourceLibrary(g.languageLibrary);
    g.languageLibrary = nullptr;
    g.languageId = id;
    const wchar_t* name = getLanguageLibraryName(id);
    if (name != nullptr) {
        g.languageLibrary = plat::loadResourceLibrary(plat::narrow(name));
    }
}

void freeLanguageLibrary() {
    GuiGlobals& g = globals();
    plat::freeResourceLibrary(g.languageLibrary);
    g.languageLibrary = nullptr;
}

plat::ResourceLibrary* getLanguageLibrary() {
    return globals().languageLibrary;
}

std::wstring getLanguageVersion() {
    return kRequiredLanguageVersion;
}

std::wstring getGuiVersion() {
    return kGuiVersion;
}

void setLangIdFileName(OMString name) {
    globals().langIdFileName = name;
}
// Points into the stored string, so it should not be held across a call of the setter. The same
// goes for the other file name getters that return a plain pointer.
const char* getLangIdFileName() {
    return globals().langIdFileName.getBuffer();
}
void setOperatorFileName(OMString name) {
    globals().operatorFileName = name;
}
const char* getOperatorFileName() {
    return globals().operatorFileName.getBuffer();
}
void setMainConfigurationFileName(OMString name) {
    globals().mainConfigurationFileName = name;
}
const char* getMainConfigurationFileName() {
    return globals().mainConfigurationFileName.getBuffer();
}
void setLanguagesFileName(OMString name) {
    globals().languagesFileName = name;
}
const char* getLanguagesFileName() {
    return globals().languagesFileName.getBuffer();
}
void setMissingLanguageFileName(OMString name) {
    globals().missingLanguageFileName = name;
}
const char* getMissingLanguageFileName() {
    return globals().missingLanguageFileName.getBuffer();
}
void setIllegalLanguageFileName(OMString name) {
    globals().illegalLanguageFileName = name;
}
const char* getIllegalLanguageFileName() {
    return globals().illegalLanguageFileName.getBuffer();
}
void setProcessReleaseName(OMString name) {
    globals().processReleaseName = name;
}
OMString getProcessReleaseName() {
    return globals().processReleaseName;
}

void setErrorNotificationInterval(int seconds) {
    globals().errorNotificationInterval = seconds;
}
int getErrorNotificationInterval() {
    return globals().errorNotificationInterval;
}
void setPerformanceLength(int characters) {
    globals().performanceLength = characters;
}
int getPerformanceLength() {
    return globals().performanceLength;
}
void setLogLevel(int level) {
    globals().logLevel = level;
}
int getLogLevel() {
    return globals().logLevel;
}
void setArchivePrintWarningCount(int rows) {
    globals().archivePrintWarningCount = rows;
}
int getArchivePrintWarningCount() {
    return globals().archivePrintWarningCount;
}

// A second call deletes the earlier record, so pointers from getAppSettings must be fetched again
// afterwards.
void createAppSettings() {
    globals().appSettings = std::make_unique<AppSettings>();
}

AppSettings* getAppSettings() {
    return globals().appSettings.get();
}

void deleteAppSettings() {
    globals().appSettings.reset();
}

// The cast through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
// U+00E9. A negative count writes only the zero and is returned as it is.
int widenText(wchar_t* buffer, const char* text, int count) {
    for (int i = 0; i < count; ++i) {
        buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    }
    buffer[count < 0 ? 0 : count] = L'\0';
    return count;
}

OMString toOMString(const std::wstring& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (wchar_t c : text) {
        bytes += static_cast<char>(static_cast<unsigned char>(static_cast<unsigned>(c) & 0xFFu));
    }
    return OMString(bytes.c_str());
}

std::wstring toCString(const OMString& text) {
    return plat::widen(std::string_view(text.getBuffer(), static_cast<size_t>(text.getLength())));
}

// Multiplying first keeps the half pixel until the division, which rounds down: 12 characters give
// 102 and 5 give 42.
int columnWidth(int characters) {
    return 17 * characters / 2;
}

void resetGuiGlobalsForTest() {
    GuiGlobals& g = globals();
    plat::freeResourceLibrary(g.languageLibrary);
    g.languageLibrary = nullptr;
    g.languageCount = 0;
    g.libraryNames.clear();
    g.languageNames.clear();
    g.languageId = 1;
    g.langIdFileName = "";
    g.operatorFileName = "";
    g.mainConfigurationFileName = "";
    g.languagesFileName = "";
    g.missingLanguageFileName = "";
    g.illegalLanguageFileName = "";
    g.processReleaseName = "";
    g.errorNotificationInterval = 30;
    g.performanceLength = 12;
    g.logLevel = 1;
    g.archivePrintWarningCount = 30;
    g.appSettings.reset();
}
