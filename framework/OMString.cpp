/*
 * Holds a text in a counted, zero-terminated buffer obtained from the installed memory manager, in
 * sizes rounded up to whole blocks. Constructors get their first buffer through allocate; later
 * changes go through assign or append, which call grow when the capacity is too small. Running out
 * of memory is not reported: a string either keeps its old text or has no buffer, with size and
 * length 0, and then reads as empty in comparisons.
 */
#include "oxf/OMString.h"

#include "oxf/OMMemoryManager.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace {

// Longest text a 32-bit length and block-rounded size can hold.
constexpr std::size_t maxLength =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - OMString::blockSize);

// Gives -1 for a text too long to store; assign and append take a negative length as "change
// nothing".
std::int32_t textLength(const char* text) {
    const std::size_t length = std::strlen(text);
    return length <= maxLength ? static_cast<std::int32_t>(length) : -1;
}

const char* orEmpty(const char* text) {
    return text == nullptr ? "" : text;
}

char* takeMemory(std::int32_t size) {
    return static_cast<char*>(OMMemoryManager::getMemoryManager()->getMemory(static_cast<std::size_t>(size)));
}

} // namespace

// Rounds up to whole blocks: blockSize stays as it is, blockSize + 1 becomes 2 * blockSize. The
// limit on text length keeps this sum within 32 bits.
std::int32_t OMString::roundedSize(std::int32_t n) {
    std::int32_t size = (n / blockSize) * blockSize;
    if (n > size) {
        size += blockSize;
    }
    return size;
}

// For constructors only: a buffer already held would be overwritten here, not returned.
void OMString::allocate(std::int32_t n) {
    const std::int32_t size = roundedSize(n);
    m_buffer = takeMemory(size);
    m_size = m_buffer == nullptr ? 0 : size;
    m_length = 0;
    if (m_buffer != nullptr) {
        m_buffer[0] = '\0';
    }
}

// Ensures room for n bytes, terminator included, and keeps the text. The capacity never shrinks.
bool OMString::grow(std::int32_t n) {
    if (m_buffer != nullptr && m_size >= n) {
        return true;
    }
    const std::int32_t size = roundedSize(n);
    char* buffer = takeMemory(size);
    if (buffer == nullptr) {
        return false; // the text stays as it was
    }
    if (m_buffer != nullptr) {
        std::memcpy(buffer, m_buffer, static_cast<std::size_t>(m_length) + 1);
        // The manager gets the same size it was asked for, since the default one picks the block
        // pool or the heap by it.
        OMMemoryManager::getMemoryManager()->returnMemory(m_buffer, static_cast<std::size_t>(m_size));
    } else {
        buffer[0] = '\0';
        m_length = 0;
    }
    m_buffer = buffer;
    m_size = size;
    return true;
}

void OMString::assign(const char* text, std::int32_t length) {
    // A tail of this buffer always fits, so grow returns at once and text stays valid.
    if (length < 0 || !grow(length + 1)) {
        return;
    }
    // memmove: the text may be a tail of this very buffer.
    std::memmove(m_buffer, text, static_cast<std::size_t>(length));
    m_length = length;
    m_buffer[length] = '\0';
}

void OMString::append(const char* text, std::int32_t length) {
    // A string that got no buffer stays without text rather than holding only
    // the appended tail; an assignment gives it a buffer again.
    if (m_buffer == nullptr || length < 0 ||
        static_cast<std::size_t>(m_length) + static_cast<std::size_t>(length) > maxLength) {
        return;
    }
    // Appending (part of) itself: growing moves the characters, so keep the offset.
    const auto at = reinterpret_cast<std::uintptr_t>(text);
    const auto start = reinterpret_cast<std::uintptr_t>(m_buffer);
    // The end is included, so a pointer to the terminator counts as own text too.
    const bool ownText = at >= start && at <= start + static_cast<std::uintptr_t>(m_length);
    const std::ptrdiff_t offset = ownText ? text - m_buffer : 0;
    const std::int32_t newLength = m_length + length;
    if (!grow(newLength + 1)) {
        return;
    }
    if (ownText) {
        // With "abc" and text at offset 1, length 2, the source is found again in the new buffer
        // and the result is "abcbc".
        text = m_buffer + offset;
    }
    std::memmove(m_buffer + m_length, text, static_cast<std::size_t>(length));
    m_length = newLength;
    m_buffer[newLength] = '\0';
}

