#pragma once
// The result archive: the result file "<ResultPath>/<ResultFileName>", a
// header line and one tab-separated line per finished strip, newest first,
// at most m_maxResults lines.
//
// A save copies the result file to "BACKUP_<name>" beside it, writes the new
// content (header, the finished strips of the plate, the older lines) to a
// temporary file and renames that over the result file, then deletes the
// backup. Whatever fails on the way leaves the result file as it was.
//
// The archive has no states and takes no events; its operations run on the
// callers' threads (the GUI's archive dialog, the session's save at a run
// end), one at a time under the archive's lock.
#include "Archive.h"

#include "oxf/OMArray.h"
#include "oxf/OMString.h"
#include "plareactive.h"

#include <memory>
#include <mutex>
#include <vector>

class FeFile;
class OMThread;

class ArchiveImpl : public PLAReactive, public Archive {
public:
    static constexpr int kDefaultMaxResults = 2000;
    static constexpr const char* kHeader =
        "PatientId\tBarcode\tRunNr\ttestname\tresult\tresultInterpre\tDate\tOperator\r\n";
    static constexpr const char* kBackupPrefix = "BACKUP_";
    // An empty patient identity is stored as this.
    static constexpr const char* kNoPatientId = "XXX";

    // Bound to thread; null binds it to the framework's main thread.
    explicit ArchiveImpl(OMThread* thread = nullptr);
    ~ArchiveImpl() override;
    ArchiveImpl(const ArchiveImpl&) = delete;
    ArchiveImpl& operator=(const ArchiveImpl&) = delete;

    // Archive
    bool classInvariant() const override;
    bool copyResultFile(OMString destination) override;
    Strip* getRun(int index) override;
    Strip* getFoundRun(int index) override;
    void init(AppSettings* settings) override;
    ERHError* saveResults() override;
    void searchByBarcode(OMString pattern) override;
    void searchByDate(OMString pattern) override;
    void searchByPatientId(OMString pattern) override;
    void searchByRunNr(OMString runNr) override;

    // Same length; "*" matches any one character, letters match in either
    // case, everything else only itself.
    static bool prMatches(const char* pattern, const char* field);

    int getMaxResults() const { return m_maxResults; }
    void setMaxResults(int value) { m_maxResults = value; }
    OMString getResultFileName() const { return m_resultFileName; }
    void setResultFileName(OMString value) { m_resultFileName = value; }
    OMString getResultPath() const { return m_resultPath; }
    void setResultPath(OMString value) { m_resultPath = value; }
    FeFile* getItsFeFile() const { return itsFeFile.get(); }

    // "<path>/<name>" and "<path>/BACKUP_<name>".
    OMString resultFile() const;
    OMString backupFile() const;

private:
    enum class Field { Barcode, PatientId };

    // Reads the result file into m_allRuns (under the lock).
    void prLoadResultFile();
    static bool prReadResultLine(FeFile& file, OMString& line);
    // Tabs and line breaks in the eight stored fields become blanks.
    static void prCleanFields(Strip& strip);
    static OMString prFormatLine(const Strip& strip);

    // Empties both lists; their strips stay alive until the next read.
    void clearRuns();
    void loadIfEmpty();
    void searchByPattern(Field field, const OMString& pattern);
    // Writes the new result file to the temporary file; null or the error.
    ERHError* writeNewContent(const OMString& temporary, const OMString& oldLines, bool haveOldLines);
    ERHError* failed(int code, const wchar_t* format);

    int m_maxResults = kDefaultMaxResults;
    OMString m_resultFileName;
    OMString m_resultPath;
    std::unique_ptr<FeFile> itsFeFile;
    OMArray<Strip*> m_allRuns;
    OMArray<Strip*> m_foundRuns;

    // The strips of m_allRuns, and those of earlier reads that callers may
    // still hold (freed at the next read).
    std::vector<std::unique_ptr<Strip>> m_ownedRuns;
    std::vector<std::unique_ptr<Strip>> m_retiredRuns;

    mutable std::recursive_mutex m_mutex;
};
