/*
 * Splits a private copy of the text in place: terminators overwrite the breaks, and the tokens are
 * pointers into that copy. The constructor runs the splitter chosen by mode, and trimTokens may
 * afterwards move the pointers and shorten the texts. Null or empty text, or an unknown mode,
 * leaves the count at 0. Once the token limit is reached, the remaining text is dropped.
 */
#include "strtokenizer.h"

#include "strutil.h"

#include <cstring>

namespace {
std::unique_ptr<char[]> copyText(const char* text) {
    const std::size_t length = std::strlen(text);
    auto copy = std::make_unique<char[]>(length + 1);
    // The extra byte carries the terminator along, which the splitters rely on to find the end.
    std::memcpy(copy.get(), text, length + 1);
    return copy;
}
} // namespace

StrTokenizer::StrTokenizer(const char* text, const char* separator, int mode)
    : m_separator(copyText(separator != nullptr ? separator : "")),
      m_tokens(std::make_unique<char*[]>(kMaxTokens)) {
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    m_text = copyText(text);
    m_work = copyText(text);
    switch (mode) {
    case 1:
        splitText();
        break;
    case 2:
        splitChars();
        break;
    case 3:
        splitWhiteSpace();
        break;
    default:
        break;
    }
}

StrTokenizer::~StrTokenizer() = default;

const char* StrTokenizer::getToken(int index) const {
    if (index < 0 || index >= m_count) {
        return nullptr;
    }
    return m_tokens[index];
}

void StrTokenizer::splitText() {
    const char* separator = m_separator.get();
    const std::size_t sepLength = std::strlen(separator);
    char* rest = m_work.get();
    // One leading separator is skipped, so ",4,5" gives "4" and "5", but ",,4" still starts with
    // an empty token.
    if (sepLength > 0 && std::strncmp(rest, separator, sepLength) == 0) {
        rest += sepLength;
    }
    // The loop ends at the terminator, so a trailing separator adds no token: "1,2,,3," gives "1",
    // "2", "" and "3".
    while (*rest != '\0' && m_count < m_maxCount) {
        m_tokens[m_count++] = rest;
        // An empty separator never occurs: the rest is one token.
        char* next = sepLength > 0 ? std::strstr(rest, separator) : nullptr;
        if (next == nullptr) {
            break;
        }
        *next = '\0';
        rest = next + sepLength;
    }
}

void StrTokenizer::splitChars() {
    const char* breaks = m_separator.get();
    char* rest = m_work.get();
    while (m_count < m_maxCount) {
        // Skipping the whole run of breaks means this mode yields no empty tokens.
        rest += std::strspn(rest, breaks);
        if (*rest == '\0') {
            break;
        }
        m_tokens[m_count++] = rest;
        rest += std::strcspn(rest, breaks);
        if (*rest == '\0') {
            break;
        }
        *rest++ = '\0';
    }
}

void StrTokenizer::splitWhiteSpace() {
    char* rest = m_work.get();
    while (m_count < m_maxCount) {
        while (StrUtil::isWhiteSpace(*rest)) {
            ++rest;
        }
        if (*rest == '\0') {
            break;
        }
        m_tokens[m_count++] = rest;
        // The terminator does not count as white space, so it needs its own test to keep the scan
        // inside the text.
        while (*rest != '\0' && !StrUtil::isWhiteSpace(*rest)) {
            ++rest;
        }
        if (*rest == '\0') {
            break;
        }
        *rest++ = '\0';
    }
}

// A token of nothing but white space becomes empty yet stays counted, so the indexes of the others
// do not shift.
void StrTokenizer::trimTokens() {
    for (int i = 0; i < m_count; ++i) {
        char* token = m_tokens[i];
        while (StrUtil::isWhiteSpace(*token)) {
            ++token;
        }
        std::size_t length = std::strlen(token);
        while (length > 0 && StrUtil::isWhiteSpace(token[length - 1])) {
            token[--length] = '\0';
        }
        // Only the pointer moves past leading blanks; the characters stay where they are in the
        // work copy.
        m_tokens[i] = token;
    }
}
