#pragma once
// The optional external printer on "LPT1". It takes every byte and checks the
// job grammar: a job is ESC E, then records that each end with LF CR LF CR,
// then a form feed. Each job is kept with its records and what broke the
// grammar. "present 0" takes the printer away (its port cannot be opened, an
// open port fails its writes), "present 1" brings it back.
#include "device.h"

#include <mutex>

namespace periphsim {

struct PrintJob {
    std::vector<uint8_t> raw; // ESC E to the form feed
    std::vector<std::vector<uint8_t>> records;
    bool complete = false; // ended by its form feed
    std::vector<std::string> errors;
};

class ExternalPrinter : public PtyDevice {
public:
    ExternalPrinter() = default;
    ~ExternalPrinter() override;

    std::string name() const override { return "ext-printer"; }
    std::string portName() const override { return "LPT1"; }
    std::vector<Command> commands() override;

    void setPresent(bool present, std::string* error = nullptr);
    std::vector<PrintJob> jobs() const;
    // Bytes that came outside any job.
    std::vector<uint8_t> outside() const;

protected:
    void onBytes(const uint8_t* data, std::size_t size) override;
    void onClear() override;

private:
    void take(uint8_t b);
    void startJob();
    void endJob(bool byFormFeed);

    mutable std::mutex m_mutex;
    std::vector<PrintJob> m_jobs;
    bool m_inJob = false;
    bool m_escape = false; // an ESC waits for its second byte
    std::vector<uint8_t> m_record;
    std::vector<uint8_t> m_outside;
};

} // namespace periphsim
