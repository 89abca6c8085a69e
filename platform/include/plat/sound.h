#pragma once
// Sounds in place of the device's PlaySound: a WAV file (PCM, 8 or 16 bit,
// mono or stereo) named by a device path, played to the end on the calling
// thread through the host's default sound device. A missing device is no
// error the caller has to handle: nothing is heard and false is returned.
#include <functional>
#include <string>
#include <string_view>

namespace plat {

// Plays the file synchronously; false when it cannot be read or no sound
// device takes it (told once on the debug sink).
bool playSound(std::string_view devicePath);

// Test hook: while set, every playSound call goes to it instead (the file
// name as given); empty removes it.
using SoundHandler = std::function<bool(const std::string& devicePath)>;
void setSoundCapture(SoundHandler capture);

} // namespace plat
