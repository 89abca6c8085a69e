/*
 * Reads and changes unsigned numbers, and reads floating-point ones, in a text file laid out as
 * bracketed sections with lines such as "key=1,2,3". The file is loaded whole into m_Buffer, and
 * each lookup scans that text for the tag, then the key, then the comma-separated entry; no parsed
 * form is kept. SetFileName must come before the first load. Readers may reuse the held text by
 * passing reload as false, whereas SetValue loads afresh before it rewrites the file. Failures
 * come back as codes, and many also go to the error callback as text.
 */
#include "CConfigFileHandler.h"

#include "plat/paths.h"
#include "plat/text.h"

#include <cstring>
#include <string>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits from text up to the first non-digit, saturating at the
// largest 32-bit value instead of overflowing.
std::uint32_t parseUnsigned(const char* text, const char* end) {
    // With value capped at the 32-bit maximum after each digit, the next step times ten plus nine
    // still fits in 64 bits. "4294967296" therefore gives 4294967295, however many digits follow.
    std::uint64_t value = 0;
    for (; text < end && isDigit(*text); ++text) {
        value = value * 10 + static_cast<std::uint64_t>(*text - '0');
        if (value > UINT32_MAX) {
            value = UINT32_MAX;
        }
    }
    return static_cast<std::uint32_t>(value);
}

// A decimal floating-point number (digits, point, exponent) from text; the
// C runtime's conversion on just those characters, so no hex or "inf".
double parseDouble(const char* text, const char* end) {
    char number[64];
    std::size_t n = 0;
    // Keeps one byte for the terminator, so at most 63 characters are converted.
    for (; text < end && n + 1 < sizeof number; ++text) {
        char c = *text;
        // A sign counts only straight after the exponent letter: "1.5e-3,2" yields "1.5e-3", while
        // "1-2" stops at "1".
        bool sign = (c == '+' || c == '-') && n > 0 && (number[n - 1] == 'e' || number[n - 1] == 'E');
        if (!isDigit(c) && c != '.' && c != 'e' && c != 'E' && !sign) {
            break;
        }
        number[n++] = c;
    }
    number[n] = '\0';
    return plat::strtodC(number, nullptr);
}

} // namespace

CConfigFileHandler::CConfigFileHandler() : m_FileName{}, m_Buffer{}, m_HeldLength(0), m_File(nullptr) {}

// The copy takes the name and the held text but not the open file: with a shared handle, both
// destructors would close it.
CConfigFileHandler::CConfigFileHandler(const CConfigFileHandler& other)
    : m_HeldLength(other.m_HeldLength), m_File(nullptr) {
    std::memcpy(m_FileName, other.m_FileName, sizeof m_FileName);
    std::memcpy(m_Buffer, other.m_Buffer, sizeof m_Buffer);
}

CConfigFileHandler& CConfigFileHandler::operator=(const CConfigFileHandler& other) {
    if (this != &other) {
        // Closes this object's own file before the name changes; the other object's handle is not
        // taken over, so m_File stays null.
        CloseFile();
        std::memcpy(m_FileName, other.m_FileName, sizeof m_FileName);
        std::memcpy(m_Buffer, other.m_Buffer, sizeof m_Buffer);
        m_HeldLength = other.m_HeldLength;
    }
    return *this;
}

CConfigFileHandler::~CConfigFileHandler() {
    CloseFile();
}

void CConfigFileHandler::SetInfoMsgCallbackFunction(MsgCallback callback) {
    m_pfnInfoMsgCallback.store(callback);
}

void CConfigFileHandler::SetErrorMsgCallbackFunction(MsgCallback callback) {
    m_pfnErrorMsgCallback.store(callback);
}

void CConfigFileHandler::ReportError(const char* text) {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the callback in between.
    MsgCallback callback = m_pfnErrorMsgCallback.load();
    if (callback == nullptr) {
        return;
    }
    // The receiver gets a modifiable copy that it must not keep.
    thread_local char message[128];
    std::strncpy(message, text, sizeof message - 1);
    // strncpy writes no terminator when the text fills all 127 characters.
    message[sizeof message - 1] = '\0';
    callback(message);
}

MCU_RETVAL CConfigFileHandler::SetFileName(const char* fileName) {
    // A null name is given the length limit and so takes the same refusal as a name that is too
    // long. An empty name passes here and is refused by OpenFile.
    std::size_t length = fileName == nullptr ? kNameSize : ::strnlen(fileName, kNameSize);
    if (length >= kNameSize) {
        // The name kept is the previous one.
        ReportError("CFH: Filename Too Long");
        return MCU_CFH_NAME_TOO_LONG;
    }
    std::memcpy(m_FileName, fileName, length + 1);
    return MCU_OK;
}

