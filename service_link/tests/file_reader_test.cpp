// The service file reader on its own thread against a temporary data root,
// the device fakes and a recording reply channel.
#include "CmdData.h"
#include "SerCmdFileRead.h"
#include "SerCmdRecords.h"
#include "link_bytes.h"
#include "reply_channel.h"

#include "session_fakes.h"

#include "contractrecorder.h"
#include "fakedevices.h"
#include "logcapture.h"
#include "queueidle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using cmdtest::describe;
using cmdtest::ReplyChannel;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Without a leading slash, because root() / kFolder would drop the root if the right side were
// absolute.
constexpr const char* kFolder = "NAND Store/MCU/Process Files";

// Gives each test a running reader with its channel set and an empty process file folder under the
// temporary root. Requests are queued to the reader, so a test first waits through served() or
// settle() and then looks at replies, files or failed checks.
class FileReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / kFolder);
        reader.setProcfilePath("/NAND Store/MCU/Process Files");
        reader.startBehavior();
        reader.setItsSerCmdHandlerCbIf(&channel);
    }

    const fs::path& root() const { return log.root().path(); }
    fs::path folder() const { return root() / kFolder; }
    void write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before a request can open the file.
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Every request so far served.
    void settle() { ASSERT_TRUE(sctest::drainQueue(reader)); }

    // Command 4 with a name field and content.
    static CmdData writeCommand(const std::string& name, const std::string& content) {
        // The zeros fill the name field and terminate any name below 300 characters: "new.ini"
        // leaves 293 of them. Empty content gives a command of exactly 300 bytes.
        std::vector<uint8_t> data(300 + content.size(), 0);
        std::copy(name.begin(), name.end(), data.begin());
        std::copy(content.begin(), content.end(), data.begin() + 300);
        return CmdData(4, static_cast<int32_t>(data.size()), data.data());
    }

    std::vector<cmdtest::Reply> served(size_t n) {
        EXPECT_TRUE(channel.waitFor(n));
        // Waiting for n replies alone would miss a surplus one; after draining the queue, it shows
        // up in the list too.
        settle();
        return channel.replies();
    }

    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::FakeDevices dev;
    sessiontest::FakeCleanSystem clean{dev.log()};
    ReplyChannel channel;
    // Declared last and so destroyed first, while the channel and the fakes it uses still exist.
    SerCmdFileRead reader;
};

} // namespace

