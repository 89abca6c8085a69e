/*
 * Fills a line buffer from left to right. Items advance m_position up to m_limit, which stays
 * closingBytes short of the capacity until close() lifts it, so close() has to come last. An item
 * that does not fit sets m_cut, and later items still use what room is left.
 */
#include "PriRecordComposer.h"

#include <algorithm>
#include <cstring>

// A capacity of 200 with 3 closing bytes gives a limit of 197; the min() keeps a larger
// closingBytes from wrapping the unsigned difference.
PriRecordComposer::PriRecordComposer(uint8_t* buffer, std::size_t capacity, std::size_t closingBytes)
    : m_buffer(buffer), m_capacity(capacity), m_limit(capacity - std::min(closingBytes, capacity)) {
    std::memset(m_buffer, ' ', m_capacity);
}

namespace {

// Text bytes the printer would take as commands print as a placeholder.
void copyVisible(uint8_t* at, const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Cast before the test: where char is signed, bytes from 0x80 up would be negative and
        // count as control bytes.
        const auto c = static_cast<uint8_t>(text[i]);
        at[i] = c < 0x20 || c == 0x7F ? PriRecordComposer::kPlaceholder : c;
    }
}

} // namespace

void PriRecordComposer::fitField(uint8_t* at, const OMString& text, std::size_t width) {
    const std::size_t length = static_cast<std::size_t>(text.getLength());
    copyVisible(at, text.getBuffer(), std::min(length, width));
}

void PriRecordComposer::column(const OMString& text, int width) {
    if (width <= 0) {
        return;
    }
    std::size_t w = static_cast<std::size_t>(width);
    if (w > room()) {
        w = room();
        m_cut = true;
    }
    fitField(m_buffer + m_position, text, w);
    m_position += w;
}

void PriRecordComposer::prompt(const OMString& text) {
    std::size_t n = static_cast<std::size_t>(text.getLength());
    if (n > room()) {
        n = room();
        m_cut = true;
    }
    copyVisible(m_buffer + m_position, text.getBuffer(), n);
    m_position += n;
}

void PriRecordComposer::bytes(std::initializer_list<uint8_t> values) {
    // Whole or not at all: half a control sequence would make the printer
    // take the next bytes as its parameter.
    if (values.size() > room()) {
        m_cut = true;
        return;
    }
    for (uint8_t b : values) {
        m_buffer[m_position++] = b;
    }
}

void PriRecordComposer::close(std::initializer_list<uint8_t> values) {
    m_limit = m_capacity;
    bytes(values);
}