MCU_RETVAL CConfigFileHandler::OpenFile(const char* mode) {
    // Closes a file still open from an earlier call, whose handle would otherwise be lost when
    // m_File is overwritten.
    CloseFile();
    m_File = m_FileName[0] == '\0' ? nullptr : plat::openFile(m_FileName, mode);
    if (m_File == nullptr) {
        ReportError("CFH: Could not open file");
        return MCU_CFH_OPEN;
    }
    return MCU_OK;
}

MCU_RETVAL CConfigFileHandler::CloseFile() {
    if (m_File != nullptr) {
        std::fclose(m_File);
        m_File = nullptr;
    }
    return MCU_OK;
}

MCU_RETVAL CConfigFileHandler::CopyFileW() {
    return CopyFile2LocalBuffer();
}

MCU_RETVAL CConfigFileHandler::CopyFile2LocalBuffer() {
    MCU_RETVAL result = OpenFile("r");
    // A failed open leaves the text of the last load in place, unlike the two failures below,
    // which empty the buffer.
    if (result != MCU_OK) {
        return result;
    }
    // One byte more than fits tells a full buffer from a file that is too long.
    std::size_t length = std::fread(m_Buffer, 1, kBufferSize, m_File);
    // Must be asked before CloseFile, since the stream is gone afterwards.
    bool readError = std::ferror(m_File) != 0;
    CloseFile();
    if (length >= kBufferSize) {
        // Nothing of a refused file counts as loaded.
        m_HeldLength = 0;
        m_Buffer[0] = '\0';
        return MCU_CFH_BUFFER_SMALL;
    }
    if (readError) {
        m_HeldLength = 0;
        m_Buffer[0] = '\0';
        ReportError("CFH: Could not open file");
        return MCU_CFH_OPEN;
    }
    m_HeldLength = length;
    m_Buffer[length] = '\0'; // conversions stop at the end of the held text
    return MCU_OK;
}

// Finds the first exact, case-sensitive occurrence of word at or after start. An empty word or one
// longer than kMaxWord counts as not found, and position is written only on success.
MCU_RETVAL CConfigFileHandler::SearchWord(const char* word, bool stopAtBracket, std::size_t start,
                                          std::size_t& position, bool report) {
    std::size_t wordLength = ::strnlen(word, kMaxWord + 1);
    if (wordLength > 0 && wordLength <= kMaxWord) {
        for (std::size_t p = start; p + wordLength <= m_HeldLength; ++p) {
            std::size_t matched = 0;
            while (matched < wordLength && m_Buffer[p + matched] == word[matched]) {
                ++matched;
            }
            if (matched == wordLength) {
                position = p;
                return MCU_OK;
            }
            // A section bracket that does not belong to the word ends the search.
            if (stopAtBracket && m_Buffer[p + matched] == '[') {
                break;
            }
        }
    }
    if (report) {
        ReportError("CFH: Search For Word Failed");
    }
    return MCU_CFH_SEARCH;
}

MCU_RETVAL CConfigFileHandler::SearchValue(const char* tag, const char* key, unsigned char index,
                                           std::size_t& position) {
    return SearchValue(tag, key, index, position, true);
}

// Finds where entry number index, counted from 0, begins. For "[A]" and "Limits" with index 1 in
// "[A]", "Limits=10, 20": the "=" sets counter to 0, the comma makes it 1, the blank is skipped
// and position lands on the "2". With report false a miss is silent, which the list readers need
// because a miss is how they find the end.
MCU_RETVAL CConfigFileHandler::SearchValue(const char* tag, const char* key, unsigned char index,
                                           std::size_t& position, bool report) {
    std::size_t found = 0;
    MCU_RETVAL result = SearchWord(tag, false, 0, found, report);
    if (result != MCU_OK) {
        if (report) {
            ReportError("CFH: Search For Tag Failed");
        }
        return result;
    }
    std::size_t p = found + std::strlen(tag);
    // Starts behind the tag so that the tag's own bracket does not stop the search; the next "["
    // does, which keeps the key within its section.
    result = SearchWord(key, true, p, found, report);
    if (result != MCU_OK) {
        if (report) {
            ReportError("CFH: Search For Parameter Failed");
        }
        return result;
    }
    p = found + std::strlen(key);

    // -1 before the "=", then the number of commas passed.
    int counter = -1;
    for (; p < m_HeldLength; ++p) {
        char c = m_Buffer[p];
        // The list ends with its line, so an index past the last entry fails instead of running
        // into the next key.
        if (c == '\r' || c == '\n') {
            break;
        }
        if (counter < 0) {
            if (c == '=') {
                counter = 0;
            }
        } else if (counter == index) {
            if (c == ' ' || c == '\t') {
                continue;
            }
            if (isDigit(c)) {
                position = p;
                return MCU_OK;
            }
            // An entry must begin with a digit: an empty one, a minus sign or a letter counts as
            // no value.
            break;
        } else if (c == ',') {
            ++counter;
        }
    }
    if (report) {
        ReportError("CFH: Search For Value Failed");
    }
    return MCU_CFH_SEARCH;
}

