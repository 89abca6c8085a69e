/*
 * Wraps one stdio stream and serves reads either from a memory copy or from the stream itself.
 * open fills the copy through cacheFile, and from then on m_cache being set decides which way
 * read, readLine and rewind go. m_readPos is the position in the copy; the stream keeps its own. A
 * change token taken when the copy is made lets rewind notice a changed file and load it again.
 * close returns the object to the unopened state.
 */
#include "fefile.h"

#include "placontract.h"
#include "strutil.h"

#include "plat/debug.h"
#include "plat/paths.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Bytes requested beyond the measured size, so growth during the read shows: for 100 bytes the
// capacity is 110, and a read that fills all 110 means more may follow.
constexpr int kCacheSlack = 10;

// Device and inode reveal a replaced file, size and times one changed in place. The ctime moves
// even when a program sets the mtime back.
FeFile::ChangeToken tokenOf(const struct stat& info) {
    FeFile::ChangeToken token;
    token.device = info.st_dev;
    token.inode = info.st_ino;
    token.size = info.st_size;
    token.mtimeSec = info.st_mtim.tv_sec;
    token.mtimeNsec = info.st_mtim.tv_nsec;
    token.ctimeSec = info.st_ctim.tv_sec;
    token.ctimeNsec = info.st_ctim.tv_nsec;
    return token;
}

} // namespace

FeFile::FeFile() = default;

FeFile::~FeFile() {
    close();
}

// "this != 0": always true for a live object in C++.
bool FeFile::classInvariant() const {
    return true;
}

int FeFile::open(OMString name, const char* mode, int cache) {
    PLA_INVARIANT(classInvariant());
    const bool nameOk = PLA_REQUIRE(!name.isEmpty());
    const bool modeOk = PLA_REQUIRE(mode != 0);
    // Closing comes before the checks are acted on, so a failed open always leaves the object
    // closed, whatever was open before.
    close();
    if (!nameOk || !modeOk) {
        return 0;
    }
    FILE* file = plat::openFile(name.getBuffer(), mode);
    if (file == nullptr) {
        return 0;
    }
    // A folder opens as a stream on Linux, but it is no file (and its end
    // offset is meaningless as a size).
    struct stat info {};
    if (::fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return 0;
    }
    m_pFile = file;
    m_name = name;
    m_mode = mode;
    // Only the first letter of the mode counts, so "r+" is cached as well.
    if (mode[0] == 'r' && cache != 0) {
        cacheFile();
    }
    return 1;
}

int FeFile::close() {
    if (m_pFile == nullptr) {
        return 0;
    }
    int result = 0;
    if (std::fflush(m_pFile) != 0) {
        result = -1;
    }
    // Runs even after a failed flush, because the stream must be released either way.
    if (std::fclose(m_pFile) != 0) {
        result = -1;
    }
    if (result != 0) {
        // Must come before the reset below, which clears the name.
        plat::debugPrint("FeFile: closing '%s' failed\n", m_name.getBuffer());
    }
    m_pFile = nullptr;
    m_cache.reset();
    m_size = 0;
    m_readPos = 0;
    m_name = "";
    return result;
}

int FeFile::getSize() {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(m_pFile != 0)) {
        return 0;
    }
    int size = 0;
    if (std::fseek(m_pFile, 0, SEEK_END) == 0) {
        const long end = std::ftell(m_pFile);
        if (end > 0) {
            // Leaves room for the cache's slack without overflow.
            size = static_cast<int>(std::min<long>(end, INT_MAX - kCacheSlack));
        }
    }
    // cacheFile relies on this return to the start; otherwise its read would begin at the end and
    // get nothing.
    std::fseek(m_pFile, 0, SEEK_SET);
    return size;
}

FeFile::ChangeToken FeFile::currentToken() const {
    // By name: a file replaced by rename is a new file behind the same name.
    struct stat info {};
    auto host = plat::resolvePath(m_name.getBuffer());
    if (host && ::stat(host->c_str(), &info) == 0) {
        return tokenOf(info);
    }
    // The default token has size -1, which no real file has, so rewind takes a file that can't be
    // examined as changed.
    return ChangeToken{};
}

void FeFile::cacheFile() {
    const int size = getSize();
    m_cache.reset();
    const std::size_t capacity = static_cast<std::size_t>(size) + kCacheSlack;
    m_cache = std::make_unique<char[]>(capacity);
    const std::size_t got = std::fread(m_cache.get(), 1, capacity, m_pFile);
    // The count really read is used, not the measured size, so a file that shrank or grew slightly
    // in between is still held with its right length.
    m_size = static_cast<int>(got);
    PLA_CHECK_EXPR(got < capacity, "Error caching file"); // the file grew while it was read
    // Recorded after the read: a change after this point is seen by rewind.
    struct stat info {};
    m_fileTime = ::fstat(fileno(m_pFile), &info) == 0 ? tokenOf(info) : ChangeToken{};
    m_readPos = 0;
}

