#pragma once
// Which language the GUI uses: the language id file and the languages file
// read at start-up, the check that a loaded library fits this GUI, the
// reports when it is missing or does not fit, and the change of language
// while the program runs. Configuration files are read from the settings
// record's IniFilePath through the registered configuration handler. GUI
// thread only.

enum class LanguageCheck { Fits, Missing, Illegal };

enum class LanguageChange {
    Unchanged, // nothing selected, or the language in use
    Changed,   // the new language is in use and stored in the language id file
    Restored,  // the new one was reported and the previous one is in use again
};

// Reads the language id file: a word and then the id. Id 1 when the file
// does not open (it is then created with id 1) or holds no number. Stores
// and returns the id.
int readLanguageId();

// Reads LanguageId0, LanguageId1, ... of the languages file up to the first
// missing or empty key into the language tables ("res" + name, name).
void readLanguages();

// Missing: no library loaded; Illegal: its text 1024 does not load or is not
// the required version.
LanguageCheck checkLanguageLibrary();

// The report of a missing or unfitting library, with the title, text and
// button of the current language from the missing- or illegal-language
// file; waits until it is closed.
void reportLanguageLibrary(LanguageCheck problem);

// The check and, when the library does not fit, its report; true when it
// fits.
bool checkAndReportLanguageLibrary();

// Switches to the language of list index selected (-1: none selected). A
// library that does not fit is reported and the previous language loaded
// again. Once it fits the language id file is rewritten (a file that cannot
// be written is left as it is).
LanguageChange changeLanguage(int selected);
