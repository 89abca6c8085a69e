#pragma once
// The archive dialog's search text without a window: the four kinds, the
// length each may reach, when a text is complete, and what a key of the soft
// keyboard does to it (the date's separators put in as it is typed).
#include <string>

enum ArchiveSearchKind {
    SEARCH_PATIENT_ID = 0,
    SEARCH_STRIP_ID = 1,
    SEARCH_DATE = 2,
    SEARCH_RUN_NR = 3,
};

// The field lengths of the settings record the kinds are bound by.
struct ArchiveSearchLengths {
    int patientId = 0;
    int stripId = 0;
    int date = 0;
};

// The run number's limit (typed and from the soft keyboard).
inline constexpr int kRunNrSearchLength = 20;

// The edit's length limit for the kind.
int archiveSearchLimit(int kind, const ArchiveSearchLengths& lengths);

// Whether Search may be pressed: patient id and run number non-empty, strip
// id and date at least their field length.
bool archiveSearchComplete(int kind, const std::wstring& text, const ArchiveSearchLengths& lengths);

enum class SearchKeyResult {
    Changed,   // the text took the key
    Unchanged, // nothing to do (empty key, backspace on an empty text)
    Full,      // the field is full, the key is dropped
};

// Applies one soft-keyboard key (its text as softKeyboardHit gives it; code
// 8 is backspace) to text.
SearchKeyResult applyArchiveSearchKey(int kind, std::wstring& text, const std::wstring& key,
                                      const ArchiveSearchLengths& lengths);
