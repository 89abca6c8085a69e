#pragma once
// Counted, zero-terminated 8-bit text whose buffer grows in blocks of 256
// bytes from the framework memory manager. Passed by value; copies never
// share a buffer. Null text pointers are accepted everywhere: constructing
// from one gives the empty string, assigning or appending one changes nothing.
#include <cstdint>

class OMString {
public:
    static constexpr std::int32_t blockSize = 256;

    OMString();
    OMString(char c);
    OMString(const char* text);
    OMString(const OMString& other);
    ~OMString();

    OMString& operator=(const OMString& other);
    OMString& operator=(const char* text);
    OMString& operator=(char c);

    OMString& operator+=(const OMString& other);
    OMString& operator+=(const char* text);
    OMString& operator+=(char c);

    OMString operator+(const OMString& other) const;
    OMString operator+(const char* text) const;
    OMString operator+(char c) const;

    operator const char*() const { return m_buffer; }
    const char* getBuffer() const { return m_buffer; }
    std::int32_t getLength() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    // No bound check.
    char operator[](std::int32_t index) const { return m_buffer[index]; }
    char& operator[](std::int32_t index) { return m_buffer[index]; }

    // Byte comparison with the text: negative, 0 or positive.
    int compare(const char* text) const;
    // -1, 0 or 1 after mapping a-z to A-Z in both texts.
    static int compareNoCase(const char* a, const char* b);

private:
    // Buffer size for n bytes: n rounded up to whole blocks.
    static std::int32_t roundedSize(std::int32_t n);
    void allocate(std::int32_t n);
    // Makes room for n bytes, keeping the characters; false when no memory.
    bool grow(std::int32_t n);
    void assign(const char* text, std::int32_t length);
    void append(const char* text, std::int32_t length);

    std::int32_t m_size = 0;
    std::int32_t m_length = 0;
    char* m_buffer = nullptr;
};

OMString operator+(const char* text, const OMString& string);
bool operator==(const OMString& string, const char* text);
bool operator==(const OMString& a, const OMString& b);

// a-z to A-Z; every other byte unchanged.
char omToUpper(char c);
