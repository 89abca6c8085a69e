#pragma once
// One section of one ini file, read through the configuration handler: from
// the settings' ini folder when one is named (the handler's own current
// folder belongs to whichever thread set it last), else from the handler's
// folder. An absent key, or no handler, reads as kMissingInt,
// kMissingDouble or an empty text.
#include "cfgconfighandler.h"

#include "oxf/OMString.h"

class CfgIniSection {
public:
    CfgIniSection(CfgConfigHandler* handler, OMString directory, OMString section, OMString fileName);

    int number(const char* key) const;
    double real(const char* key) const;
    OMString text(const char* key) const;

private:
    CfgConfigHandler* m_handler;
    OMString m_directory;
    OMString m_section;
    OMString m_fileName;
};