TEST_F(FileReaderTest, ReadsAWholeFileIntoTheNameFieldAndContent) {
    write(root() / "NAND Store/MCU/IniFiles/ten.ini", "0123456789");
    reader.setFileName("/NAND Store/MCU/IniFiles/ten.ini");
    ASSERT_TRUE(reader.openFile(1));
    // Opening gives its result at once, but the content is sent only on this queued request.
    reader.inReadFile();
    const auto replies = served(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, 1);
    // 300 bytes of name field and 10 of content.
    ASSERT_EQ(replies[0].data.size(), 310u);
    const std::string name(reinterpret_cast<const char*>(replies[0].data.data()));
    EXPECT_EQ(name, "/NAND Store/MCU/IniFiles/ten.ini");
    // From the end of the name to byte 300 only zeros may follow, so no stale bytes reach the PC.
    EXPECT_TRUE(std::all_of(replies[0].data.begin() + static_cast<long>(name.size()),
                            replies[0].data.begin() + 300, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(replies[0].data.begin() + 300, replies[0].data.end()), "0123456789");
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(FileReaderTest, EmptyMissingAndOutsideFilesAnswerWithTheirStatus) {
    write(root() / "NAND Store/MCU/empty.txt", "");
    // This file really exists beside the root, so its case shows a refusal of the path and not
    // just a missing file.
    write(root().parent_path() / (root().filename().string() + "-outside.txt"), "secret");
    const struct {
        std::string name;
        bool opens;
        std::string answer;
    } cases[] = {
        {"/NAND Store/MCU/empty.txt", true,
         "status 2001 1 File Empty no bytes read. File = /NAND Store/MCU/empty.txt"},
        {"/NAND Store/MCU/none.txt", false, "status 2005 1 Falied to open file"},
        // Outside the data root: refused by the resolver, as a missing file.
        {"../" + root().filename().string() + "-outside.txt", false, "status 2005 1 Falied to open file"},
        {"\\..\\..\\etc\\passwd", false, "status 2005 1 Falied to open file"},
    };
    for (const auto& c : cases) {
        channel.clear();
        reader.setFileName(c.name.c_str());
        ASSERT_EQ(reader.openFile(1), c.opens) << c.name;
        // An empty file opens and is reported by the read. The others are answered by openFile
        // itself, so a read request is not needed to get their status.
        if (c.opens) {
            reader.inReadFile();
        }
        EXPECT_EQ(describe(served(1)), Strings{c.answer}) << c.name;
    }
    EXPECT_EQ(checks.texts(), Strings{"Assert: false"}); // the empty file
    const auto errors = log.errors();
    // One entry for each of the three names that do not open; the empty file logs none.
    EXPECT_EQ(errors, Strings(3, "FileNotFound|")); // the log shows the line end as |
    // It lies beside the temporary root, not in it, so the test removes it itself.
    fs::remove(root().parent_path() / (root().filename().string() + "-outside.txt"));
}

TEST_F(FileReaderTest, DotNamesAreNotAnswered) {
    for (const char* name : {".", ".."}) {
        reader.setFileName(name);
        EXPECT_FALSE(reader.openFile(1)) << name;
    }
    // Without this an empty list could just mean that a reply is still on its way.
    settle();
    EXPECT_TRUE(channel.replies().empty());
}

TEST_F(FileReaderTest, EachReadSendsTheFileItsRequestOpened) {
    write(root() / "a.txt", "first");
    write(root() / "b.txt", "second");
    reader.setFileName("a.txt");
    ASSERT_TRUE(reader.openFile(1));
    reader.inReadFile();
    // The second file is named and opened while the first read may still be queued. Each read must
    // therefore keep its own file and name, not use the latest ones.
    reader.setFileName("b.txt");
    ASSERT_TRUE(reader.openFile(1));
    reader.inReadFile();
    const auto replies = served(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(std::string(replies[0].data.begin() + 300, replies[0].data.end()), "first");
    EXPECT_STREQ(reinterpret_cast<const char*>(replies[0].data.data()), "a.txt");
    EXPECT_EQ(std::string(replies[1].data.begin() + 300, replies[1].data.end()), "second");
    EXPECT_STREQ(reinterpret_cast<const char*>(replies[1].data.data()), "b.txt");
}

TEST_F(FileReaderTest, WritesAProcessFileByItsPlainName) {
    write(folder() / "old.ini", "old content that is longer");
    const struct {
        // A new file, an old one of 26 characters replaced by 3, which shows that the rest is cut
        // off, and a file without content, which must still be created.
        std::string name, content;
    } cases[] = {{"new.ini", "[Parameters]\nShake=1\n"}, {"old.ini", "new"}, {"empty.ini", ""}};
    for (const auto& c : cases) {
        channel.clear();
        const CmdData cmd = writeCommand(c.name, c.content);
        reader.inWriteProcessFile(&cmd);
        // Success is reply 4 with no data.
        EXPECT_EQ(describe(served(1)), Strings{"reply 4 0"}) << c.name;
        EXPECT_TRUE(fs::exists(folder() / c.name));
        EXPECT_EQ(read(folder() / c.name), c.content);
    }
    EXPECT_TRUE(checks.texts().empty());
}

TEST_F(FileReaderTest, HostileProcessFileNamesWriteNothing) {
    write(root() / "NAND Store/MCU/IniFiles/FileNames.ini", "keep");
    const fs::path outside = root().parent_path() / (root().filename().string() + "-x.ini");
    // The link points to a file that does not exist, so any write through it would create that
    // file and be noticed below.
    fs::create_symlink(outside, folder() / "link.ini");
    // Parent steps with both kinds of slash, dot names, an empty name, a subfolder, absolute paths
    // and a drive prefix: only a plain name in the process file folder may be written.
    const std::string names[] = {"../escape.ini",
                                 "..\\escape.ini",
                                 "..",
                                 ".",
                                 "",
                                 "sub/x.ini",
                                 "/NAND Store/MCU/IniFiles/FileNames.ini",
                                 "\\NAND Store\\MCU\\IniFiles\\FileNames.ini",
                                 "C:x.ini"};
    for (const auto& name : names) {
        channel.clear();
        const CmdData cmd = writeCommand(name, "evil");
        reader.inWriteProcessFile(&cmd);
        EXPECT_EQ(describe(served(1)), Strings{"status 2002 4 Failed open new procfile for writing."})
            << name;
    }
    // A name field without terminator, and one cut short.
    std::vector<uint8_t> unterminated(300, 'a');
    const CmdData noTerminator(4, 300, unterminated.data());
    // Ten bytes do not complete the name field, so FileCmd::parse gives null, as it does for the
    // 300 bytes without a zero.
    const CmdData cut(4, 10, unterminated.data());
    for (const CmdData* cmd : {&noTerminator, &cut}) {
        channel.clear();
        reader.inWriteProcessFile(cmd);
        EXPECT_EQ(describe(served(1)), Strings{"status 2002 4 Failed open new procfile for writing."});
    }
    EXPECT_EQ(read(root() / "NAND Store/MCU/IniFiles/FileNames.ini"), "keep");
    EXPECT_FALSE(fs::exists(root() / "NAND Store/MCU/escape.ini"));
    EXPECT_FALSE(fs::exists(root().parent_path() / "escape.ini"));

    // A link in the folder is replaced, never written through.
    channel.clear();
    const CmdData viaLink = writeCommand("link.ini", "through");
    reader.inWriteProcessFile(&viaLink);
    EXPECT_EQ(describe(served(1)), Strings{"reply 4 0"});
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(read(folder() / "link.ini"), "through");
    // Nine refused names and two malformed commands; the write over the link adds no failed check.
    EXPECT_EQ(checks.texts(), Strings(11, "Assert: false"));
}

TEST_F(FileReaderTest, DeletesEveryProcessFile) {
    // An empty folder counts as success, so the PC need not know whether files exist.
    reader.inDeleteProcessFiles();
    EXPECT_EQ(describe(served(1)), Strings{"reply 3 0"}); // nothing to delete

    write(folder() / "a.ini", "a");
    write(folder() / "b.ini", "b");
    write(root() / "NAND Store/MCU/IniFiles/keep.ini", "k");
    channel.clear();
    reader.inDeleteProcessFiles();
    EXPECT_EQ(describe(served(1)), Strings{"reply 3 0"});
    // The folder itself must remain: is_empty throws if the path is gone.
    EXPECT_TRUE(fs::is_empty(folder()));
    EXPECT_TRUE(fs::exists(root() / "NAND Store/MCU/IniFiles/keep.ini"));
}

TEST_F(FileReaderTest, AnEntryThatCannotBeDeletedIsReportedAndTheRestGoes) {
    write(folder() / "a.ini", "a");
    // A folder with a file in it serves as the entry that cannot be deleted, as the reader does
    // not go down into it.
    write(folder() / "sub/inner.ini", "i");
    reader.inDeleteProcessFiles();
    // The failure gives a single status in place of reply 3, yet a.ini is still removed.
    EXPECT_EQ(describe(served(1)), Strings{"status 2012 3 Failed to delete file. It may be in use"});
    EXPECT_FALSE(fs::exists(folder() / "a.ini"));
    EXPECT_TRUE(fs::exists(folder() / "sub/inner.ini"));
    EXPECT_EQ(checks.texts(), Strings{"Assert: false"});
    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    // Searching from position 0 tests for a prefix; the error number behind it is left open.
    EXPECT_EQ(errors[0].rfind("Failed to delete file in procfilePath. GetLastError=", 0), 0u);
}

TEST_F(FileReaderTest, ReadsTheFourteenDigitalInputs) {
    // Inputs at both ends and in between, so a shifted or reversed order would show.
    for (int i : {0, 3, 11, 13}) {
        dev.digitalInput(static_cast<DIGITAL_INPUT>(i)).setActive(true);
    }
    reader.inReadDigitalInputs();
    auto replies = served(1);
    ASSERT_EQ(describe(replies), Strings{"reply 12 14"});
    // One byte per input, at the input's own index: 0, 3, 11 and 13 are 1.
    EXPECT_EQ(replies[0].data, (std::vector<uint8_t>{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}));

    channel.clear();
    // One failing input spoils the whole answer: a status is sent and no partial table.
    dev.digitalInput(static_cast<DIGITAL_INPUT>(5)).script("getActive", {LUM_ERROR});
    reader.inReadDigitalInputs();
    EXPECT_EQ(describe(served(1)), Strings{"status 23001 12 Falied to read DigitalInput"});
}

TEST_F(FileReaderTest, ReadsTheDoorAndTheWashBufferInUse) {
    // Two little-endian integers: door closed with buffer 2 gives 01 00 00 00, then 02 00 00 00.
    // The cases change one value at a time, so a mix-up of the fields would show.
    const struct {
        bool closed;
        int washBuffer;
        std::string data;
    } cases[] = {{true, 1, "01 00 00 00 01 00 00 00"},
                 {false, 1, "00 00 00 00 01 00 00 00"},
                 {true, 2, "01 00 00 00 02 00 00 00"}};
    for (const auto& c : cases) {
        channel.clear();
        dev.digitalInput(DI_SENSOR_DOOR_CLOSED).setActive(c.closed);
        clean.script("readWashBufferFile", {{LUM_OK, double(c.washBuffer)}});
        reader.inReadDoorStatus();
        const auto replies = served(1);
        ASSERT_EQ(describe(replies), Strings{"reply 27 8"});
        EXPECT_EQ(linktest::hexText(replies[0].data.data(), 8), c.data);
    }
    // Without a door reading no record is sent, only the status.
    channel.clear();
    dev.digitalInput(DI_SENSOR_DOOR_CLOSED).script("getActive", {LUM_ERROR});
    reader.inReadDoorStatus();
    EXPECT_EQ(describe(served(1)), Strings{"status 17005 27 Falied to read DigitalInput "
                                           "(DI_SENSOR_DOOR_CLOSED) on request from service PC"});
}

TEST_F(FileReaderTest, WithoutAChannelNothingIsSent) {
    // Closed on purpose (the link goes): dropped quietly.
    reader.setItsSerCmdHandlerCbIf(nullptr);
    reader.inReadDigitalInputs();
    settle();
    EXPECT_TRUE(channel.replies().empty());
    EXPECT_TRUE(checks.texts().empty());
    // Never given one: a failed check.
    SerCmdFileRead fresh;
    fresh.startBehavior();
    fresh.inReadDigitalInputs();
    ASSERT_TRUE(sctest::drainQueue(fresh));
    // The only entry comes from the fresh reader, since the list was still empty just before.
    EXPECT_EQ(checks.texts(), Strings{"Require: itsSerCmdHandlerCbIf!=NULL"});
}

// Requests from the handler's thread while the reader answers on its own
// (run under ThreadSanitizer).
TEST_F(FileReaderTest, RequestsAndChannelChangesRaceWithTheAnswers) {
    write(root() / "r.txt", "abc");
    ReplyChannel second;
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i) {
        // The channel changes while earlier answers may be pending, so an answer can go to either
        // one. Only the sum over both is certain.
        reader.setItsSerCmdHandlerCbIf(i % 2 == 0 ? &channel : &second);
        reader.setFileName("r.txt");
        ASSERT_TRUE(reader.openFile(1));
        reader.inReadFile();
        reader.inReadDigitalInputs();
        // The command goes out of scope at the end of the round, perhaps before the reader gets to
        // it, so the queued request must not depend on it.
        const CmdData cmd = writeCommand("p" + std::to_string(i) + ".ini", "x");
        reader.inWriteProcessFile(&cmd);
    }
    settle();
    const size_t total = channel.replies().size() + second.replies().size();
    // Three requests in each of 20 rounds make 60 answers, none lost or sent twice when the
    // channel changes.
    EXPECT_EQ(total, static_cast<size_t>(3 * kRounds));
    for (const auto* ch : {&channel, &second}) {
        for (const auto& r : ch->replies()) {
            // Only the ids of the three requests may occur; a status reply, id 21, would mean that
            // one of them failed.
            EXPECT_TRUE(r.id == 1 || r.id == 4 || r.id == 12) << describe(r);
        }
    }
}
