#include "logcapture.h"

#include "LumLogHolder.h"

namespace sctest {

LogCapture::LogCapture() {
    LumLogHolder::createInstance();
    LumLogHolder::instance()->createLogs(2);
    LumLog* channel = LumLogHolder::instance()->getLog(0);
    channel->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
    channel->setLogLevel(LUM_LOG_DEVINFO);
}

LogCapture::~LogCapture() {
    delete LumLogHolder::instance();
}

std::vector<std::string> LogCapture::entries() const {
    std::vector<std::string> out;
    const std::string text = m_root.read(kChannel0File);
    // An entry: time TAB tag TAB [source position TAB] text CR LF; the first
    // line says when the file was created.
    size_t pos = text.find('\n');
    pos = pos == std::string::npos ? text.size() : pos + 1;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        const size_t tagStart = line.find('\t');
        const size_t last = line.rfind('\t');
        if (tagStart == std::string::npos) {
            continue;
        }
        const size_t tagEnd = line.find('\t', tagStart + 1);
        out.push_back(line.substr(tagStart + 1, tagEnd - tagStart - 1) + ": " + line.substr(last + 1));
    }
    return out;
}

std::vector<std::string> LogCapture::errors() const {
    std::vector<std::string> out;
    const std::string tag = "Error: ";
    for (const std::string& entry : entries()) {
        if (entry.rfind(tag, 0) == 0) {
            out.push_back(entry.substr(tag.size()));
        }
    }
    return out;
}

} // namespace sctest
