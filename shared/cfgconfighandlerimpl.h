#pragma once
// The one implementation of the configuration handler. Each getter holds the
// handler's lock for its whole call, opens the file through the file object
// with the whole-file cache, finds the first section of the name and the
// first acceptable key line in it, converts the value and closes the file.
#include "cfgconfighandler.h"
#include "fefile.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

class CfgConfigHandlerImpl : public CfgConfigHandler {
public:
    CfgConfigHandlerImpl();
    ~CfgConfigHandlerImpl() override;

    void getStringList(OMList<OMString>& list, OMString section, OMString key, OMString fileName) override;
    void getDoubleList(OMList<double>& list, OMString section, OMString key, OMString fileName) override;
    double getDouble(OMString section, OMString key, OMString fileName) override;
    void getIntList(OMList<int>& list, OMString section, OMString key, OMString fileName) override;
    int getInt(OMString section, OMString key, OMString fileName) override;
    bool parseDoubleKeyValue(OMString text, OMString& key, double& value) override;
    bool splitKeyValue(OMString text, OMString& key, OMString& value) override;
    OMString getString(OMString section, OMString key, OMString fileName) override;
    void setPath(OMString directory) override;

    void getStringListIn(OMList<OMString>& list, OMString directory, OMString section, OMString key,
                         OMString fileName) override;
    void getDoubleListIn(OMList<double>& list, OMString directory, OMString section, OMString key,
                         OMString fileName) override;
    void getIntListIn(OMList<int>& list, OMString directory, OMString section, OMString key,
                      OMString fileName) override;
    double getDoubleIn(OMString directory, OMString section, OMString key, OMString fileName) override;
    int getIntIn(OMString directory, OMString section, OMString key, OMString fileName) override;
    OMString getStringIn(OMString directory, OMString section, OMString key, OMString fileName) override;

    OMString getPath() const;
    bool classInvariant() const;

    // The key-line rules, open for tests: cut at "//", trim, match the key,
    // normalise quotes and blanks. The value text of an acceptable line, or
    // nothing.
    static std::optional<std::string> valueOfKeyLine(const std::string& rawLine, const std::string& key);

    // An integer value: a whole decimal number (blanks, an optional sign,
    // digits, blanks) within int. Nothing for any other text.
    static std::optional<int> wholeNumber(std::string_view text);

private:
    // The value text after "=" of the key, read under the lock from the
    // directory given (setPath's when null). Nothing when missing.
    std::optional<std::string> findValue(const OMString* directory, const OMString& section,
                                         const OMString& key, const OMString& fileName);
    std::optional<std::string> scanFile(const OMString& section, const OMString& key);
    // The value text as a whole decimal number; any other text is missing,
    // reported once per file, key and text through the framework's error sink.
    int toInt(const std::string& text, const OMString* directory, const OMString& section, const OMString& key,
              const OMString& fileName);

    mutable std::recursive_mutex m_lock;
    OMString m_directory;
    std::unique_ptr<FeFile> itsFeFile;
    std::set<std::string> m_reportedValues; // directory, file, section, key and text of each bad number
};
