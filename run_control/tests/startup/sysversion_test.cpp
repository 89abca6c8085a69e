// The system version text in buffers of every size that matters, with the
// device library brought up over the driver stand-in and without it.
#include "startup_fixture.h"

#include "SysVersion.h"

#include "LumAPI.h"

#include <cstring>

namespace {

using startuptest::Texts;

const auto* const g_framework = ::testing::AddGlobalTestEnvironment(new startuptest::Framework);

const std::string kApp = "Application version 1.5.0.0";

// What the device library itself writes into a buffer of size bytes.
std::string deviceText(int size) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '#');
    LumAPI::instance()->getVersion(buffer.data(), size);
    buffer[static_cast<size_t>(size)] = '\0';
    return buffer.data();
}

// Fills a buffer of size bytes plus a guard; the text and whether the guard
// and the bytes past the terminator stayed as they were.
std::string systemVersion(int size, bool* untouchedBeyond = nullptr) {
    std::vector<char> buffer(static_cast<size_t>(size) + 8, '#');
    SysVersion::getSystemVersion(SysVersion::getApplicationVersion(), buffer.data(), size);
    if (untouchedBeyond != nullptr) {
        *untouchedBeyond = std::string(buffer.begin() + size, buffer.end()) == std::string(8, '#');
    }
    const auto end = std::find(buffer.begin(), buffer.begin() + size, '\0');
    EXPECT_NE(end, buffer.begin() + size) << "not terminated in a buffer of " << size;
    return std::string(buffer.begin(), end);
}

class SysVersionTest : public startuptest::StartUpFixture {
protected:
    void SetUp() override { ASSERT_EQ(LumAPI::instance()->initialise(), LUM_OK); }
};

TEST_F(SysVersionTest, TheApplicationVersion) {
    EXPECT_STREQ(SysVersion::getApplicationVersion(), "Application version 1.5.0.0");
}

TEST_F(SysVersionTest, BufferSizes) {
    const int appLength = static_cast<int>(kApp.size()); // 27
    const std::string full = deviceText(400);
    ASSERT_EQ(full.rfind("Lumeno API Version: 1.5.1.0\r\n", 0), 0u) << full;
    ASSERT_NE(full.find(lumtest::FakeBoard::kVersion), std::string::npos) << full;
    const int fullLength = static_cast<int>(full.size());
    // Application text, its CR LF, the device text, the last CR LF.
    const int whole = appLength + 2 + fullLength + 2;

    struct Case {
        int size;
        std::string expected;
    } cases[] = {
        {300, kApp + "\r\n" + full + "\r\n"},
        {whole + 1, kApp + "\r\n" + full + "\r\n"},
        // The last CR LF needs room for itself and the terminator.
        {whole, kApp + "\r\n" + full},
        {whole - 1, kApp + "\r\n" + full},
        // The application text fills the buffer: its last character goes.
        {20, kApp.substr(0, 19)},
        {appLength, kApp.substr(0, appLength - 1)},
        {1, ""},
        // The application text fits, its CR LF with the terminator does not:
        // nothing follows it.
        {appLength + 1, kApp},
        {appLength + 2, kApp},
        // Room for the CR LF and the terminator only.
        {appLength + 3, kApp + "\r\n"},
        // The device library's text cut where it cuts it (the libraries
        // fill the rest): no room is left for the last CR LF.
        {appLength + 3 + 12, kApp + "\r\n" + deviceText(13)},
        {appLength + 3 + 40, kApp + "\r\n" + deviceText(41)},
    };
    ASSERT_EQ(deviceText(13), "Lumeno API V");
    ASSERT_EQ(deviceText(41), "Lumeno API Version: 1.5.1.0\r\nOstrand Ver");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        bool untouched = false;
        EXPECT_EQ(systemVersion(c.size, &untouched), c.expected);
        EXPECT_TRUE(untouched) << "written past the buffer";
    }
    EXPECT_EQ(failedChecks(), Texts{});
}

TEST_F(SysVersionTest, ABufferOfNoBytesIsRefused) {
    char byte = '#';
    SysVersion::getSystemVersion(kApp.c_str(), &byte, 0);
    EXPECT_EQ(byte, '#');
    SysVersion::getSystemVersion(kApp.c_str(), nullptr, 300);
    EXPECT_EQ(failedChecks(),
              (Texts{"buffer != NULL && bufferSize > 0", "buffer != NULL && bufferSize > 0"}));
}

class SysVersionBeforeTheDeviceLibrary : public startuptest::StartUpFixture {};

TEST_F(SysVersionBeforeTheDeviceLibrary, HoldsTheDeviceLibrarysOwnText) {
    // Before LumAPI::initialise the library knows no lower library.
    EXPECT_EQ(systemVersion(300), kApp + "\r\nLumeno API Version: 1.5.1.0\r\n\r\n");
}

} // namespace
