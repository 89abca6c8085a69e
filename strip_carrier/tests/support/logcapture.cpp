/*
 * Sets up the two-channel log for a test and reads the written files back as "tag: text" strings.
 * The constructor creates the global log holder and the destructor deletes it, so logging through
 * it belongs within this object's lifetime. entries parses one channel's file, and errors filters
 * that result by its tag.
 */
#include "logcapture.h"

#include "LumLogHolder.h"

namespace sctest {

LogCapture::LogCapture() {
    LumLogHolder::createInstance();
    // The channels must exist before getLog(0) and getLog(1) can configure them.
    LumLogHolder::instance()->createLogs(2);
    LumLog* channel = LumLogHolder::instance()->getLog(0);
    channel->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
    channel->setLogLevel(LUM_LOG_DEVINFO);
    channel = LumLogHolder::instance()->getLog(1);
    channel->setFileName(L"NAND Store/MCU/Log/SelfTestLog.txt");
    channel->setLogLevel(LUM_LOG_DEVINFO);
}

LogCapture::~LogCapture() {
    delete LumLogHolder::instance();
}

std::vector<std::string> LogCapture::entries(int channel) const {
    // Any channel number other than 1 reads channel 0.
    return parseEntries(m_root.read(channel == 1 ? kChannel1File : kChannel0File));
}

std::vector<std::string> LogCapture::errors() const {
    return errorTexts(entries());
}

std::vector<std::string> LogCapture::parseEntries(const std::string& text) {
    std::vector<std::string> out;
    // An entry: time TAB tag TAB [source position TAB] text CR LF; the first
    // line says when the file was created.
    size_t pos = text.find('\n');
    // Without a line end there is only the creation line or nothing, so the result is empty.
    pos = pos == std::string::npos ? text.size() : pos + 1;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            // A last line without CR LF still counts; pos then passes the end and the loop stops.
            end = text.size();
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        // The text may hold tabs of its own: it begins after the source position.
        const size_t tagStart = line.find('\t');
        if (tagStart == std::string::npos) {
            continue;
        }
        const size_t tagEnd = line.find('\t', tagStart + 1);
        const size_t sourceEnd = tagEnd == std::string::npos ? tagEnd : line.find('\t', tagEnd + 1);
        const size_t textStart = sourceEnd != std::string::npos ? sourceEnd + 1
                                 : tagEnd != std::string::npos  ? tagEnd + 1
                                                                : line.size();
        // "10:00 TAB Error TAB a.cpp TAB jam" gives "Error: jam", as it does without the source
        // field. With no tab after the tag, substr clips the oversized length and the text is
        // empty.
        out.push_back(line.substr(tagStart + 1, tagEnd - tagStart - 1) + ": " + line.substr(textStart));
    }
    return out;
}

std::vector<std::string> LogCapture::errorTexts(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    const std::string tag = "Error: ";
    for (const std::string& entry : entries) {
        // Tests the start only: "Error: jam" gives "jam", while "Info: Error: jam" is left out.
        if (entry.rfind(tag, 0) == 0) {
            out.push_back(entry.substr(tag.size()));
        }
    }
    return out;
}

} // namespace sctest
