#pragma once
// Stand-ins behind the main view: a journal of requests, a session that
// journals what the view asks of it and keeps its receiver, and a system
// start-up that creates that session (or none, as when the device library
// does not come up).
#include "Session.h"
#include "SessionCbif.h"
#include "SysStartup.h"
#include "recordingsession.h"

#include "appsettings.h"
#include "oxf/OXF.h"

#include "LumLogHolder.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace viewtest {

using Texts = std::vector<std::string>;

class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_entries.push_back(entry);
    }
    Texts entries() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_entries;
    }

private:
    mutable std::mutex m_lock;
    Texts m_entries;
};

// The session as the view uses it: its requests journalled, its receiver
// kept.
class FakeSession : public sessiontest::RecordingSession {
public:
    explicit FakeSession(Journal& journal)
        : RecordingSession([&journal](const std::string& request) { journal.add(request); }) {}
};

// What the view hands the start-up, seen when it is called.
struct StartUpSight {
    AppSettings* settings = nullptr;
    bool frameworkInitialised = false;
    std::string startUpIniFile;
    bool channelsExist = false;
};

// The system start-up: creates the session (a FakeSession or one derived
// from it, made from the journal), or none (as when the device library does
// not come up).
template <class SessionType = FakeSession>
class FakeStartUp : public SysStartup {
public:
    FakeStartUp(Journal& journal, StartUpSight& sight, std::unique_ptr<SessionType>& session,
                bool createSession)
        : m_journal(journal), m_sight(sight), m_session(session), m_createSession(createSession) {}
    bool classInvariant() const override { return true; }
    void startUp(AppSettings* settings) override {
        m_journal.add("startUp");
        m_sight.settings = settings;
        m_sight.frameworkInitialised = NTHandleCloser::instance() != nullptr;
        m_sight.startUpIniFile = settings != nullptr ? settings->getSysStartUpIniFileName() : "";
        m_sight.channelsExist =
            LumLogHolder::channelLog(0) != nullptr && LumLogHolder::channelLog(1) != nullptr;
        if (m_createSession) {
            m_session = std::make_unique<SessionType>(m_journal);
        }
    }

private:
    Journal& m_journal;
    StartUpSight& m_sight;
    std::unique_ptr<SessionType>& m_session;
    bool m_createSession;
};

} // namespace viewtest
