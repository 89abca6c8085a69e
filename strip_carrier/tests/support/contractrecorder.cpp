/*
 * Collects contract failures as "kind: expression" texts for as long as the object lives, by
 * installing itself as the PLAContract failure sink. Failures fetched at construction are dropped,
 * so texts() starts empty.
 */
#include "contractrecorder.h"

#include "placontract.h"

namespace sctest {

ContractRecorder::ContractRecorder() {
    PLAContract::setMessageBoxMode(0);
    std::vector<std::string> earlier;
    PLAContract::getFailedChecks(earlier);
    PLAContract::setFailureSink([this](std::string_view kind, std::string_view expression, std::string_view,
                                       int) {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(std::string(kind) + ": " + std::string(expression));
    });
}

ContractRecorder::~ContractRecorder() {
    // The sink captures this, so it is removed before the members it writes to are destroyed.
    PLAContract::setFailureSink(nullptr);
    std::vector<std::string> collected;
    PLAContract::getFailedChecks(collected);
    PLAContract::setMessageBoxMode(1);
}

std::vector<std::string> ContractRecorder::texts() const {
    std::lock_guard lock(m_mutex);
    return m_texts;
}

void ContractRecorder::clear() {
    std::lock_guard lock(m_mutex);
    m_texts.clear();
}

} // namespace sctest
