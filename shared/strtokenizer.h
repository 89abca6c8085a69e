#pragma once
// Splits a C text into at most 100 tokens, in one of three modes:
//   1 the whole separator text is the break (empty tokens possible),
//   2 every character of the separator is a break, runs count as one,
//   3 runs of white space are the breaks (the separator is not used).
// The tokens live in the tokenizer's own copy and stay valid while it lives.
#include <memory>

class StrTokenizer {
public:
    static constexpr int kMaxTokens = 100;

    StrTokenizer(const char* text, const char* separator, int mode);
    ~StrTokenizer();
    StrTokenizer(const StrTokenizer&) = delete;
    StrTokenizer& operator=(const StrTokenizer&) = delete;

    int getCount() const { return m_count; }
    // The token, or null when index is negative or not below the count.
    const char* getToken(int index) const;
    // Removes leading and trailing white space of every token.
    void trimTokens();

private:
    void splitText();
    void splitChars();
    void splitWhiteSpace();

    std::unique_ptr<char[]> m_text;
    int m_maxCount = kMaxTokens;
    int m_count = 0;
    std::unique_ptr<char[]> m_separator;
    std::unique_ptr<char[]> m_work;
    std::unique_ptr<char*[]> m_tokens;
};
