/*
 * Keeps the stored results as lines of tab-separated fields, reads them into Strip objects on
 * demand and searches those in memory. m_allRuns and m_foundRuns hold plain pointers to strips
 * that m_ownedRuns owns, and m_mutex guards them together with the file object. A save drops the
 * held strips and writes a new file from the plate's finished strips followed by the old lines,
 * then renames it over the result file. init has to come first, as it supplies the path and file
 * name.
 */
#include "ArchiveImpl.h"

#include "rotationplate.h"
#include "strip.h"

#include "appsettings.h"
#include "erherror.h"
#include "fefile.h"
#include "placontract.h"

#include "LumLog.h"

#include "plat/paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kPlateItems = 30;
// prFormatLine writes this many fields and prLoadResultFile reads them back by index, so the count
// and the order must change in both together.
constexpr int kStoredFields = 8;
constexpr int kMaxPieces = 100;

// The pieces of a stored line between its tabs (at most kMaxPieces).
std::vector<std::string> splitAtTabs(const char* line) {
    std::vector<std::string> pieces;
    const char* start = line;
    while (static_cast<int>(pieces.size()) < kMaxPieces) {
        const char* tab = std::strchr(start, '\t');
        if (tab == nullptr) {
            // Text after the last tab counts only when there is some, so "a\tb\t" gives two
            // pieces. An empty piece between tabs is kept ("a\t\tb" gives three), which holds the
            // later fields at their index.
            if (*start != '\0') {
                pieces.emplace_back(start);
            }
            break;
        }
        pieces.emplace_back(start, tab);
        start = tab + 1;
    }
    return pieces;
}

// A tab or line break inside a field would split it on reading and shift the fields behind it.
// Each becomes one space, so the length stays the same.
OMString cleaned(const OMString& text) {
    OMString out = text;
    for (int i = 0; i < out.getLength(); ++i) {
        if (out[i] == '\t' || out[i] == '\r' || out[i] == '\n') {
            out[i] = ' ';
        }
    }
    return out;
}

bool exists(const OMString& deviceName) {
    const auto host = plat::resolvePath(deviceName.getBuffer());
    std::error_code ec;
    // symlink_status looks at the name itself and does not follow a link, so a link whose target
    // is gone still counts as existing.
    return host && std::filesystem::exists(std::filesystem::symlink_status(*host, ec));
}

// Brings the written file to the disk before it replaces the old one.
bool syncToDisk(const OMString& deviceName) {
    const auto host = plat::resolvePath(deviceName.getBuffer());
    if (!host) {
        return false;
    }
    const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when fsync
    // failed; both must succeed.
    return ::close(fd) == 0 && ok;
}

// rename replaces an existing target in one step, so a reader finds either the old file or the new
// one and no half-written state.
bool renameFile(const OMString& from, const OMString& to) {
    const auto hostFrom = plat::resolvePath(from.getBuffer());
    const auto hostTo = plat::resolvePath(to.getBuffer());
    return hostFrom && hostTo && std::rename(hostFrom->c_str(), hostTo->c_str()) == 0;
}

void removeFile(const OMString& deviceName) {
    if (const auto host = plat::resolvePath(deviceName.getBuffer())) {
        ::unlink(host->c_str());
    }
}

} // namespace

ArchiveImpl::ArchiveImpl(OMThread* thread) : itsFeFile(std::make_unique<FeFile>()) {
    if (thread != nullptr) {
        setThread(thread, 0);
    }
}

ArchiveImpl::~ArchiveImpl() {
    // Dispatching stops before the lock is taken and the lists are emptied, so no event is handled
    // on an object being torn down.
    stopDispatching();
    std::lock_guard lock(m_mutex);
    m_allRuns.removeAll();
    m_foundRuns.removeAll();
}

// "this != 0": always true for a live object in C++.
bool ArchiveImpl::classInvariant() const {
    return true;
}

OMString ArchiveImpl::resultFile() const {
    return m_resultPath + "/" + m_resultFileName;
}

OMString ArchiveImpl::backupFile() const {
    return m_resultPath + "/" + kBackupPrefix + m_resultFileName;
}

