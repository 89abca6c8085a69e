#pragma once
// The updater's state machine, on the framework's main thread. It waits a
// bounded time for the update medium, reads the medium's update description,
// creates the instrument's folders, copies the named files into the device
// tree and starts the instrument program without waiting for it; then it
// ends the process: 0 after the start, 1 after any failure (the instrument
// program is then not started). No medium: the program is started as it is.
//
//   Initialising       --[completion] / trInitialise          --> ReadyToSearch
//   ReadyToSearch      --evUpdSearch / trFoundUSB             --> WaitingForMedium
//   WaitingForMedium   --tm(probe) / trFoundUSB               --> WaitingForMedium
//   WaitingForMedium   --evUpdConfigFound / trReadConfig      --> ConfigRead
//   WaitingForMedium   --evUpdNoUpdate / trStartApp           --> StartingApp
//   ConfigRead         --[completion] / trCreateDirectories   --> DirectoriesCreated
//   DirectoriesCreated --evUpdDirsCreated / trCopyFiles       --> FilesCopied
//   FilesCopied        --evUpdCopied / trStartApp             --> StartingApp
//   StartingApp        --evUpdAppStarted / trFinished         --> Finishing
//   WaitingForMedium, DirectoriesCreated, FilesCopied, StartingApp
//                      --evUpdError                           --> ErrorHandling
//   ErrorHandling      --[completion] / trHandleError         --> Finishing
//   Finishing          --[completion] / trExit                --> Ended
//
// trReadConfig queues evUpdDirsCreated before ConfigRead's completion runs
// trCreateDirectories, so the copies start once the folders exist. Every
// failed copy queues evUpdError ahead of the pass's evUpdCopied, so one
// failure is enough to end with 1.
//
// The description is outside input: the destination root must lie in the
// device tree, the source root on the medium, and folder and file names must
// be plain names (no separator, not "." or ".."). Anything else is a failed
// copy; nothing is created, written or started outside the device tree (the
// program file is checked with its links resolved). The description is read
// once; one larger than UpdDescription::kMaxBytes or naming more than
// kMaxListedFiles files is refused whole (logged): nothing is copied and the
// installed program starts.
#include "UpdEvents.h"
#include "classinvariant.h"
#include "plareactive.h"

#include "oxf/OMList.h"
#include "oxf/OMString.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class Updater : public PLAReactive, public ClassInvariant {
public:
    enum class State {
        None,
        Initialising,
        ReadyToSearch,
        WaitingForMedium,
        ConfigRead,
        DirectoriesCreated,
        FilesCopied,
        StartingApp,
        ErrorHandling,
        Finishing,
        Ended,
    };

    struct Options {
        uint32_t probeSleepMs = 500;   // pause of a probe that found nothing
        uint32_t probeTimeoutMs = 500; // wait from one probe to the next
        uint32_t maxFailedProbes = 50; // the medium is given up after one more
        // Ends the process with the exit code; empty: at once, nothing after it runs.
        std::function<void(int)> exit;
    };

    static constexpr int16_t kProbeTimeout = 1;
    // The built-in destination root: the instrument program's tree.
    static constexpr const char* kDeviceTree = "NAND Store/MCU/";
    static constexpr const char* kMediumFolder = "\\Hard Disk\\Update\\";
    // A description naming more files than this is refused.
    static constexpr std::size_t kMaxListedFiles = 2000;

    Updater();
    explicit Updater(Options options);
    ~Updater() override;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The one updater (null before it is built and after it is gone).
    static Updater* instance();

    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override;
    bool classInvariant() const override;

private:
    int takeTransition();
    void enterState(State state);
    void exitState();

    // Statechart actions.
    void trInitialise();
    void trFoundUSB();
    void trReadConfig();
    void trCreateDirectories();
    void trCopyFiles();
    void trStartApp();
    void trFinished();
    void trHandleError();
    void trExit();

    // One file of the copy pass: folder is empty for applications, which lie
    // directly under the roots.
    void copyListed(const OMString& folder, const OMString& name, bool application);
    void copyFile(const std::string& source, const std::string& destination, bool executable = false);
    void failCopy(const std::string& source, const std::string& destination, int error);
    void failAttributes(const std::string& destination, int error);

    static Updater* m_pInstance;

    Options m_options;
    State m_state = State::None;

    const OMString m_updateDescriptionName{"update.ini"};
    const OMString m_mediumFolder{kMediumFolder};
    OMString m_destRoot{kDeviceTree};
    OMString m_srcRoot;
    OMString m_iniFolder;
    OMString m_procFolder;
    OMString m_resultFolder;
    OMString m_runNrFolder;
    int32_t m_copyRunNr = 0;
    int32_t m_copyResult = 0;
    OMList<OMString> m_applications;
    OMList<OMString> m_iniFiles;
    OMList<OMString> m_processFiles;
    bool m_success = true;
    uint32_t m_searchTries = 0; // failed probes for the update description
};
