/*
 * Looks up keys in ini files and converts the text found into numbers, strings or lists. A getter
 * calls findValue, which opens the file under m_lock, lets scanFile walk to the section and
 * valueOfKeyLine judge each line, then closes the file and returns its own copy of the text.
 * Conversion follows after the lock is released; toInt takes it again briefly for the set of
 * reported values. The getters with a directory pass its address down, the others pass null and so
 * use m_directory. Splitting a key=value text touches neither file nor lock.
 */
#include "cfgconfighandlerimpl.h"

#include "placontract.h"
#include "strtokenizer.h"
#include "strutil.h"

#include "oxf/OMReactive.h"
#include "plat/text.h"

#include <climits>
#include <cstring>
#include <string_view>

namespace {

// Turns a null buffer into an empty C string, because building or extending a std::string from a
// null pointer is undefined.
const char* textOf(const OMString& s) {
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

} // namespace

// Works on a view, so trimming only moves its ends and copies nothing. "-2147483648" accumulates
// to 2147483648, passes the loop limit and is negated to INT_MIN; the same digits without the sign
// pass the loop too, but the final range check refuses them.
std::optional<int> CfgConfigHandlerImpl::wholeNumber(std::string_view text) {
    while (!text.empty() && StrUtil::isWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && StrUtil::isWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Blank text and a lone sign both end up here with no digit left.
    if (text.empty()) {
        return std::nullopt;
    }
    // The magnitude of INT_MIN, one more than INT_MAX, so that the sign can be applied after the
    // digits.
    constexpr long long kLargest = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value at 2147483648 or less before the next
        // multiplication, so a digit string of any length cannot overflow long long.
        if (value > kLargest) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

namespace {

double toDouble(const char* text) {
    return plat::atofC(text);
}

// Calls add once per comma-separated item, in order. The item comes from the local tokenizer, so
// add must convert or copy it during the call and not keep the pointer.
template <typename Add>
void forEachListItem(const std::string& value, Add add) {
    StrTokenizer tokens(value.c_str(), ",", 1);
    for (int i = 0; i < tokens.getCount(); ++i) {
        add(tokens.getToken(i));
    }
}

} // namespace

// Until setPath is called, the getters without a directory read from this default folder. The name
// already ends in "/", as findValue expects of m_directory.
CfgConfigHandlerImpl::CfgConfigHandlerImpl() : m_directory("Nand Store/MCU/IniFiles/") {
    PLA_CHECK("Invariant", 1, "classInvariantConstruct()");
    itsFeFile = std::make_unique<FeFile>();
}

CfgConfigHandlerImpl::~CfgConfigHandlerImpl() {
    std::lock_guard lock(m_lock);
    itsFeFile.reset(); // closes an open file
}

bool CfgConfigHandlerImpl::classInvariant() const {
    return itsFeFile != nullptr;
}

void CfgConfigHandlerImpl::setPath(OMString directory) {
    std::lock_guard lock(m_lock);
    // The slash is added without looking at the text, so callers pass the directory without one.
    // The new value takes effect at the next findValue, since a lookup in progress holds the lock.
    m_directory = directory + "/";
}

OMString CfgConfigHandlerImpl::getPath() const {
    std::lock_guard lock(m_lock);
    return m_directory;
}

// For key Speed, the line Speed = "a b" c becomes Speed=a bc and yields "a bc": the blank inside
// the quotes stays, those outside go.
std::optional<std::string> CfgConfigHandlerImpl::valueOfKeyLine(const std::string& rawLine,
                                                                const std::string& key) {
    // Everything from "//" on is a comment, also inside quotes.
    std::string line = rawLine.substr(0, rawLine.find("//"));
    line = StrUtil::trimmed(line);
    // The shortest acceptable line is a one-letter key, "=" and one character, as in A=1.
    if (line.size() <= 2) {
        return std::nullopt;
    }
    // The line must be longer than the key, which also makes the index in the next step valid. The
    // comparison is case-sensitive.
    if (key.empty() || line.size() <= key.size() || line.compare(0, key.size(), key) != 0) {
        return std::nullopt;
    }
    // Keeps a key from matching a longer one that starts the same: Speed does not match
    // SpeedMax=3, because "M" follows.
    const char after = line[key.size()];
    if (!StrUtil::isWhiteSpace(after) && after != '=') {
        return std::nullopt;
    }
    // Quotes toggle and are dropped; outside them blanks are dropped and "="
    // counted; inside them everything stays.
    std::string normal;
    normal.reserve(line.size());
    bool quoted = false;
    int equals = 0;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            normal.push_back(c);
        } else if (!StrUtil::isWhiteSpace(c)) {
            if (c == '=') {
                ++equals;
            }
            normal.push_back(c);
        }
    }
    // A key with nothing after "=", or only an empty pair of quotes, counts as missing. One
    // counted "=" means normal is not empty, so back() is valid here.
    if (equals != 1 || normal.back() == '=') {
        return std::nullopt;
    }
    return normal.substr(normal.find('=') + 1);
}

// Expects the caller to hold m_lock and to have opened the file. The first loop looks for the
// section line, the second for the key within that section.
std::optional<std::string> CfgConfigHandlerImpl::scanFile(const OMString& section, const OMString& key) {
    FeFile& file = *itsFeFile;
    file.rewind();
    const std::string wanted = std::string("[") + textOf(section) + "]";
    const std::string keyText = textOf(key);
    OMString line;
    bool inSection = false;
    while (file.readLine(line, 1)) {
        // The whole trimmed line must equal the bracketed name, including case.
        if (wanted == textOf(line)) {
            inSection = true;
            break;
        }
    }
    if (!inSection) {
        return std::nullopt;
    }
    // Lines are read untrimmed here because valueOfKeyLine does its own cutting and trimming.
    while (file.readLine(line, 0)) {
        const std::string raw = textOf(line);
        // A section header ends the search.
        const std::string bare = StrUtil::trimmed(raw.substr(0, raw.find("//")));
        // Skips blank and comment-only lines, and guarantees that front() and back() below have
        // characters to look at.
        if (bare.size() <= 2) {
            continue;
        }
        if (bare.front() == '[' && bare.back() == ']') {
            return std::nullopt;
        }
        // A line that is refused does not end the search, so a later line with the same key can
        // still supply the value.
        if (auto value = valueOfKeyLine(raw, keyText)) {
            return value;
        }
    }
    return std::nullopt;
}

// Opening, scanning and closing form one locked step because all getters share the one file object
// and its read position.
std::optional<std::string> CfgConfigHandlerImpl::findValue(const OMString* directory, const OMString& section,
                                                           const OMString& key, const OMString& fileName) {
    std::lock_guard lock(m_lock);
    PLA_INVARIANT(classInvariant());
    // A given directory lacks the final slash and gets it here: "Cfg" and "a.ini" make
    // "Cfg/a.ini". m_directory already carries its own.
    const OMString fullName = (directory != nullptr ? *directory + "/" : m_directory) + fileName;
    FeFile& file = *itsFeFile;
    if (!file.isOpen() || !(file.getName() == fullName)) {
        file.close();
        file.open(fullName, "r", 1);
    }
    if (!file.isOpen()) {
        return std::nullopt;
    }
    std::optional<std::string> value = scanFile(section, key);
    // Closing drops the cached content, so the next call opens the file again and sees its current
    // state. The value is a separate string and outlives the close.
    file.close();
    return value;
}

// In a list each item is converted on its own, so an item "x" adds kMissingInt and the items after
// it keep their positions.
int CfgConfigHandlerImpl::toInt(const std::string& text, const OMString* directory, const OMString& section,
                                const OMString& key, const OMString& fileName) {
    if (const auto value = wholeNumber(text)) {
        return *value;
    }
    // The directory is part of the text, so the same bad value in another folder is reported
    // separately. The temporary path lives until the end of this statement, which keeps the
    // pointer from textOf valid.
    const std::string where = std::string(textOf(directory != nullptr ? *directory + "/" : getPath())) +
                              textOf(fileName) + "|" + textOf(section) + "|" + textOf(key) + "|" + text;
    bool first = false;
    {
        std::lock_guard lock(m_lock);
        // insert reports true only for a text not yet in the set. The lock ends with this block,
        // so the error sink is called without it.
        first = m_reportedValues.insert(where).second;
    }
    if (first) {
        const std::string line = std::string("Value '") + text + "' of key " + textOf(key) + " in section [" +
                                 textOf(section) + "] of file " + textOf(fileName) +
                                 " is not a whole number: read as missing\n";
        omErrorSink(line.c_str());
    }
    return kMissingInt;
}

int CfgConfigHandlerImpl::getInt(OMString section, OMString key, OMString fileName) {
    const auto value = findValue(nullptr, section, key, fileName);
    return value ? toInt(*value, nullptr, section, key, fileName) : kMissingInt;
}

int CfgConfigHandlerImpl::getIntIn(OMString directory, OMString section, OMString key, OMString fileName) {
    const auto value = findValue(&directory, section, key, fileName);
    return value ? toInt(*value, &directory, section, key, fileName) : kMissingInt;
}

double CfgConfigHandlerImpl::getDouble(OMString section, OMString key, OMString fileName) {
    const auto value = findValue(nullptr, section, key, fileName);
    return value ? toDouble(value->c_str()) : kMissingDouble;
}

double CfgConfigHandlerImpl::getDoubleIn(OMString directory, OMString section, OMString key,
                                         OMString fileName) {
    const auto value = findValue(&directory, section, key, fileName);
    return value ? toDouble(value->c_str()) : kMissingDouble;
}

OMString CfgConfigHandlerImpl::getString(OMString section, OMString key, OMString fileName) {
    const auto value = findValue(nullptr, section, key, fileName);
    // Blanks kept by quotes are trimmed here after all: a value written as " ab " in quotes
    // returns ab.
    return value ? OMString(StrUtil::trimmed(*value).c_str()) : OMString();
}

OMString CfgConfigHandlerImpl::getStringIn(OMString directory, OMString section, OMString key,
                                           OMString fileName) {
    const auto value = findValue(&directory, section, key, fileName);
    return value ? OMString(StrUtil::trimmed(*value).c_str()) : OMString();
}

void CfgConfigHandlerImpl::getIntList(OMList<int>& list, OMString section, OMString key, OMString fileName) {
    // Emptied before the lookup, so a missing key leaves an empty list and not the caller's old
    // items.
    list.removeAll();
    if (const auto value = findValue(nullptr, section, key, fileName)) {
        forEachListItem(*value, [&](const char* item) { list.add(toInt(item, nullptr, section, key, fileName)); });
    }
}

void CfgConfigHandlerImpl::getIntListIn(OMList<int>& list, OMString directory, OMString section, OMString key,
                                        OMString fileName) {
    list.removeAll();
    if (const auto value = findValue(&directory, section, key, fileName)) {
        // The directory goes along to toInt so that a report is recorded under the folder really
        // read.
        forEachListItem(*value,
                        [&](const char* item) { list.add(toInt(item, &directory, section, key, fileName)); });
    }
}

void CfgConfigHandlerImpl::getDoubleList(OMList<double>& list, OMString section, OMString key,
                                         OMString fileName) {
    list.removeAll();
    if (const auto value = findValue(nullptr, section, key, fileName)) {
        forEachListItem(*value, [&](const char* item) { list.add(toDouble(item)); });
    }
}

void CfgConfigHandlerImpl::getDoubleListIn(OMList<double>& list, OMString directory, OMString section,
                                           OMString key, OMString fileName) {
    list.removeAll();
    if (const auto value = findValue(&directory, section, key, fileName)) {
        forEachListItem(*value, [&](const char* item) { list.add(toDouble(item)); });
    }
}

void CfgConfigHandlerImpl::getStringList(OMList<OMString>& list, OMString section, OMString key,
                                         OMString fileName) {
    list.removeAll();
    if (const auto value = findValue(nullptr, section, key, fileName)) {
        // The quotes are already gone when the value is split, so a comma inside quotes separates
        // items as well.
        forEachListItem(*value,
                        [&](const char* item) { list.add(OMString(StrUtil::trimmed(item).c_str())); });
    }
}

void CfgConfigHandlerImpl::getStringListIn(OMList<OMString>& list, OMString directory, OMString section,
                                           OMString key, OMString fileName) {
    list.removeAll();
    if (const auto value = findValue(&directory, section, key, fileName)) {
        forEachListItem(*value,
                        [&](const char* item) { list.add(OMString(StrUtil::trimmed(item).c_str())); });
    }
}

bool CfgConfigHandlerImpl::splitKeyValue(OMString text, OMString& key, OMString& value) {
    PLA_INVARIANT(classInvariant());
    StrTokenizer tokens(textOf(text), "=", 1);
    tokens.trimTokens();
    // Any other number of parts is refused with key and value left as they were. "Gain=1.5" gives
    // "Gain" and "1.5".
    if (tokens.getCount() != 2) {
        return false;
    }
    key = tokens.getToken(0);
    value = tokens.getToken(1);
    return true;
}

// On failure value keeps its old content, but key may already be overwritten when the split
// succeeded and the number check did not.
bool CfgConfigHandlerImpl::parseDoubleKeyValue(OMString text, OMString& key, double& value) {
    // The split already hands over the key; the value only when it is a number.
    OMString valueText;
    if (!splitKeyValue(text, key, valueText) || valueText.isEmpty()) {
        return false;
    }
    // Digits with at most one "."; at least one digit, so "." is no number.
    int dots = 0;
    int digits = 0;
    for (const char* p = textOf(valueText); *p != '\0'; ++p) {
        if (*p == '.') {
            if (++dots > 1) {
                return false;
            }
        } else if (*p >= '0' && *p <= '9') {
            ++digits;
        } else {
            // Signs and exponents end here, so "-1.5" and "1e3" are refused, while ".5" passes
            // with one dot and one digit.
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    value = toDouble(textOf(valueText));
    return true;
}