// Without reload the lookup uses the text already held, which is empty before the first successful
// load. On failure value keeps its former content.
MCU_RETVAL CConfigFileHandler::GetValue(bool reload, const char* tag, const char* key, unsigned char index,
                                        std::uint32_t& value) {
    if (reload) {
        MCU_RETVAL result = CopyFile2LocalBuffer();
        if (result != MCU_OK) {
            return result;
        }
    }
    std::size_t position = 0;
    MCU_RETVAL result = SearchValue(tag, key, index, position, true);
    if (result != MCU_OK) {
        ReportError("CFH: Search For Value Failed");
        return result;
    }
    value = parseUnsigned(m_Buffer + position, m_Buffer + m_HeldLength);
    return MCU_OK;
}

MCU_RETVAL CConfigFileHandler::GetValue(bool reload, const char* tag, const char* key, std::uint32_t& value) {
    return GetValue(reload, tag, key, 0, value);
}

// Returns in count how many entries the list has, up to 255, not how many were stored: eight
// entries with a capacity of 4 fill four values and give count 8. A missing tag or key gives count
// 0 and still MCU_OK.
MCU_RETVAL CConfigFileHandler::GetAllValues(bool reload, const char* tag, const char* key,
                                            std::uint32_t* values, unsigned char& count,
                                            std::size_t capacity) {
    if (reload) {
        MCU_RETVAL result = CopyFile2LocalBuffer();
        if (result != MCU_OK) {
            return result;
        }
    }
    count = 0;
    std::size_t position = 0;
    // count doubles as the index of the next entry, and each pass searches again from the start of
    // the buffer. The limit of 255 keeps the unsigned char from wrapping to 0 and looping forever.
    // "1, ,3" stops at the blank entry with count 1.
    while (count < 255 && SearchValue(tag, key, count, position, false) == MCU_OK) {
        if (count < capacity) {
            values[count] = parseUnsigned(m_Buffer + position, m_Buffer + m_HeldLength);
        }
        ++count;
    }
    return MCU_OK;
}

MCU_RETVAL CConfigFileHandler::GetAllDoubleValues(bool reload, const char* tag, const char* key,
                                                  double* values, unsigned char& count,
                                                  std::size_t capacity) {
    if (reload) {
        MCU_RETVAL result = CopyFile2LocalBuffer();
        if (result != MCU_OK) {
            return result;
        }
    }
    count = 0;
    std::size_t position = 0;
    // Same walk as in GetAllValues, so an entry must begin with a digit here too: "0.5" is read,
    // ".5" ends the list.
    while (count < 255 && SearchValue(tag, key, count, position, false) == MCU_OK) {
        if (count < capacity) {
            values[count] = parseDouble(m_Buffer + position, m_Buffer + m_HeldLength);
        }
        ++count;
    }
    return MCU_OK;
}

// Replaces the digits of one existing entry and writes the whole text back; a missing tag, key or
// entry is an error and is not added. m_Buffer keeps the old text, so the new number is seen after
// a reload.
MCU_RETVAL CConfigFileHandler::SetValue(const char* tag, const char* key, unsigned char index,
                                        std::uint32_t newValue) {
    MCU_RETVAL result = CopyFile2LocalBuffer();
    if (result != MCU_OK) {
        ReportError("CFH: Copy File To Local Buffer Failed");
        return result;
    }
    std::size_t begin = 0;
    result = SearchValue(tag, key, index, begin, true);
    if (result != MCU_OK) {
        return result;
    }
    std::size_t end = begin;
    while (end < m_HeldLength && isDigit(m_Buffer[end])) {
        ++end;
    }
    // Splices by position, so the number may change length: 5 in place of 12 turns "Gain=12,7"
    // into "Gain=5,7", with the rest unchanged.
    std::string text(m_Buffer, begin);
    text += std::to_string(newValue); // unsigned, so every value reads back
    text.append(m_Buffer + end, m_HeldLength - end);
    if (!plat::writeFileAtomic(m_FileName, text)) {
        ReportError("CFH: Could not open file");
        ReportError("CFH: Could not open file");
        return MCU_CFH_OPEN;
    }
    return MCU_OK;
}