OMString::OMString() {
    allocate(1);
}

OMString::OMString(char c) {
    allocate(2);
    if (m_buffer != nullptr) {
        m_buffer[0] = c;
        m_buffer[1] = '\0';
        m_length = 1;
    }
}

OMString::OMString(const char* text) {
    // Null and over-long texts both give an empty string.
    const std::int32_t length = text == nullptr ? 0 : textLength(text);
    allocate(length < 0 ? 1 : length + 1);
    if (m_buffer != nullptr && length > 0) {
        assign(text, length);
    }
}

OMString::OMString(const OMString& other) {
    allocate(other.m_length + 1);
    if (m_buffer != nullptr && other.m_buffer != nullptr) {
        assign(other.m_buffer, other.m_length);
    }
}

OMString::~OMString() {
    // A size of 0 means that no buffer was obtained, so there is nothing to return.
    if (m_size > 0) {
        OMMemoryManager::getMemoryManager()->returnMemory(m_buffer, static_cast<std::size_t>(m_size));
    }
    m_size = 0;
    m_length = 0;
    m_buffer = nullptr;
}

OMString& OMString::operator=(const OMString& other) {
    // A source without a buffer leaves this text unchanged, as a null pointer does in the next
    // overload.
    if (this != &other && other.m_buffer != nullptr) {
        assign(other.m_buffer, other.m_length);
    }
    return *this;
}

OMString& OMString::operator=(const char* text) {
    if (text != nullptr) {
        assign(text, textLength(text));
    }
    return *this;
}

OMString& OMString::operator=(char c) {
    const char text[1] = {c};
    assign(text, 1);
    return *this;
}

OMString& OMString::operator+=(const OMString& other) {
    if (other.m_buffer != nullptr) {
        append(other.m_buffer, other.m_length);
    }
    return *this;
}

OMString& OMString::operator+=(const char* text) {
    if (text != nullptr) {
        append(text, textLength(text));
    }
    return *this;
}

OMString& OMString::operator+=(char c) {
    const char text[1] = {c};
    append(text, 1);
    return *this;
}

OMString OMString::operator+(const OMString& other) const {
    // If the copy gets no buffer, the append is skipped too, so the result is empty rather than
    // just the right-hand part.
    OMString result(*this);
    result += other;
    return result;
}

OMString OMString::operator+(const char* text) const {
    OMString result(*this);
    result += text;
    return result;
}

OMString OMString::operator+(char c) const {
    OMString result(*this);
    result += c;
    return result;
}

OMString operator+(const char* text, const OMString& string) {
    OMString result(text);
    result += string;
    return result;
}

// Stops at the first zero byte, whatever m_length says; null equals the empty text.
int OMString::compare(const char* text) const {
    return std::strcmp(orEmpty(m_buffer), orEmpty(text));
}

bool operator==(const OMString& string, const char* text) {
    return string.compare(text) == 0;
}

bool operator==(const OMString& a, const OMString& b) {
    return a.compare(b.getBuffer()) == 0;
}

// Changes ASCII letters only, independent of the locale.
char omToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

int OMString::compareNoCase(const char* a, const char* b) {
    // Unsigned, so that bytes from 0x80 up sort after ASCII.
    const auto* left = reinterpret_cast<const unsigned char*>(orEmpty(a));
    const auto* right = reinterpret_cast<const unsigned char*>(orEmpty(b));
    for (;; ++left, ++right) {
        const auto l = static_cast<unsigned char>(omToUpper(static_cast<char>(*left)));
        const auto r = static_cast<unsigned char>(omToUpper(static_cast<char>(*right)));
        // The terminator is the lowest value, so a prefix sorts first: "ab" against "ABc" ends
        // with 0 < 'C' and gives -1.
        if (l < r) {
            return -1;
        }
        if (l > r) {
            return 1;
        }
        if (l == 0) {
            return 0;
        }
    }
}