int FeFile::read(int offset, int len, std::unique_ptr<char[]>& buffer) {
    PLA_INVARIANT(classInvariant());
    buffer.reset();
    const bool open = PLA_REQUIRE(m_pFile != 0);
    const bool offsetOk = PLA_REQUIRE(offset >= 0);
    const bool lenOk = PLA_REQUIRE(len > 0);
    if (!lenOk) {
        return -1;
    }
    // Allocated before the remaining checks, so the caller gets a buffer even with -1, except when
    // len itself is refused. make_unique zeroes it, so bytes past the returned count are 0.
    buffer = std::make_unique<char[]>(static_cast<std::size_t>(len));
    if (!open || !offsetOk) {
        return -1;
    }
    if (m_cache) {
        // An offset at or past the end gives -1 here, while the stream path below returns 0 for
        // it.
        if (offset >= m_size) {
            return -1;
        }
        // With 100 bytes cached, offset 90 and len 20 copy 10 bytes and leave m_readPos at 100,
        // where the next readLine goes on.
        const int count = std::min(len, m_size - offset);
        std::memcpy(buffer.get(), m_cache.get() + offset, static_cast<std::size_t>(count));
        m_readPos = offset + count;
        return count;
    }
    if (std::fseek(m_pFile, offset, SEEK_SET) != 0) {
        return -1;
    }
    const std::size_t got = std::fread(buffer.get(), 1, static_cast<std::size_t>(len), m_pFile);
    // A short count is accepted only at the end of the file; otherwise it is a read error.
    if (got == static_cast<std::size_t>(len) || std::feof(m_pFile)) {
        return static_cast<int>(got);
    }
    return -1;
}

bool FeFile::hasReadError() const {
    // This also covers cached files, since a failure while filling the cache sets the stream's
    // error flag.
    return m_pFile != nullptr && std::ferror(m_pFile) != 0;
}

bool FeFile::readLine(OMString& line, int trim) {
    PLA_INVARIANT(classInvariant());
    line = "";
    if (!PLA_REQUIRE(m_pFile != 0)) {
        return false;
    }
    std::string text;
    for (;;) {
        int c;
        if (m_cache && m_readPos < m_size) {
            // Without the cast a byte 0xFF could become -1 and be mistaken for EOF.
            c = static_cast<unsigned char>(m_cache[m_readPos++]);
        } else {
            // cacheFile leaves the stream just behind the cached bytes, so reading continues there
            // when the cache is used up.
            c = std::fgetc(m_pFile);
        }
        const bool end = c == EOF;
        if (!end && c != '\n' && c != '\r') {
            text.push_back(static_cast<char>(c));
            continue;
        }
        if (trim != 0) {
            text = StrUtil::trimmed(text);
        }
        // A last line without a line end is returned here, and the next call reports the end.
        // Lines of blanks count as empty only when trimmed.
        if (!text.empty()) {
            line = text.c_str();
            return true;
        }
        if (end) {
            return false;
        }
        // An empty line (or the LF of a CR LF pair) is skipped.
    }
}

void FeFile::rewind() {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(m_pFile != 0)) {
        return;
    }
    if (m_cache) {
        if (!(currentToken() == m_fileTime)) {
            // Copies are needed because open closes first, which clears m_name, and then assigns
            // m_mode from the mode pointer. If reopening fails, the object stays closed.
            const OMString name = m_name;
            const OMString mode = m_mode;
            open(name, mode.getBuffer(), 1);
        }
        m_readPos = 0;
        return;
    }
    std::fseek(m_pFile, 0, SEEK_SET);
}

int FeFile::seek(int offset) {
    PLA_INVARIANT(classInvariant());
    const bool open = PLA_REQUIRE(m_pFile != 0);
    const bool offsetOk = PLA_REQUIRE(offset >= 0);
    if (!open || !offsetOk) {
        return -1;
    }
    return std::fseek(m_pFile, offset, SEEK_SET) == 0 ? 0 : -1;
}

int FeFile::write(const void* pData, int len, int offset) {
    PLA_INVARIANT(classInvariant());
    const bool open = PLA_REQUIRE(m_pFile != 0);
    const bool dataOk = PLA_CHECK("Require", pData != nullptr, "pData > 0");
    const bool lenOk = PLA_REQUIRE(len > 0);
    const bool offsetOk = PLA_REQUIRE(offset >= 0);
    if (!open || !dataOk || !lenOk || !offsetOk) {
        return -1;
    }
    bool ok = std::fseek(m_pFile, offset, SEEK_SET) == 0;
    if (ok) {
        // Written as one item of len bytes, so the result is 1 only when all of them were
        // accepted.
        ok = std::fwrite(pData, static_cast<std::size_t>(len), 1, m_pFile) == 1;
    }
    // A failed flush means the data did not reach the file (disk full).
    if (std::fflush(m_pFile) != 0) {
        ok = false;
    }
    return ok ? 0 : -1;
}
