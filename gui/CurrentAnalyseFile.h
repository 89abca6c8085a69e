#pragma once
// The run list kept for a restart: one record per row 0 to 29,
//
//   [<row>]
//   PatientId = "<text>"
//   StripId = "<text>"
//   TestName = "<text>"
//
// each value between double quotes and read back from the first to the last
// quote of its line, so blanks, quotes and "//" come back as they were; a
// backslash, LF and CR are written as \\, \n and \r. One byte a character
// (the low byte of each window character). The file is read by itself, not
// through the configuration handler, whose reader drops blanks and cuts at
// "//". GUI thread.
#include <string>
#include <vector>

struct CurrentAnalyseRow {
    std::wstring patientId;
    std::wstring stripId;
    std::wstring testName;
};

class CurrentAnalyseFile {
public:
    static constexpr int kRows = 30;

    // name: the device path (the settings record's CurrentAnalyseFileName).
    explicit CurrentAnalyseFile(std::string name) : m_name(std::move(name)) {}

    // Replaces the file with these rows (at most kRows). False on failure
    // (the old file left as it was).
    bool save(const std::vector<CurrentAnalyseRow>& rows) const;
    // The kRows rows of the file (rows without a record empty); empty when
    // the file cannot be read.
    std::vector<CurrentAnalyseRow> read() const;
    bool exists() const;
    void remove() const;

    const std::string& name() const { return m_name; }

private:
    std::string m_name;
};
