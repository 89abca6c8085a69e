/*
 * Binds a handler, folder, section and file name together so that callers ask by key alone. Each
 * read picks the handler's getter by whether a folder was given, and nothing read is kept, so
 * every call goes back to the handler. The handler is optional.
 */
#include "cfginisection.h"

#include <utility>

// The handler is held as a plain pointer and not owned, so it must outlive this object.
CfgIniSection::CfgIniSection(CfgConfigHandler* handler, OMString directory, OMString section,
                             OMString fileName)
    : m_handler(handler), m_directory(std::move(directory)), m_section(std::move(section)),
      m_fileName(std::move(fileName)) {}

int CfgIniSection::number(const char* key) const {
    if (m_handler == nullptr) {
        return CfgConfigHandler::kMissingInt;
    }
    return m_directory.isEmpty() ? m_handler->getInt(m_section, key, m_fileName)
                                 : m_handler->getIntIn(m_directory, m_section, key, m_fileName);
}

double CfgIniSection::real(const char* key) const {
    if (m_handler == nullptr) {
        return CfgConfigHandler::kMissingDouble;
    }
    return m_directory.isEmpty() ? m_handler->getDouble(m_section, key, m_fileName)
                                 : m_handler->getDoubleIn(m_directory, m_section, key, m_fileName);
}

OMString CfgIniSection::text(const char* key) const {
    if (m_handler == nullptr) {
        return OMString();
    }
    return m_directory.isEmpty() ? m_handler->getString(m_section, key, m_fileName)
                                 : m_handler->getStringIn(m_directory, m_section, key, m_fileName);
}
