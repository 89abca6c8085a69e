// Feeds arbitrary file contents to the configuration reader.
#include "CConfigFileHandler.h"
#include "plat/env.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
// Set once by the initializer and reused by each run, so an input replaces the file of the one
// before.
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp overwrites the X characters in place, so this must be a writable array; dir points
    // into it and ends with this function.
    char pattern[] = "/tmp/ostrand_fuzz_XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr) {
        std::abort();
    }
    plat::setEnv("LUMENO_ROOT", dir, 1);
    g_path = std::string(dir) + "/cfg.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Mode "wb" truncates, so a short input keeps no tail of a longer earlier one.
    std::FILE* f = std::fopen(g_path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes to the file before the reader loads it.
    std::fclose(f);

    CConfigFileHandler reader;
    if (reader.SetFileName("/cfg.ini") != MCU_OK || reader.CopyFileW() != MCU_OK) {
        return 0;
    }
    static const char* const tags[] = {"[StepperMotor]", "[AnalogInput]", "[A]", "["};
    static const char* const keys[] = {"StepperMotorID", "DefaultGain", "k", "=", ","};
    for (const char* tag : tags) {
        for (const char* key : keys) {
            std::uint32_t values[64];
            double doubles[64];
            unsigned char count = 0;
            reader.GetAllValues(false, tag, key, values, count);
            reader.GetAllDoubleValues(false, tag, key, doubles, count);
            std::uint32_t value = 0;
            reader.GetValue(false, tag, key, 3, value);
        }
    }
    // The index stays within 0 to 3: an input of 10 bytes writes 10 at index 2.
    if (size > 0 && data[0] == '[') {
        reader.SetValue("[A]", "k", static_cast<unsigned char>(size % 4), static_cast<std::uint32_t>(size));
    }
    return 0;
}
