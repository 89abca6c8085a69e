/*
 * Checks that an error record returns the code and the two qualifiers it was built with, starts
 * without an attachment, and owns what is attached to it later.
 */
#include "erherror.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ErrorRecord, KeepsCodeAndQualifiers) {
    ERHError error(8000, 1, 0);
    EXPECT_EQ(error.getErrorCode(), 8000);
    EXPECT_EQ(error.getParam2(), 0);
    EXPECT_EQ(error.getParam1(), 1);
    EXPECT_EQ(error.getAttachment(), nullptr);
    ERHError levels(18002, 1, 2);
    EXPECT_EQ(levels.getParam1(), 1);
    EXPECT_EQ(levels.getParam2(), 2);
}

// Counts destructions through a reference, so the counter must outlive the attachments; the test
// declares it outside the inner block.
struct Counted : ERHError::Attachment {
    explicit Counted(int& deleted) : deleted_(deleted) {}
    ~Counted() override { ++deleted_; }
    int& deleted_;
};

TEST(ErrorRecord, DeletesItsAttachmentOnce) {
    int deleted = 0;
    {
        auto error = std::make_unique<ERHError>(11004, 1, 1);
        error->attach(std::make_unique<Counted>(deleted));
        error->attach(std::make_unique<Counted>(deleted)); // the first one goes now
        EXPECT_EQ(deleted, 1);
        EXPECT_NE(error->getAttachment(), nullptr);
    }
    // Leaving the block destroyed the record and its second attachment: 1 + 1 = 2.
    EXPECT_EQ(deleted, 2);
}

} // namespace
