/*
 * Takes the one shared log holder through its life: no instance, creation, channels, deletion.
 * Channels exist only after createLogs, and the static lookup gives the same objects as the
 * instance.
 */
#include "LumLogHolder.h"

#include "temp_root.h"

#include <gtest/gtest.h>

namespace {

TEST(LogHolder, ChannelsByNumber) {
    lumtest::TempRoot root;
    // The null checks below need a process without a holder, so one left behind earlier is deleted
    // first.
    if (LumLogHolder* old = LumLogHolder::instance()) {
        delete old;
    }
    EXPECT_EQ(LumLogHolder::instance(), nullptr);
    EXPECT_EQ(LumLogHolder::channelLog(0), nullptr);
    LUM_LOG_ERROR(0, L"no holder yet"); // dropped, no crash

    LumLogHolder::createInstance();
    LumLogHolder* holder = LumLogHolder::instance();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->getLog(0), nullptr);
    holder->createLogs(2);
    ASSERT_NE(holder->getLog(0), nullptr);
    ASSERT_NE(holder->getLog(1), nullptr);
    EXPECT_NE(holder->getLog(0), holder->getLog(1));
    // createLogs(2) makes channels 0 and 1, so 2 is the first number past the end.
    EXPECT_EQ(holder->getLog(2), nullptr);
    EXPECT_EQ(holder->getLog(-1), nullptr);
    EXPECT_EQ(LumLogHolder::channelLog(1), holder->getLog(1));

    LumLog* log = holder->getLog(0);
    log->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
    log->setLogLevel(LUM_LOG_DEVINFO);
    LUM_LOG_INFO(0, L"at line %d", __LINE__);
    std::string text = lumtest::readFile(root.path() / "NAND Store/MCU/Log/VevevariError.txt");
    EXPECT_NE(text.find("\tInfo\tlog_holder_test.cpp, "), std::string::npos) << text;

    delete holder;
    EXPECT_EQ(LumLogHolder::instance(), nullptr);
}

} // namespace
