// The session's link: none until the program's start-up hands one over; the
// session owns what it adopts.
#include "SessionImpl.h"

#include "session_fakes.h"

#include "calllog.h"
#include "logcapture.h"
#include "oxf/OMThread.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Tells of its own deletion through the caller's flag, which must outlive the link because the
// destructor writes to it.
class OwnedLink : public sessiontest::FakeServiceLink {
public:
    OwnedLink(sctest::CallLog& log, bool& deleted) : FakeServiceLink(log), m_deleted(deleted) {}
    ~OwnedLink() override { m_deleted = true; }

private:
    bool& m_deleted;
};

TEST(SessionLinkTest, HasNoLinkUntilOneIsHandedOverAndDeletesTheAdoptedOne) {
    sctest::LogCapture log;
    sctest::CallLog calls;
    OMThread thread;
    bool deleted = false;
    auto session = std::make_unique<SessionImpl>(&thread, std::make_unique<sessiontest::FakeArchive>(calls));
    EXPECT_EQ(session->getItsServiceLink(), nullptr);

    auto owned = std::make_unique<OwnedLink>(calls, deleted);
    // Taken before the move empties the unique_ptr, to compare identity afterwards.
    ServiceLink* adopted = owned.get();
    session->adoptServiceLink(std::move(owned));
    EXPECT_EQ(session->getItsServiceLink(), adopted);

    // Setting another link changes what the getter returns but does not delete the adopted one,
    // which goes with the session. The session is reset before this local link leaves scope.
    sessiontest::FakeServiceLink other(calls);
    session->setItsServiceLink(&other);
    EXPECT_EQ(session->getItsServiceLink(), &other);
    EXPECT_FALSE(deleted);
    session.reset();
    EXPECT_TRUE(deleted);
}

} // namespace
