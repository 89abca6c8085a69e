#pragma once
// Reader of the ini files: an abstract singleton whose typed getters return
// the value of a key in a section of a named file in the configuration
// directory. Every call reads the file afresh. A missing file, section, key
// or value gives the missing-value result: kMissingInt, kMissingDouble, an
// empty text or an empty list.
//
// The *In getters take the directory with the call, so a module never
// depends on what another thread last passed to setPath.
#include "oxf/OMList.h"
#include "oxf/OMString.h"

#include <cfloat>
#include <climits>
#include <mutex>

class CfgConfigHandler {
public:
    static constexpr int kMissingInt = INT_MAX;
    static constexpr double kMissingDouble = DBL_MAX;

    // The registered handler (null when none, after a failed "Assert").
    static CfgConfigHandler* instance();

    CfgConfigHandler();
    virtual ~CfgConfigHandler();
    CfgConfigHandler(const CfgConfigHandler&) = delete;
    CfgConfigHandler& operator=(const CfgConfigHandler&) = delete;

    virtual void getStringList(OMList<OMString>& list, OMString section, OMString key, OMString fileName) = 0;
    virtual void getDoubleList(OMList<double>& list, OMString section, OMString key, OMString fileName) = 0;
    virtual double getDouble(OMString section, OMString key, OMString fileName) = 0;
    virtual void getIntList(OMList<int>& list, OMString section, OMString key, OMString fileName) = 0;
    virtual int getInt(OMString section, OMString key, OMString fileName) = 0;
    virtual bool parseDoubleKeyValue(OMString text, OMString& key, double& value) = 0;
    virtual bool splitKeyValue(OMString text, OMString& key, OMString& value) = 0;
    virtual OMString getString(OMString section, OMString key, OMString fileName) = 0;
    // The directory of every later read: the given text followed by "/".
    virtual void setPath(OMString directory) = 0;

    // Reads from directory + "/" + fileName, whatever setPath holds.
    virtual void getStringListIn(OMList<OMString>& list, OMString directory, OMString section, OMString key,
                                 OMString fileName) = 0;
    virtual void getDoubleListIn(OMList<double>& list, OMString directory, OMString section, OMString key,
                                 OMString fileName) = 0;
    virtual void getIntListIn(OMList<int>& list, OMString directory, OMString section, OMString key,
                              OMString fileName) = 0;
    virtual double getDoubleIn(OMString directory, OMString section, OMString key, OMString fileName) = 0;
    virtual int getIntIn(OMString directory, OMString section, OMString key, OMString fileName) = 0;
    virtual OMString getStringIn(OMString directory, OMString section, OMString key, OMString fileName) = 0;

protected:
    // Unused by the handler itself; kept for derived classes.
    std::recursive_mutex m_protected;
};
