/*
 * Splits the byte stream from the module into print jobs and records, one byte at a time, and
 * reports them through commands. onBytes() holds m_mutex for a whole chunk; take(), startJob() and
 * endJob() run under it and must not lock it again. While m_inJob is true, the last entry of
 * m_jobs is the open job. Callers get copies, so the commands format their text without holding
 * the lock.
 */
#include "external_printer.h"

#include "text_util.h"

namespace periphsim {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kFormFeed = 0x0C;

bool endsRecord(const std::vector<uint8_t>& r) {
    // The size test guards the indexing. "A" LF CR LF CR ends at its fifth byte.
    return r.size() >= 4 && r[r.size() - 4] == 0x0A && r[r.size() - 3] == 0x0D && r[r.size() - 2] == 0x0A &&
           r[r.size() - 1] == 0x0D;
}

} // namespace

ExternalPrinter::~ExternalPrinter() {
    // The base destructor would be too late for this: the members onBytes() uses are gone by then.
    stop();
}

void ExternalPrinter::setPresent(bool present, std::string* error) {
    if (present) {
        port().replug(error);
    } else {
        port().unplug();
    }
}

std::vector<PrintJob> ExternalPrinter::jobs() const {
    std::lock_guard lock(m_mutex);
    std::vector<PrintJob> out = m_jobs;
    if (m_inJob && !out.empty() && !m_record.empty()) {
        // Added to the copy alone, so the note is gone once the record ends.
        out.back().errors.push_back("record not ended yet: " + quoted(m_record));
    }
    return out;
}

std::vector<uint8_t> ExternalPrinter::outside() const {
    std::lock_guard lock(m_mutex);
    return m_outside;
}

void ExternalPrinter::onClear() {
    std::lock_guard lock(m_mutex);
    m_jobs.clear();
    // Must go with the cleared list, as take() uses m_jobs.back() while this is true. The rest of
    // a job cut off here counts as outside bytes.
    m_inJob = false;
    m_escape = false;
    m_record.clear();
    m_outside.clear();
}

void ExternalPrinter::onBytes(const uint8_t* data, std::size_t size) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < size; ++i) {
        take(data[i]);
    }
}

void ExternalPrinter::startJob() {
    // take() has already consumed ESC E, so raw gets both bytes here; they belong to no record.
    m_jobs.push_back({{kEsc, 'E'}, {}, false, {}});
    m_inJob = true;
    m_record.clear();
}

void ExternalPrinter::endJob(bool byFormFeed) {
    PrintJob& job = m_jobs.back();
    if (!m_record.empty()) {
        job.errors.push_back("bytes after the last record: " + quoted(m_record));
        m_record.clear();
    }
    if (byFormFeed) {
        // Complete means that a form feed came, not that the grammar held: ESC E, "A", form feed
        // is complete with two errors, one for the leftover byte and one for the missing record.
        job.complete = true;
        if (job.records.empty()) {
            job.errors.push_back("job without a record");
        }
    } else {
        job.errors.push_back("job not ended by a form feed");
    }
    m_inJob = false;
}

void ExternalPrinter::take(uint8_t b) {
    // m_escape outlives the chunk, so an ESC that ends one chunk still pairs with the first byte
    // of the next.
    if (m_escape) {
        m_escape = false;
        if (b == 'E') {
            if (m_inJob) {
                endJob(false);
            }
            startJob();
            return;
        }
        // Any other escape sequence is data of the record.
        if (m_inJob) {
            // No end-of-record test is needed here: with ESC among the last two bytes, the
            // four-byte end cannot match. A form feed right after ESC is data as well.
            m_jobs.back().raw.insert(m_jobs.back().raw.end(), {kEsc, b});
            m_record.insert(m_record.end(), {kEsc, b});
        } else {
            m_outside.insert(m_outside.end(), {kEsc, b});
        }
        return;
    }
    if (b == kEsc) {
        m_escape = true;
        return;
    }
    if (!m_inJob) {
        m_outside.push_back(b);
        return;
    }
    PrintJob& job = m_jobs.back();
    job.raw.push_back(b);
    if (b == kFormFeed) {
        endJob(true);
        return;
    }
    m_record.push_back(b);
    if (endsRecord(m_record)) {
        job.records.push_back(m_record);
        m_record.clear();
    }
}

std::vector<Command> ExternalPrinter::commands() {
    std::vector<Command> list = {
        {"present", "present 0|1: take the printer away or bring it back", false,
         [this](const Args& args) {
             if (args.size() != 1 || (args[0] != "0" && args[0] != "1")) {
                 return std::string("ERR usage: present 0|1");
             }
             std::string why;
             setPresent(args[0] == "1", &why);
             return why.empty() ? std::string("OK") : "ERR " + why;
         }},
        {"jobs", "jobs: every job (ESC E to form feed) with its bytes, records and grammar errors", true,
         [this](const Args&) {
             std::string out;
             const std::vector<PrintJob> all = jobs();
             for (std::size_t i = 0; i < all.size(); ++i) {
                 const PrintJob& j = all[i];
                 out += "job " + std::to_string(i + 1) + (j.complete ? " complete" : " open") + " records=" +
                        std::to_string(j.records.size()) + "\n";
                 out += "raw " + hexText(j.raw) + "\n";
                 for (std::size_t r = 0; r < j.records.size(); ++r) {
                     out += "record " + std::to_string(r + 1) + " " + quoted(j.records[r]) + "\n";
                 }
                 for (const std::string& e : j.errors) {
                     out += "error " + e + "\n";
                 }
             }
             const std::vector<uint8_t> stray = outside();
             if (!stray.empty()) {
                 out += "outside " + hexText(stray) + "\n";
             }
             return out;
         }},
    };
    for (Command& c : PtyDevice::commands()) {
        list.push_back(std::move(c));
    }
    return list;
}

} // namespace periphsim
