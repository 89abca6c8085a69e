#pragma once
// An internal barcode reader for plate tests: it registers itself as the
// reader singleton, answers inInitialise with a scripted result (0: success)
// and hands out scripted codes, one per read window. Create it before the
// plate is initialised.
//
//   reader.setCodes({"TST1912325400001", "", "unreadable"}); // readings 1, 2, 3
//   reader.logTo(dev.log()); // "Reader.inStartReading()" between the moves
#include "calllog.h"

#include "barbarcode16.h"
#include "barinternalbarcodereader.h"

#include "erherror.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sctest {

class FakeInternalReader : public BarInternalBarcodeReader {
public:
    bool classInvariant() const override { return true; }
    void inDeinitialise() override {}
    // The code of the window just closed: empty when its script entry is
    // empty or not a strip barcode, or when no window was opened since.
    BarBarcode16* inGetLastStripId() override {
        std::lock_guard lock(m_mutex);
        note("inGetLastStripId");
        auto* code = new BarBarcode16(OMString(m_inWindow.c_str()));
        m_inWindow.clear();
        return code;
    }
    int inGetReaderPosition() override { return position.load(); }
    ERHError* inInitialise(AppSettings* /*settings*/) override {
        initialised.fetch_add(1);
        const int code = failure.load();
        return code != 0 ? new ERHError(code, 1, 0) : nullptr;
    }
    void inSetIniFileName(OMString /*name*/) override {}
    void inStartReading() override {
        std::lock_guard lock(m_mutex);
        note("inStartReading");
        m_inWindow = m_next < m_codes.size() ? m_codes[m_next] : std::string();
        ++m_next;
    }

    // The codes of the next read windows in order; later windows read none.
    void setCodes(std::vector<std::string> codes) {
        std::lock_guard lock(m_mutex);
        m_codes = std::move(codes);
        m_next = 0;
    }
    // Read windows opened since the last setCodes.
    size_t readings() const {
        std::lock_guard lock(m_mutex);
        return m_next;
    }
    // Enters the two reading calls in a call log as device "Reader".
    void logTo(CallLog& log) {
        std::lock_guard lock(m_mutex);
        m_log = &log;
    }

    std::atomic<int> failure{0}; // the error code of the next initialisations
    std::atomic<int> initialised{0};
    std::atomic<int> position{12};

private:
    void note(const char* op) {
        if (m_log != nullptr) {
            m_log->end(m_log->begin("Reader", op, {}));
        }
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_codes;
    size_t m_next = 0;
    std::string m_inWindow;
    CallLog* m_log = nullptr;
};

} // namespace sctest
