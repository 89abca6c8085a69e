/*
 * Runs the test logger against a temporary data root and reads back the files it wrote. The
 * fixture creates the root before each test body, so a logger built there opens its files below
 * it.
 */
#include "systime.h"
#include "temp_root.h"
#include "tsttestlogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

class TestLoggerTest : public ::testing::Test {
protected:
    TempRoot root;
};

TEST_F(TestLoggerTest, LogEmptiesTheOldProtocolAndWritesLines) {
    // Gives the constructor something to empty; the final comparison would show any rest of it.
    root.write("Test.log", "old content\n");
    SysTime time;
    TstTestLogger logger;
    EXPECT_EQ(TstTestLogger::instance(), &logger);
    logger.log("first");
    logger.logWithTime("second"); // the time text is empty
    // The second line starts with a comma because the separator is written even when the time text
    // is empty.
    EXPECT_EQ(root.read("Test.log"), "first\n, second\n");
}

TEST_F(TestLoggerTest, CommandRecordSinceTheLastReset) {
    TstTestLogger logger;
    logger.logCommand("A");
    logger.logCommand("B");
    EXPECT_TRUE(logger.checkCommands("A:B:"));
    // The comparison is exact, including the colon after the last command.
    EXPECT_FALSE(logger.checkCommands("A:B"));
    logger.resetCommands();
    EXPECT_TRUE(logger.checkCommands(""));
    logger.logCommand("C");
    EXPECT_TRUE(logger.checkCommands("C:"));
    // A reset empties the record in memory, while the file keeps the earlier lines.
    EXPECT_EQ(root.read("command.log"), "A\nB\n<RESET>\nC\n");
}

TEST_F(TestLoggerTest, UnwritableProtocolIsReportedAndLoggingGoesOn) {
    CollectedChecks checks;
    std::filesystem::create_directory(root.path() / "Test.log"); // a folder cannot be opened as a file
    std::filesystem::create_directory(root.path() / "command.log");
    {
        TstTestLogger logger;
        logger.log("lost");
        logger.logCommand("A"); // only the record grows
        EXPECT_TRUE(logger.checkCommands("A:"));
    }
    const auto failed = checks.take();
    ASSERT_GE(failed.size(), 2u);
    // The constructor reports the failed open first and checks its invariant afterwards.
    EXPECT_EQ(failed[0], "Couldn't open log file");
    EXPECT_EQ(failed[1], "m_pFile != 0");
    EXPECT_EQ(TstTestLogger::instance(), nullptr);
}

} // namespace
