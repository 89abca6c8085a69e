/*
 * Plays a WAVE file on the default ALSA device, or passes its name to a capture handler when one
 * is set. playSound reads the whole file, parseWave checks it and extracts the samples, and
 * playWave writes them out and waits until they have sounded. The handler is shared between
 * threads under a mutex. Failures come back as false, and the debug text for a file or device
 * problem is printed once per kind.
 */
#include "plat/sound.h"

#include "plat/debug.h"
#include "plat/paths.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace plat {

namespace {

struct SoundState {
    std::mutex mutex;
    SoundHandler capture;
};

// Never destroyed: a box may sound while statics go.
SoundState& state() {
    static SoundState* s = new SoundState;
    return *s;
}

struct Wave {
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned bits = 0;
    std::vector<char> samples;
};

// Goes through unsigned char so that bytes from 0x80 up are not sign-extended. The lowest byte
// comes first: 01 02 00 00 gives 513.
uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(u[0] | u[1] << 8);
}

// RIFF/WAVE with a PCM "fmt " chunk and a "data" chunk; false otherwise.
bool parseWave(const std::vector<char>& file, Wave& wave) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        return false;
    }
    size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= file.size()) {
        const char* chunk = file.data() + at;
        const size_t size = le32(chunk + 4);
        const size_t body = at + 8;
        // Cannot wrap: the loop condition guarantees that body is at most the file size. It keeps
        // the sample copy below inside the file.
        if (size > file.size() - body) {
            return false;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            if (le16(chunk + 8) != 1) {
                return false; // not PCM
            }
            wave.channels = le16(chunk + 10);
            wave.rate = le32(chunk + 12);
            wave.bits = le16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && haveFormat) {
            wave.samples.assign(file.begin() + long(body), file.begin() + long(body + size));
            // The first data chunk after the format ends the search. The non-zero channels and
            // bits checked here also keep the frame size in playWave from being 0.
            return (wave.bits == 8 || wave.bits == 16) && (wave.channels == 1 || wave.channels == 2) &&
                   wave.rate > 0;
        }
        // Chunks are padded to an even length: a body at 20 with size 5 is followed by the next
        // chunk at 26.
        at = body + size + (size & 1);
    }
    return false;
}

void tellOnce(std::atomic<bool>& told, const char* what, const std::string& detail) {
    // exchange lets exactly one thread see false, even when several fail at once.
    if (!told.exchange(true)) {
        debugPrint("Sound: %s %s\n", what, detail.c_str());
    }
}

std::atomic<bool> g_toldFile{false};
std::atomic<bool> g_toldDevice{false};

// ALSA's own complaints (no card, no configuration) would go to stderr on
// every attempt; the caller is told through the result instead.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

bool playWave(const Wave& wave) {
    // A static's initializer runs once, also with several threads, so the handler is installed a
    // single time.
    static const bool quiet = [] {
        snd_lib_error_set_handler(quietAlsa);
        return true;
    }();
    (void)quiet;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        tellOnce(g_toldDevice, "no sound device", "");
        snd_config_update_free_global();
        return false;
    }
    const snd_pcm_format_t format = wave.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    bool played = snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, wave.channels, wave.rate, 1,
                                     500000) >= 0;
    // Two channels of 16 bits make 4 bytes per frame. The division below drops an incomplete frame
    // at the end.
    const size_t frameBytes = wave.channels * wave.bits / 8;
    snd_pcm_uframes_t left = wave.samples.size() / frameBytes;
    const char* at = wave.samples.data();
    while (played && left > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, at, left);
        if (n < 0) {
            // Recovers from an underrun or a suspended device. If that works, the same samples are
            // tried again, since at and left have not moved.
            n = snd_pcm_recover(pcm, int(n), 1);
            if (n < 0) {
                played = false;
            }
            continue;
        }
        // snd_pcm_writei may take fewer frames than offered; the loop sends the rest.
        left -= snd_pcm_uframes_t(n);
        at += size_t(n) * frameBytes;
    }
    if (played) {
        // Waits until the queued frames have been played; closing at once would cut off the end.
        snd_pcm_drain(pcm);
    } else {
        tellOnce(g_toldDevice, "the sound device refused the sound", "");
    }
    snd_pcm_close(pcm);
    // The configuration ALSA cached for the open.
    snd_config_update_free_global();
    return played;
}

} // namespace

bool playSound(std::string_view devicePath) {
    SoundHandler capture;
    {
        // The handler is copied under the lock and called after its release, so it may itself call
        // setSoundCapture without a deadlock.
        std::lock_guard lock(state().mutex);
        capture = state().capture;
    }
    const std::string name(devicePath);
    if (capture) {
        return capture(name);
    }
    const std::optional<std::filesystem::path> path = resolvePath(devicePath);
    std::vector<char> file;
    // An unresolved path or unreadable file leaves the vector empty, which parseWave refuses.
    if (path) {
        std::ifstream in(*path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Wave wave;
    if (!parseWave(file, wave)) {
        tellOnce(g_toldFile, "cannot play", name);
        return false;
    }
    return playWave(wave);
}

void setSoundCapture(SoundHandler capture) {
    std::lock_guard lock(state().mutex);
    state().capture = std::move(capture);
}

} // namespace plat
