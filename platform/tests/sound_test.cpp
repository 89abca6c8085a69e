/*
 * Checks which sounds are refused and how a capture function takes the place of playback. Each
 * test gets its own empty directory, named by LUMENO_ROOT, and writes small files into it; wave
 * builds their bytes, intact or with one feature wrong. The root variable and the capture are
 * shared by the whole process, so TearDown resets both before the next test.
 */
#include "plat/env.h"
#include "plat/sound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. Leftovers of an
        // earlier process with the same id are removed first.
        root_ = fs::temp_directory_path() / ("lum_sound_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        plat::setEnv("LUMENO_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        // The capture may refer to local variables of the test that has just ended, so it must not
        // stay installed.
        plat::setSoundCapture({});
        plat::unsetEnv("LUMENO_ROOT");
        fs::remove_all(root_);
    }
    void write(const std::string& name, const std::string& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test tries to play the file.
        std::ofstream(root_ / name, std::ios::binary) << bytes;
    }
    fs::path root_;
};

// A RIFF header with a "fmt " chunk of the given format tag and bits.
std::string wave(uint16_t formatTag, uint16_t bits, bool withData) {
    // RIFF numbers are stored with the low byte first: 8000 is 0x1F40 and begins with the bytes 40
    // 1F.
    auto le16 = [](uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    auto le32 = [](uint32_t v) {
        return std::string{char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24)};
    };
    std::string fmt = "fmt " + le32(16) + le16(formatTag) + le16(1) + le32(8000) + le32(16000) + le16(2) +
                      le16(bits);
    std::string data = withData ? "data" + le32(4) + std::string(4, '\0') : "";
    // The size field counts what follows it: 4 for "WAVE", 24 for the format chunk and 12 for the
    // data chunk give 40, in a file of 48 bytes.
    return "RIFF" + le32(uint32_t(4 + fmt.size() + data.size())) + "WAVE" + fmt + data;
}

TEST_F(SoundTest, FilesThatAreNoPlayableWaveAreRefused) {
    write("text.wav", "not a sound at all");
    // Format tag 3 is floating point; tag 1 is plain PCM.
    write("float.wav", wave(3, 32, true));
    write("nodata.wav", wave(1, 16, false));
    // 30 bytes end inside the format chunk, whose 16-byte body starts at offset 20.
    write("cut.wav", wave(1, 16, true).substr(0, 30));
    for (const char* name : {"missing.wav", "text.wav", "float.wav", "nodata.wav", "cut.wav", "../outside.wav"}) {
        EXPECT_FALSE(plat::playSound(name)) << name;
    }
}

TEST_F(SoundTest, TheCaptureTakesEverySoundByItsName) {
    std::vector<std::string> played;
    // The capture's false becomes the result of playSound. It is asked even for a file that
    // doesn't exist, so the list of names is what proves the calls.
    plat::setSoundCapture([&](const std::string& name) {
        played.push_back(name);
        return false;
    });
    EXPECT_FALSE(plat::playSound("startup.wav"));
    EXPECT_FALSE(plat::playSound("missing.wav"));
    EXPECT_EQ(played, (std::vector<std::string>{"startup.wav", "missing.wav"}));
}

} // namespace
