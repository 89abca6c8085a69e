/*
 * Chooses the language at start and changes it on request. The id comes from a small text file and
 * the list of languages from an ini file; a loaded library counts as usable only when its version
 * text matches the one this GUI needs. A failed check is reported with texts from a separate ini
 * file, so that the message does not depend on the library that failed. readLanguages has to run
 * before a library is loaded, because library names are found through the tables it fills.
 */
#include "LanguageSelection.h"

#include "GuiConfiguration.h"
#include "GuiGlobals.h"
#include "LanguageFormat.h"
#include "MessageBox.h"

#include "LumLog.h"
#include "cfgconfighandler.h"
#include "plat/paths.h"
#include "plat/text.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr int kEnglish = 1;
constexpr int kVersionText = 1024;

OMString iniFilePath() {
    AppSettings* settings = getAppSettings();
    return settings != nullptr ? OMString(settings->getIniFilePath()) : OMString();
}

// The value of the key, logged when missing or empty.
OMString readText(CfgConfigHandler& handler, const OMString& key, const OMString& fileName, bool logMissing) {
    const OMString value = handler.getStringIn(iniFilePath(), kGuiIniSection, key, fileName);
    if (value.isEmpty() && logMissing) {
        LUM_LOG_ERROR(0, L"Could not find parameter %S in section %S in file %S", key.getBuffer(),
                      kGuiIniSection, fileName.getBuffer());
    }
    return value;
}

// No value means the file did not open; an empty file gives an empty text, so readLanguageId can
// tell the two apart.
std::optional<std::string> readWholeFile(const char* name) {
    FILE* file = plat::openFile(name, "r");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string content;
    char block[512];
    size_t count = 0;
    while ((count = std::fread(block, 1, sizeof(block), file)) > 0) {
        content.append(block, count);
    }
    std::fclose(file);
    return content;
}

// A white-space-delimited word, then a decimal integer (as "%s %d" reads it).
std::optional<int> parseLanguageId(const std::string& content) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t pos = 0;
    while (pos < content.size() && space(content[pos])) {
        ++pos;
    }
    if (pos == content.size()) {
        return std::nullopt;
    }
    while (pos < content.size() && !space(content[pos])) {
        ++pos;
    }
    while (pos < content.size() && space(content[pos])) {
        ++pos;
    }
    const char* first = content.data() + pos;
    const char* last = content.data() + content.size();
    // from_chars does not accept a plus sign by itself.
    if (first != last && *first == '+') {
        ++first;
    }
    int id = 0;
    const auto [end, error] = std::from_chars(first, last, id);
    // Covers a missing number and one too large for int. Text after the digits is not looked at,
    // so 2x gives 2.
    if (error != std::errc() || end == first) {
        return std::nullopt;
    }
    return id;
}

bool writeLanguageId(int id) {
    const char* name = getLangIdFileName();
    if (name[0] == '\0') {
        return false;
    }
    // The blank before the number is needed: parseLanguageId skips a whole word first, and
    // LanguageId=2 written together would be taken as that word, leaving no number.
    return plat::writeFileAtomic(name, plat::format("LanguageId= %d\n", id));
}

} // namespace

// When the file does not open, one is written with English. A file that opens but cannot be parsed
// is left untouched, and English is used for this run. The id is not compared with the tables, so
// one without a language shows up later as a missing library.
int readLanguageId() {
    const char* name = getLangIdFileName();
    const std::optional<std::string> content =
        name[0] != '\0' ? readWholeFile(name) : std::optional<std::string>();
    int id = kEnglish;
    if (!content) {
        LUM_LOG_DEVINFO(0, L"Failed opening language id file, using english");
        writeLanguageId(id);
    } else if (const std::optional<int> read = parseLanguageId(*content)) {
        id = *read;
    } else {
        LUM_LOG_DEVINFO(0, L"Failed reading language id from %S file, using english", name);
    }
    setLanguageId(id);
    return id;
}

void readLanguages() {
    CfgConfigHandler* handler = CfgConfigHandler::instance();
    if (handler == nullptr) {
        return;
    }
    const OMString fileName = getLanguagesFileName();
    const auto key = [](int index) { return OMString(("LanguageId" + std::to_string(index)).c_str()); };
    int count = 0;
    // Stops at the first gap: with LanguageId0, LanguageId1 and LanguageId3 the count is 2.
    // Logging is off, because the key that ends the list is expected to be absent.
    while (!readText(*handler, key(count), fileName, false).isEmpty()) {
        ++count;
    }
    // Sized before the loop, since the setters ignore an index outside the tables.
    createLanguageTables(count);
    for (int i = 0; i < count; ++i) {
        const OMString name = readText(*handler, key(i), fileName, true);
        if (name.isEmpty()) {
            continue;
        }
        setLanguageLibraryName(i, "res" + name);
        setLanguageName(i, name);
    }
}

LanguageCheck checkLanguageLibrary() {
    if (getLanguageLibrary() == nullptr) {
        return LanguageCheck::Missing;
    }
    std::wstring version;
    if (!loadLanguageString(version, kVersionText) || version != getLanguageVersion()) {
        return LanguageCheck::Illegal;
    }
    return LanguageCheck::Fits;
}

void reportLanguageLibrary(LanguageCheck problem) {
    if (problem == LanguageCheck::Fits) {
        return;
    }
    CfgConfigHandler* handler = CfgConfigHandler::instance();
    if (handler == nullptr) {
        return;
    }
    // changeLanguage has already stored the new id, so the keys are those of the language that
    // failed: ErrorTitle followed by its name. An id outside the tables leaves the bare
    // ErrorTitle.
    const int id = getLanguageId();
    const char* language = getLanguageName(id);
    const OMString name = language != nullptr ? language : "";
    const OMString fileName =
        problem == LanguageCheck::Missing ? getMissingLanguageFileName() : getIllegalLanguageFileName();
    const std::wstring title = toCString(readText(*handler, "ErrorTitle" + name, fileName, true));
    std::wstring text = toCString(readText(*handler, "ErrorLabel" + name, fileName, true));
    const std::wstring button = toCString(readText(*handler, "ErrorButton" + name, fileName, true));
    if (problem == LanguageCheck::Missing) {
        const wchar_t* library = getLanguageLibraryName(id);
        text = formatLanguageText(text, std::wstring(library != nullptr ? library : L""));
    }
    showMessageBox(text, 2, 0, title, button, L"", L"");
}

bool checkAndReportLanguageLibrary() {
    const LanguageCheck check = checkLanguageLibrary();
    reportLanguageLibrary(check);
    return check == LanguageCheck::Fits;
}

// The report has to come before the old id is put back, because it takes the language and library
// names from the current id. The file is written only after the check has passed, so a refused
// language is not picked up at the next start.
LanguageChange changeLanguage(int selected) {
    const int previous = getLanguageId();
    if (selected < 0 || selected == previous) {
        return LanguageChange::Unchanged;
    }
    setLanguageId(selected);
    loadLanguageLibrary(selected);
    if (!checkAndReportLanguageLibrary()) {
        setLanguageId(previous);
        loadLanguageLibrary(previous);
        return LanguageChange::Restored;
    }
    writeLanguageId(selected);
    return LanguageChange::Changed;
}