// Sets the names only. Strips already held stay until a save drops them, and no file is read here.
void ArchiveImpl::init(AppSettings* settings) {
    if (!PLA_REQUIRE(settings != nullptr)) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_resultPath = settings->getResultPath();
    m_resultFileName = settings->getResultFileName();
    LUM_LOG_DEVINFO(0, L"Using result path '%S'", m_resultPath.getBuffer());
    LUM_LOG_DEVINFO(0, L"Using result file '%S'", m_resultFileName.getBuffer());
}

bool ArchiveImpl::copyResultFile(OMString destination) {
    std::lock_guard lock(m_mutex);
    const auto source = plat::resolvePath(resultFile().getBuffer());
    const auto target = plat::resolvePath(destination.getBuffer());
    if (!source || !target || destination.isEmpty()) {
        // errno carries the reason to the caller beside the false; a name that cannot be resolved
        // and an empty destination both give EACCES.
        errno = EACCES;
        return false;
    }
    const int error = plat::copyFileAtomicHost(*source, *target);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ reading

void ArchiveImpl::clearRuns() {
    m_foundRuns.removeAll();
    m_allRuns.removeAll();
    // The strips move to m_retiredRuns and are not destroyed, because callers may still hold
    // pointers from getRun or getFoundRun. prLoadResultFile frees them at the next load.
    for (auto& strip : m_ownedRuns) {
        m_retiredRuns.push_back(std::move(strip));
    }
    m_ownedRuns.clear();
}

bool ArchiveImpl::prReadResultLine(FeFile& file, OMString& line) {
    return file.readLine(line, 0);
}

void ArchiveImpl::prLoadResultFile() {
    // Strips handed out before the last save are no longer held by anyone.
    m_retiredRuns.clear();
    const OMString name = resultFile();
    // open reports failure with 0. The list then stays empty, so the next getRun or search tries
    // the file again.
    if (itsFeFile->open(name, "r", 0) == 0) {
        LUM_LOG_ERROR(0, L"Failed to open result file '%S' ", name.getBuffer());
        return;
    }
    OMString line;
    prReadResultLine(*itsFeFile, line); // the header
    for (int i = 0; i < m_maxResults && prReadResultLine(*itsFeFile, line); ++i) {
        std::vector<std::string> pieces = splitAtTabs(line.getBuffer());
        // Fills a short line up to eight pieces with empty strings, so the fixed indexes below are
        // valid for any line; pieces beyond the eighth are ignored.
        pieces.resize(std::max<std::size_t>(pieces.size(), kStoredFields));
        auto strip = std::make_unique<Strip>();
        strip->setPatientId(pieces[0].c_str());
        strip->setBarcode(pieces[1].c_str());
        strip->setRunNr(pieces[2].c_str());
        strip->setTestName(pieces[3].c_str());
        strip->setResult(pieces[4].c_str());
        strip->setInterpretedResult(pieces[5].c_str());
        strip->setDate(pieces[6].c_str());
        strip->setOperator(pieces[7].c_str());
        // The plain pointer is taken before the unique_ptr is moved. The move does not change the
        // strip's address, so the entry in m_allRuns stays good.
        m_allRuns.add(strip.get());
        m_ownedRuns.push_back(std::move(strip));
    }
    itsFeFile->close();
}

void ArchiveImpl::loadIfEmpty() {
    // Zero strips also stands for a file with no results, which is therefore read again on each
    // call.
    if (m_allRuns.getCount() == 0) {
        prLoadResultFile();
    }
}

Strip* ArchiveImpl::getRun(int index) {
    std::lock_guard lock(m_mutex);
    loadIfEmpty();
    return m_allRuns.getAt(index);
}

Strip* ArchiveImpl::getFoundRun(int index) {
    std::lock_guard lock(m_mutex);
    return m_foundRuns.getAt(index);
}

// ------------------------------------------------------------------ searching

bool ArchiveImpl::prMatches(const char* pattern, const char* field) {
    // With equal lengths ensured here, the loop needs to watch only the pattern's end. "AB*1"
    // matches "ab71" but not "ab1".
    if (pattern == nullptr || field == nullptr || std::strlen(pattern) != std::strlen(field)) {
        return false;
    }
    for (; *pattern != '\0'; ++pattern, ++field) {
        // The casts matter: isalpha and tolower are undefined for negative values, which a plain
        // char above 127 can have.
        const auto p = static_cast<unsigned char>(*pattern);
        const auto f = static_cast<unsigned char>(*field);
        if (p == '*' || p == f) {
            continue;
        }
        if (std::isalpha(p) != 0 && std::tolower(p) == std::tolower(f)) {
            continue;
        }
        return false;
    }
    return true;
}

// The found list points to the same strips as m_allRuns and makes no copies. Each search replaces
// the result of the one before, whichever kind it was.
void ArchiveImpl::searchByPattern(Field field, const OMString& pattern) {
    std::lock_guard lock(m_mutex);
    loadIfEmpty();
    m_foundRuns.removeAll();
    for (int i = 0; i < m_allRuns.getCount(); ++i) {
        Strip* run = m_allRuns.getAt(i);
        const OMString text = field == Field::Barcode ? run->getBarcode() : run->getPatientId();
        if (prMatches(pattern.getBuffer(), text.getBuffer())) {
            m_foundRuns.add(run);
        }
    }
}

void ArchiveImpl::searchByBarcode(OMString pattern) {
    searchByPattern(Field::Barcode, pattern);
}

void ArchiveImpl::searchByPatientId(OMString pattern) {
    searchByPattern(Field::PatientId, pattern);
}

void ArchiveImpl::searchByDate(OMString pattern) {
    constexpr int kDateLength = 16; // "YYYY-MM-DD HH:MM"
    constexpr int kDayLength = 10;
    std::lock_guard lock(m_mutex);
    loadIfEmpty();
    m_foundRuns.removeAll();
    for (int i = 0; i < m_allRuns.getCount(); ++i) {
        Strip* run = m_allRuns.getAt(i);
        const std::string date = run->getDate().getBuffer();
        if (static_cast<int>(date.size()) != kDateLength) {
            PLA_CHECK("Assert", false, "false");
        }
        // Only the day part is compared, so "2009-03-**" finds every run of that month. A pattern
        // of another length finds nothing, and a date of odd length is flagged above but still
        // compared.
        if (pattern.getLength() == kDayLength &&
            prMatches(pattern.getBuffer(), date.substr(0, kDayLength).c_str())) {
            m_foundRuns.add(run);
        }
    }
}

void ArchiveImpl::searchByRunNr(OMString runNr) {
    std::lock_guard lock(m_mutex);
    loadIfEmpty();
    m_foundRuns.removeAll();
    for (int i = 0; i < m_allRuns.getCount(); ++i) {
        Strip* run = m_allRuns.getAt(i);
        if (run->getRunNr() == runNr) {
            m_foundRuns.add(run);
        }
    }
}

// ------------------------------------------------------------------ saving

void ArchiveImpl::prCleanFields(Strip& strip) {
    strip.setPatientId(cleaned(strip.getPatientId()));
    strip.setBarcode(cleaned(strip.getBarcode()));
    strip.setRunNr(cleaned(strip.getRunNr()));
    strip.setTestName(cleaned(strip.getTestName()));
    strip.setResult(cleaned(strip.getResult()));
    strip.setInterpretedResult(cleaned(strip.getInterpretedResult()));
    strip.setDate(cleaned(strip.getDate()));
    strip.setOperator(cleaned(strip.getOperator()));
}

OMString ArchiveImpl::prFormatLine(const Strip& strip) {
    const OMString fields[kStoredFields] = {
        strip.getPatientId(), strip.getBarcode(),           strip.getRunNr(), strip.getTestName(),
        strip.getResult(),    strip.getInterpretedResult(), strip.getDate(),  strip.getOperator()};
    OMString line;
    // Each field is followed by a tab, the last one included, so even an empty final field has its
    // place in the line.
    for (const OMString& field : fields) {
        line += field;
        line += '\t';
    }
    line += "\r\n";
    return line;
}

// The format must contain exactly one %S, which is filled with the result file's name even when
// the temporary file was the one that failed. The caller owns the record returned.
ERHError* ArchiveImpl::failed(int code, const wchar_t* format) {
    PLA_CHECK("Assert", false, "false");
    LUM_LOG_ERROR(0, format, resultFile().getBuffer());
    return new ERHError(code, 1, 0);
}

// Builds the new content in a temporary file next to the result file and renames it only when
// complete, so a failure on the way leaves the stored results in place. The held strips are
// dropped first, which makes the next getRun or search read the file afresh.
ERHError* ArchiveImpl::saveResults() {
    std::lock_guard lock(m_mutex);
    const OMString backup = backupFile();
    const OMString result = resultFile();
    const OMString temporary = result + ".tmp";
    clearRuns();

    const auto hostResult = plat::resolvePath(result.getBuffer());
    const auto hostBackup = plat::resolvePath(backup.getBuffer());
    // Without a result file yet there is nothing to back up.
    const bool haveResults = exists(result);
    const bool backedUp =
        haveResults && hostResult && hostBackup && plat::copyFileAtomicHost(*hostResult, *hostBackup) == 0;
    if (haveResults && !backedUp) {
        LUM_LOG_ERROR(0, L"Failed to copy file '%S'", result.getBuffer());
    }

    // The old lines come from the backup when one was made. If the copy failed, the save still
    // goes on and reads them from the result file itself.
    ERHError* error = writeNewContent(temporary, backedUp ? backup : result, backedUp || exists(result));
    if (error == nullptr && !renameFile(temporary, result)) {
        error = failed(kErrorWrite, L"Failed to write to result file '%S'");
    }
    if (error != nullptr) {
        // writeNewContent can return with the temporary file still open, so it is closed before it
        // is removed.
        itsFeFile->close();
        removeFile(temporary);
        return error; // the result file is unchanged, a backup stays
    }
    if (backedUp) {
        removeFile(backup);
    }
    return nullptr;
}

// Writes the header, then the plate's strips in item order, then the old lines. On failure the
// temporary file may be left open or incomplete; saveResults clears it up.
ERHError* ArchiveImpl::writeNewContent(const OMString& temporary, const OMString& oldLines,
                                       bool haveOldLines) {
    if (itsFeFile->open(temporary, "wb", 0) == 0) {
        return failed(kErrorOpen, L"Failed to open result file '%S'");
    }
    const int headerLength = static_cast<int>(std::strlen(kHeader));
    if (itsFeFile->write(kHeader, headerLength, 0) != 0) {
        return failed(kErrorWrite, L"Failed to write to result file '%S'");
    }

    std::string body;
    int count = 0;
    RotationPlate* plate = RotationPlate::instance();
    for (int item = 0; plate != nullptr && item < kPlateItems; ++item) {
        Strip* strip = plate->getStrip(item);
        // Empty places and strips that are not both valid and finished are passed over and do not
        // count towards the limit.
        if (strip == nullptr || strip->getStatus() != StripStatus::Valid ||
            strip->getState() != StripState::Finished) {
            continue;
        }
        if (strip->getPatientId().isEmpty()) {
            // Set on the plate's strip as well, not only in the stored line.
            strip->setPatientId(kNoPatientId);
        }
        prCleanFields(*strip);
        body += prFormatLine(*strip).getBuffer();
        ++count;
    }

    if (haveOldLines) {
        FeFile old;
        if (old.open(oldLines, "r", 0) == 0) {
            return failed(kErrorOpen, L"Failed to open result file '%S'");
        }
        OMString line;
        prReadResultLine(old, line); // the header
        // Starts at the number of new lines, so new and old together stay within m_maxResults:
        // with a limit of 100 and 3 new strips, 97 old lines are copied and the oldest fall away.
        for (int copied = count; copied < m_maxResults && prReadResultLine(old, line); ++copied) {
            body += line.getBuffer();
            body += "\r\n";
        }
        // A failed read is no end of the stored lines: saving now would drop the rest.
        const bool readFailed = old.hasReadError();
        old.close();
        if (readFailed) {
            return failed(kErrorOpen, L"Failed to read result file '%S'");
        }
    }

    // With no finished strips and no old lines the body is empty, and the file holds the header
    // alone.
    if (!body.empty() && itsFeFile->write(body.data(), static_cast<int>(body.size()), headerLength) != 0) {
        return failed(kErrorWrite, L"Failed to write to result file '%S'");
    }
    // Closed before the sync, so that the sync covers everything written; the rename follows only
    // if both succeed.
    if (itsFeFile->close() != 0 || !syncToDisk(temporary)) {
        return failed(kErrorWrite, L"Failed to write to result file '%S'");
    }
    return nullptr;
}
