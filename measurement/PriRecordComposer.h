#pragma once
// Composes one printer record in a line buffer. The buffer is filled with
// spaces first; items follow one another from its start by the fixed-width
// column rule (a text longer than its column is cut to the column, a shorter
// one is followed by the buffer's spaces, the next item starts one column
// width further on) and prompts take exactly their own length.
//
// Nothing is ever written past the buffer: the record's closing bytes are set
// aside first, and a text that meets the rest of the room is cut there; a
// control sequence that does not fit is left out whole.
//
// Texts and prompts never act on the printer: their control bytes (below
// 0x20, and 0x7F) are printed as kPlaceholder. Only bytes() and close() send
// control sequences.
#include "oxf/OMString.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

class PriRecordComposer {
public:
    // closingBytes: room kept for close().
    PriRecordComposer(uint8_t* buffer, std::size_t capacity, std::size_t closingBytes);

    static constexpr uint8_t kPlaceholder = '?';

    // The column rule: text in a column of width characters (none when the
    // width is 0 or less).
    void column(const OMString& text, int width);
    // A prompt, character for character.
    void prompt(const OMString& text);
    // A separator or a control sequence, whole or not at all.
    void bytes(std::initializer_list<uint8_t> values);
    // The record's closing bytes, into the room set aside for them.
    void close(std::initializer_list<uint8_t> values);

    std::size_t length() const { return m_position; }
    // Whether an item did not fit whole.
    bool wasCut() const { return m_cut; }

    // The column rule on its own, at a place inside a buffer of spaces.
    static void fitField(uint8_t* at, const OMString& text, std::size_t width);

private:
    std::size_t room() const { return m_limit - m_position; }

    uint8_t* m_buffer;
    std::size_t m_capacity;
    std::size_t m_limit;
    std::size_t m_position = 0;
    bool m_cut = false;
};
