#pragma once
// Both printers as the dialogs use them, recording what they were given: the
// run list's entries, the results' rows and the paper feeds; one print can
// be made to fail. The built-in one keeps the receiver registered with it,
// the external one is connected or not.
#include "PriExternalPrinter.h"
#include "PriInternalPrinter.h"
#include "PriPrintData.h"
#include "erherror.h"

#include <string>
#include <vector>

namespace dialogtest {

// One printed run-list entry: "position|patient|strip|test".
inline std::string entryOf(const PriPrintData& data) {
    return std::string(data.getPosition().getBuffer()) + "|" + data.getPatientId().getBuffer() + "|" +
           data.getStripId().getBuffer() + "|" + data.getTestName().getBuffer();
}

// One printed result.
struct PrintedRow {
    std::string dateAndTime, op, testName, patientId, index, result;
};

inline PrintedRow printed(const PriPrintData& data) {
    return {data.getDateAndTime().getBuffer(), data.getOperator().getBuffer(), data.getTestName().getBuffer(),
            data.getPatientId().getBuffer(), data.getIndex().getBuffer(), data.getResult().getBuffer()};
}

struct PrintRecord {
    std::vector<std::string> entries;
    std::vector<PrintedRow> rows;
    int feeds = 0;
    // The print (0 on, of its kind) that fails with failCode; -1: none. A
    // failed entry is recorded as "failed <entry>", a failed row not at all.
    int failAt = -1;
    int failCode = 15002;

    ERHError* printEntry(PriPrintData* data) {
        if (static_cast<int>(entries.size()) == failAt) {
            entries.push_back("failed " + entryOf(*data));
            return new ERHError(failCode, 0, 0);
        }
        entries.push_back(entryOf(*data));
        return nullptr;
    }
    ERHError* printRow(PriPrintData* data) {
        if (static_cast<int>(rows.size()) == failAt) {
            return new ERHError(failCode, 1, 0);
        }
        rows.push_back(printed(*data));
        return nullptr;
    }
    ERHError* feed() {
        ++feeds;
        return nullptr;
    }
};

class FakeExternalPrinter : public PriExternalPrinter, public PrintRecord {
public:
    bool classInvariant() const override { return true; }
    ERHError* feedPaper() override { return feed(); }
    void inDeinitialise() override {}
    ERHError* inInitialise(AppSettings*) override { return nullptr; }
    int isPrinterConnected() override { return connected ? 1 : 0; }
    ERHError* printResult(PriPrintData* data) override { return printRow(data); }
    ERHError* printRunListEntry(PriPrintData* data) override { return printEntry(data); }

    bool connected = false;
};

class FakeInternalPrinter : public PriInternalPrinter, public PrintRecord {
public:
    bool classInvariant() const override { return true; }
    ERHError* feedPaper() override { return feed(); }
    void inDeinitialise() override {}
    ERHError* inInitialise(AppSettings*) override { return nullptr; }
    ERHError* printResult(PriPrintData* data) override { return printRow(data); }
    ERHError* printRunListEntry(PriPrintData* data) override { return printEntry(data); }
    void inRegisterCaller(PriInternalPrinterCbif* caller) override { receiver = caller; }
    void inSetIniFileName(OMString) override {}

    PriInternalPrinterCbif* receiver = nullptr;
};

} // namespace dialogtest
