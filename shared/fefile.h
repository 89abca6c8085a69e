#pragma once
// One C runtime stream with the operations the program needs. A file opened
// for reading can be cached: its whole content is read into memory at open,
// and reads and line reads are then served from the cache. Every name is a
// device path, mapped through the platform's resolver.
#include "oxf/OMString.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class FeFile {
public:
    FeFile();
    ~FeFile();
    FeFile(const FeFile&) = delete;
    FeFile& operator=(const FeFile&) = delete;

    // 1 on success (a file still open is closed first), 0 on failure.
    // Mode "r..." with cache non-zero reads the whole file into the cache.
    int open(OMString name, const char* mode, int cache);
    // 0, or -1 when buffered data could not be written or the close failed.
    // Nothing happens when no file is open.
    int close();
    OMString getName() const { return m_name; }
    bool isOpen() const { return m_pFile != nullptr; }
    bool isCached() const { return m_cache != nullptr; }

    // Size of the open file; leaves the stream at its start. 0 on failure.
    int getSize();
    // Reads up to len bytes at offset into a new buffer of len bytes that the
    // caller owns whatever the result. The count read, or -1.
    int read(int offset, int len, std::unique_ptr<char[]>& buffer);
    // The next non-empty line (CR and LF end lines), trimmed when trim is
    // non-zero. False at the end of the data.
    bool readLine(OMString& line, int trim);
    // True when a read of the open file failed (readLine's false was no end).
    bool hasReadError() const;
    // Back to the start; a cached file that changed on disk is read again.
    void rewind();
    // 0 on success, -1 on failure; the cache position is not changed.
    int seek(int offset);
    // Writes len bytes at offset and flushes: 0 only when the data reached
    // the file, -1 otherwise.
    int write(const void* pData, int len, int offset);

    bool classInvariant() const;

    // What identifies one version of a file's content.
    struct ChangeToken {
        uint64_t device = 0, inode = 0;
        int64_t size = -1;
        int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        bool operator==(const ChangeToken&) const = default;
    };

private:
    void cacheFile();
    ChangeToken currentToken() const;

    FILE* m_pFile = nullptr;
    int m_readPos = 0;
    int m_size = 0;
    ChangeToken m_fileTime;
    OMString m_mode;
    OMString m_name;
    std::unique_ptr<char[]> m_cache;
};
