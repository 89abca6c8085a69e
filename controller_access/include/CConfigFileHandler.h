#pragma once
// Reads unsigned numbers from a small ini-like text by section tag, key and
// position in a comma-separated value list, and rewrites one of them in place.
// The whole file is held in a fixed buffer and searched directly.
#include "MCU_RETVAL.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

class CConfigFileHandler {
public:
    using MsgCallback = void (*)(char*);

    static constexpr std::size_t kNameSize = 100;    // 99 characters and a terminator
    static constexpr std::size_t kBufferSize = 4096; // files of up to 4095 characters
    static constexpr std::size_t kMaxWord = 255;

    CConfigFileHandler();
    CConfigFileHandler(const CConfigFileHandler& other);
    CConfigFileHandler& operator=(const CConfigFileHandler& other);
    virtual ~CConfigFileHandler();

    MCU_RETVAL SetFileName(const char* fileName);
    // Loads the file into the buffer.
    MCU_RETVAL CopyFileW();

    // The index-th value (0 first) of key in the section tag ("[Tag]"), read
    // as decimal digits up to the first non-digit; saturates at 4294967295.
    MCU_RETVAL GetValue(bool reload, const char* tag, const char* key, unsigned char index,
                        std::uint32_t& value);
    MCU_RETVAL GetValue(bool reload, const char* tag, const char* key, std::uint32_t& value);

    // Reads value 0, 1, 2, ... of key until one is missing. count is the
    // number of values found (at most 255); only the first capacity of them
    // are stored, so a count above capacity means the list did not fit.
    MCU_RETVAL GetAllValues(bool reload, const char* tag, const char* key, std::uint32_t* values,
                            unsigned char& count, std::size_t capacity);
    MCU_RETVAL GetAllDoubleValues(bool reload, const char* tag, const char* key, double* values,
                                  unsigned char& count, std::size_t capacity);
    template <std::size_t N>
    MCU_RETVAL GetAllValues(bool reload, const char* tag, const char* key, std::uint32_t (&values)[N],
                            unsigned char& count) {
        return GetAllValues(reload, tag, key, values, count, N);
    }
    template <std::size_t N>
    MCU_RETVAL GetAllDoubleValues(bool reload, const char* tag, const char* key, double (&values)[N],
                                  unsigned char& count) {
        return GetAllDoubleValues(reload, tag, key, values, count, N);
    }

    // Replaces the index-th value of key in the file on disk. The file is
    // replaced as a whole (temporary file, then rename), so a failed write
    // leaves the old file. The held text stays as it was loaded.
    MCU_RETVAL SetValue(const char* tag, const char* key, unsigned char index, std::uint32_t newValue);

    static void SetInfoMsgCallbackFunction(MsgCallback callback);
    static void SetErrorMsgCallbackFunction(MsgCallback callback);

private:
    MCU_RETVAL OpenFile(const char* mode);
    MCU_RETVAL CloseFile();
    MCU_RETVAL CopyFile2LocalBuffer();
    MCU_RETVAL SearchValue(const char* tag, const char* key, unsigned char index, std::size_t& position);
    MCU_RETVAL SearchValue(const char* tag, const char* key, unsigned char index, std::size_t& position,
                           bool report);
    MCU_RETVAL SearchWord(const char* word, bool stopAtBracket, std::size_t start, std::size_t& position,
                          bool report);
    static void ReportError(const char* text);

    char m_FileName[kNameSize];
    char m_Buffer[kBufferSize];
    std::size_t m_HeldLength;
    std::FILE* m_File;

    // Shared by all readers; only error messages are sent.
    static inline std::atomic<MsgCallback> m_pfnInfoMsgCallback{nullptr};
    static inline std::atomic<MsgCallback> m_pfnErrorMsgCallback{nullptr};
};
