#pragma once
// Base of the device fakes: the scripted reply of every call, holds that
// keep a call waiting until the test releases it, and the entry of every
// call in the shared call log.
//
//   motor.script("moveAbs", {LUM_OK, LUM_TIME_OUT}); // next two calls, then the default
//   motor.setDefault("moveAbs", {LUM_ERROR});
//   input.script("getActive", {{LUM_OK, 1.0}});      // a read with its value
//   pump.hold("run");                                 // the next runs wait...
//   pump.releaseOne("run");                           // ...one goes on
//   pump.unhold("run");                               // all go on, no more holding
#include "calllog.h"

#include "LumTypes.h"

#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sctest {

// One reply: the result code and, for a read, the value read (none: the
// fake's own state, e.g. the position its moves left).
struct Reply {
    LUM_RETVAL result = LUM_OK;
    std::optional<double> value;
};

class FakeDevice {
public:
    FakeDevice(CallLog& log, std::string name);
    virtual ~FakeDevice() = default;
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    const std::string& name() const { return m_name; }

    // The next calls of op get these replies in order, then the default.
    void script(const std::string& op, std::vector<Reply> replies);
    void script(const std::string& op, std::initializer_list<LUM_RETVAL> results);
    // The reply of op once its script is used up (at first: LUM_OK, own state).
    void setDefault(const std::string& op, Reply reply);

    // From now on every call of op waits, once it is in the log, for a
    // release. One that waits longer than a minute fails the test and goes on.
    void hold(const std::string& op);
    // Lets one waiting (or the next) call of op go on.
    void releaseOne(const std::string& op);
    // Ends the hold of op; the waiting calls go on.
    void unhold(const std::string& op);
    void unholdAll();

protected:
    // One call for its whole duration: logged and held on construction, its
    // end logged on destruction.
    class Scope {
    public:
        Scope(FakeDevice& device, const std::string& op, std::vector<double> args);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool ok() const { return m_reply.result == LUM_OK; }
        LUM_RETVAL result() const { return m_reply.result; }
        double value(double own) const { return m_reply.value.value_or(own); }

    private:
        FakeDevice& m_device;
        uint64_t m_serial;
        Reply m_reply;
    };

private:
    struct Hold {
        bool on = false;
        int permits = 0;
    };
    void waitWhileHeld(const std::string& op);
    Reply takeReply(const std::string& op);

    CallLog& m_log;
    const std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::map<std::string, std::deque<Reply>> m_scripts;
    std::map<std::string, Reply> m_defaults;
    std::map<std::string, Hold> m_holds;
};

} // namespace sctest
