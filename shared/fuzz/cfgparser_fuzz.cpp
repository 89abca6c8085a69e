// Feeds arbitrary ini files through the configuration handler: every getter,
// the key-line rules, the key/value splitters and the tokenizer. Failed
// contract checks are collected, not shown.
#include "cfgconfighandlerimpl.h"
#include "placontract.h"
#include "plat/env.h"
#include "strtokenizer.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
// One handler object serves every input; the initializer creates it and nothing here deletes it,
// so any state it holds carries over between inputs.
CfgConfigHandlerImpl* g_handler = nullptr;
std::filesystem::path g_root;
std::filesystem::path g_file;

// Runs through atexit, which takes a plain function without arguments, so the directory has to
// come from g_root. The error_code overload reports a failed removal through ec instead of
// throwing during exit.
void removeRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumfuzz-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so from here on pattern holds the name of the
    // directory just created.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    g_root = pattern;
    g_file = g_root / "ini" / "f.ini";
    std::atexit(removeRoot);
    plat::setEnv("LUMENO_ROOT", pattern.c_str(), 1);
    plat::setEnv("LUMENO_HEADLESS", "1", 1);
    // Mode 0 makes failed checks go to the list; a modal box would block the run. It is set before
    // the handler is built so that a check failing in its constructor is collected too.
    PLAContract::setMessageBoxMode(0);
    g_handler = new CfgConfigHandlerImpl;
    g_handler->setPath("ini");
    // An ofstream creates a file but not its directory, so "ini" must exist before the first input
    // arrives.
    std::filesystem::create_directories(std::filesystem::path(pattern) / "ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // An open or write error seen here ends the input before the getters read a file that does
        // not hold it.
        if (!out) {
            return 0;
        }
    }
    // Section and key: the first two lines of the input, and fixed ones.
    std::vector<std::string> lines;
    std::size_t start = 0;
    // start may equal the size: "[S]\n" yields "[S]" and then an empty second line.
    while (lines.size() < 2 && start <= content.size()) {
        const std::size_t end = content.find('\n', start);
        lines.push_back(content.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // Input without a line feed gives one line; the padding makes lines[1] valid.
    lines.resize(2);
    // Drops the first and last character whatever they are: "[Sec]" gives "Sec", while "[]" falls
    // back to "S".
    const std::string section = lines[0].size() > 2 ? lines[0].substr(1, lines[0].size() - 2) : "S";
    // "Count = 42" gives "Count " with its blank; without '=' the whole line is the key.
    const std::string key = lines[1].substr(0, lines[1].find('='));
    const std::pair<std::string, std::string> queries[] = {
        {section, key}, {"S", "K"}, {"S", "K "}, {section, ""}};
    for (const auto& [s, k] : queries) {
        const OMString sec(s.c_str()), ky(k.c_str());
        (void)g_handler->getInt(sec, ky, "f.ini");
        (void)g_handler->getString(sec, ky, "f.ini");
        OMList<double> doubles;
        g_handler->getDoubleListIn(doubles, "ini", sec, ky, "f.ini");
        OMList<OMString> strings;
        g_handler->getStringList(strings, sec, ky, "f.ini");
        // More than 100 entries breaks the list limit, and the abort makes the fuzzer report the
        // input as a crash.
        if (strings.getCount() > 100 || doubles.getCount() > 100) {
            std::abort();
        }
    }
    (void)CfgConfigHandlerImpl::valueOfKeyLine(lines[1], key);
    OMString outKey, outValue;
    double number = 0;
    // The calls below take C texts, so the content is cut at its first zero byte.
    const std::string zeroFree = content.substr(0, content.find('\0'));
    (void)g_handler->splitKeyValue(zeroFree.c_str(), outKey, outValue);
    (void)g_handler->parseDoubleKeyValue(zeroFree.c_str(), outKey, number);
    for (int mode = 1; mode <= 3; ++mode) {
        StrTokenizer tokens(zeroFree.c_str(), section.c_str(), mode);
        tokens.trimTokens();
        for (int i = 0; i < tokens.getCount(); ++i) {
            // getToken returns null just for an index outside the count, so a null here means that
            // count and tokens disagree.
            if (tokens.getToken(i) == nullptr) {
                std::abort();
            }
        }
    }
    // Draining after each input keeps the list from growing for the whole life of the process.
    std::vector<std::string> drained;
    PLAContract::getFailedChecks(drained);
    return 0;
}
