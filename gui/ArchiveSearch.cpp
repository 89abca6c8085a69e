/*
 * Holds the typing rules of the archive search: how long the text may get, when it is long enough
 * to search, and what a key does to it. applyArchiveSearchKey() edits the caller's text in place;
 * no state is kept between calls.
 */
#include "ArchiveSearch.h"

int archiveSearchLimit(int kind, const ArchiveSearchLengths& lengths) {
    switch (kind) {
    case SEARCH_PATIENT_ID:
        return lengths.patientId;
    case SEARCH_STRIP_ID:
        return lengths.stripId;
    case SEARCH_DATE:
        return lengths.date;
    default:
        return kRunNrSearchLength;
    }
}

bool archiveSearchComplete(int kind, const std::wstring& text, const ArchiveSearchLengths& lengths) {
    const int length = static_cast<int>(text.size());
    switch (kind) {
    case SEARCH_STRIP_ID:
        // The second test keeps empty text incomplete even if the configured length is 0.
        return length >= lengths.stripId && length > 0;
    case SEARCH_DATE:
        return length >= lengths.date && length > 0;
    default:
        return length > 0;
    }
}

SearchKeyResult applyArchiveSearchKey(int kind, std::wstring& text, const std::wstring& key,
                                      const ArchiveSearchLengths& lengths) {
    // A touch between two keys gives no key: nothing is typed.
    if (key.empty()) {
        return SearchKeyResult::Unchanged;
    }
    if (key == L"\b") {
        if (text.empty()) {
            return SearchKeyResult::Unchanged;
        }
        text.pop_back();
        return SearchKeyResult::Changed;
    }
    const int length = static_cast<int>(text.size());
    const int limit = archiveSearchLimit(kind, lengths);
    std::wstring added = key;
    // "202" plus "4" becomes "2024-". If backspace then removes the dash, the next key puts it
    // back: "2024" plus "0" becomes "2024-0". The dash counts towards the limit.
    if (kind == SEARCH_DATE) {
        // Four, two and two characters with "-" between them.
        if (length == 3 || length == 6) {
            added = key + L"-";
        } else if (length == 4 || length == 7) {
            added = L"-" + key;
        }
    }
    if (length + static_cast<int>(added.size()) > limit) {
        return SearchKeyResult::Full;
    }
    text += added;
    return SearchKeyResult::Changed;
}
