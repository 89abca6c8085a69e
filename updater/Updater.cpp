/*
 * Runs the update as a chain of queued events: each transition leaves the old state, runs one
 * action and enters the next state, and the action usually queues the event that the next state
 * waits for. The search action probes for the description; the read action turns it into member
 * fields, which the folder, copy and start actions then use. Paths from the description are
 * checked against the medium or the device tree before they are used. A failure is logged and
 * queued as an error event, which leads to exit code 1.
 */
#include "Updater.h"

#include "UpdDescription.h"
#include "UpdLog.h"
#include "cfgconfighandler.h"
#include "placontract.h"

#include "plat/clock.h"
#include "plat/paths.h"
#include "plat/process.h"
#include "plat/text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

Updater* Updater::m_pInstance = nullptr;

namespace {

using State = Updater::State;

// States that a completion transition leaves at once.
constexpr bool hasCompletion(State state) {
    // enterState and exitState both ask this function, so the null count they raise and lower
    // stays balanced. A new state with a completion transition must be added here, or its null
    // event is not announced.
    return state == State::Initialising || state == State::ConfigRead || state == State::ErrorHandling ||
           state == State::Finishing;
}

std::string text(const OMString& s) {
    // Building a std::string from a null pointer is undefined, so a null buffer becomes an empty
    // text.
    return s.getBuffer() != nullptr ? std::string(s.getBuffer()) : std::string();
}

// A folder or file name of the description that names exactly one entry.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

// The host path of a device path that lies within the device folder base
// (for a file that is replaced rather than read, only its folder must).
// Else EACCES, or the file system's own error when the path cannot even be
// looked at (a name too long).
int hostWithin(const char* base, const std::string& devicePath, bool folderOnly, fs::path& host) {
    auto folder = plat::resolvePath(base);
    auto resolved = plat::resolvePath(devicePath);
    if (!folder || !resolved) {
        return EACCES;
    }
    // With folderOnly the file itself may be missing or a link, since only the folder that holds
    // it is compared with base.
    const fs::path checked = folderOnly ? resolved->parent_path() : *resolved;
    if (!plat::isWithin(*folder, checked)) {
        // Called only for its error code; the resulting path is dropped.
        std::error_code error;
        (void)fs::weakly_canonical(checked, error);
        return error ? error.value() : EACCES;
    }
    host = *resolved;
    return 0;
}

// Normal attributes: readable and writable by the owner; an application is
// also executable wherever it is readable.
int setNormalAttributes(const fs::path& file, bool executable) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return errno;
    }
    // The mask drops the set-id and sticky bits. A read-only 0444 becomes 0644, and as an
    // application 0755; 0440 becomes 0640 and then 0750, as others cannot read it.
    mode_t mode = (info.st_mode & 0777) | S_IRUSR | S_IWUSR;
    if (executable) {
        mode |= S_IXUSR | ((mode & S_IRGRP) != 0 ? S_IXGRP : 0) | ((mode & S_IROTH) != 0 ? S_IXOTH : 0);
    }
    return ::chmod(file.c_str(), mode) == 0 ? 0 : errno;
}

// Whether the update description is there as a file that can be read. A
// FIFO in its place does not block the probe.
bool descriptionOpens(const std::string& devicePath) {
    auto host = plat::resolvePath(devicePath);
    if (!host) {
        return false;
    }
    const int fd = ::open(host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    // A folder can also be opened for reading, so the type is checked, and on the open descriptor,
    // so that the answer is about the very file that was opened.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

} // namespace

Updater::Updater() : Updater(Options{}) {}

Updater::Updater(Options options) : m_options(std::move(options)) {
    // Only the first updater registers itself. A second one fails the check and leaves the pointer
    // alone, and its destructor does not clear it either.
    if (PLA_CHECK("Assert", m_pInstance == nullptr, "m_pInstance == NULL")) {
        m_pInstance = this;
    }
}

Updater::~Updater() {
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

Updater* Updater::instance() {
    return m_pInstance;
}

bool Updater::classInvariant() const {
    return true; // the object exists
}

int Updater::getActiveState() {
    return static_cast<int>(m_state);
}

// --- statechart ---------------------------------------------------------------

void Updater::enterDefaultState() {
    // Only enters the state; trInitialise runs later, when the null event is dispatched.
    enterState(State::Initialising);
}

void Updater::enterState(State state) {
    m_state = state;
    // Armed on every entry, so the self-transition after each probe starts a fresh wait, counted
    // from the end of that probe, including its sleep.
    if (state == State::WaitingForMedium) {
        armTimeout(kProbeTimeout, m_options.probeTimeoutMs);
    }
    if (hasCompletion(state)) {
        incrementNullConfig();
    }
}

void Updater::exitState() {
    if (m_state == State::WaitingForMedium) {
        disarmTimeout(kProbeTimeout);
    }
    if (hasCompletion(m_state)) {
        decrementNullConfig();
    }
}

int Updater::dispatchEvent(OMEventId /*id*/) {
    // The id is not needed, because takeTransition asks isEvent and isTimeout itself. The result
    // is 1 when the event was consumed and 0 when the state has no use for it.
    return takeTransition();
}

int Updater::takeTransition() {
    // In every transition below the order is exit, action, enter. During the action m_state still
    // names the old state, but events generated there are queued and so meet the new one.
    const bool error = isEvent(evUpdError::classId);
    switch (m_state) {
    case State::Initialising:
        if (isEvent(OMEventIdNull)) {
            exitState();
            trInitialise();
            enterState(State::ReadyToSearch);
            return 1;
        }
        break;
    case State::ReadyToSearch:
        if (isEvent(evUpdSearch::classId)) {
            exitState();
            trFoundUSB();
            enterState(State::WaitingForMedium);
            return 1;
        }
        break;
    case State::WaitingForMedium:
        if (isTimeout(kProbeTimeout)) {
            exitState();
            trFoundUSB();
            enterState(State::WaitingForMedium);
            return 1;
        }
        if (isEvent(evUpdConfigFound::classId)) {
            exitState();
            trReadConfig();
            enterState(State::ConfigRead);
            return 1;
        }
        if (isEvent(evUpdNoUpdate::classId)) {
            exitState();
            trStartApp();
            enterState(State::StartingApp);
            return 1;
        }
        break;
    case State::ConfigRead:
        if (isEvent(OMEventIdNull)) {
            exitState();
            trCreateDirectories();
            enterState(State::DirectoriesCreated);
            return 1;
        }
        break;
    case State::DirectoriesCreated:
        if (isEvent(evUpdDirsCreated::classId)) {
            exitState();
            trCopyFiles();
            enterState(State::FilesCopied);
            return 1;
        }
        break;
    case State::FilesCopied:
        if (isEvent(evUpdCopied::classId)) {
            exitState();
            trStartApp();
            enterState(State::StartingApp);
            return 1;
        }
        break;
    case State::StartingApp:
        if (isEvent(evUpdAppStarted::classId)) {
            exitState();
            trFinished();
            enterState(State::Finishing);
            return 1;
        }
        break;
    case State::ErrorHandling:
        if (isEvent(OMEventIdNull)) {
            exitState();
            trHandleError();
            enterState(State::Finishing);
            return 1;
        }
        break;
    case State::Finishing:
        if (isEvent(OMEventIdNull)) {
            exitState();
            trExit();
            enterState(State::Ended);
            return 1;
        }
        break;
    case State::Ended:
        // The process ends on the way in; with an exit hook (tests) whatever
        // was still queued is dropped here.
        return 1;
    case State::None:
        break;
    }
    // One error is enough. After two failed copies the queue holds evUpdError, evUpdError,
    // evUpdCopied: the first moves FilesCopied to ErrorHandling, and the other two match no
    // transition there or in Finishing, so the program is not started.
    const bool takesErrors = m_state == State::WaitingForMedium || m_state == State::DirectoriesCreated ||
                             m_state == State::FilesCopied || m_state == State::StartingApp;
    if (error && takesErrors) {
        exitState();
        enterState(State::ErrorHandling);
        return 1;
    }
    return 0;
}

// --- actions --------------------------------------------------------------

void Updater::trInitialise() {
    PLA_INVARIANT(classInvariant());
    // The log starts without a file and at level 0, so both calls must come before the first
    // entry.
    UpdLog::instance().setFileName(L"Update.txt");
    UpdLog::instance().setLogLevel(3);
    UPD_LOG_DEVINFO(L"trInitialise");
    // Initialising has no transition for this event; it works because it is dispatched only after
    // ReadyToSearch has been entered.
    gen(new evUpdSearch());
}

void Updater::trFoundUSB() {
    PLA_INVARIANT(classInvariant());
    UPD_LOG_DEVINFO(L"trFoundUSB");
    // The medium folder ends with a separator, so joining the two texts gives the full path.
    if (descriptionOpens(text(m_mediumFolder) + text(m_updateDescriptionName))) {
        gen(new evUpdConfigFound());
    } else {
        // Every failed probe counts, whatever the reason: a description that
        // is there but cannot be read must not keep the instrument from
        // starting.
        ++m_searchTries;
        plat::sleepMs(m_options.probeSleepMs);
    }
    // With the default of 50 the 51st failed probe gives up. That is 51 sleeps and 50 waits of 500
    // ms, about 50 seconds. The event is already queued when the timer is armed again, and leaving
    // the state disarms it.
    if (m_searchTries > m_options.maxFailedProbes) {
        gen(new evUpdNoUpdate());
    }
}

void Updater::trReadConfig() {
    PLA_INVARIANT(classInvariant());
    UPD_LOG_DEVINFO(L"trReadConfig");
    UPD_LOG_DEVINFO(L"Using configfile '%S'", m_updateDescriptionName.getBuffer());
    // Read and parsed once; a description too large, or naming too many
    // files, is refused whole: nothing is copied and the installed program
    // starts.
    UpdDescription description;
    const auto result = description.read(text(m_mediumFolder) + text(m_updateDescriptionName));
    if (result == UpdDescription::Result::TooLarge) {
        UPD_LOG_ERROR(L"Update description refused: larger than %u bytes",
                      static_cast<unsigned>(UpdDescription::kMaxBytes));
        // The member fields keep their starting values: no lists, both copy flags 0 and the
        // built-in destination root. The copy pass then finds nothing to do and goes on to the
        // start.
        gen(new evUpdDirsCreated());
        return;
    }

    // A missing key means "do not copy" (the instrument's own run number
    // and results stay).
    auto flag = [&](const char* key) {
        // The text is read first to tell a missing key, which is normal and silent, from one that
        // is not a number, which is logged.
        const OMString written = description.getString("Initializations", key);
        if (written.isEmpty()) {
            return 0;
        }
        const int value = description.getInt("Initializations", key);
        if (value == CfgConfigHandler::kMissingInt) {
            // No whole number: missing, so nothing is copied over the instrument's own.
            UPD_LOG_ERROR(L"Value '%S' of key %S in section [Initializations] of file %S is not a whole number: "
                          L"read as missing",
                          written.getBuffer(), key, m_updateDescriptionName.getBuffer());
            return 0;
        }
        // The copy pass tests only for nonzero, so 2 or -1 asks for the copy just as 1 does.
        return value;
    };
    const int32_t copyRunNr = flag("CopyRunNr");
    const int32_t copyResult = flag("CopyResult");

    // Collected in locals and moved to the members only after the count check, so a refused
    // description leaves no partial list behind.
    OMList<OMString> applications, iniFiles, processFiles;
    std::size_t listed = 0;
    auto list = [&](const char* section, const char* prefix, OMList<OMString>& names) {
        // Numbering starts at 0 and ends at the first gap: with App0, App1 and App3, App3 is not
        // read. The count runs across all three lists. After 2000 names one more lookup is made;
        // if it finds a name, listed becomes 2001 and the description is refused, while exactly
        // 2000 pass.
        for (int index = 0; listed <= kMaxListedFiles; ++index) {
            OMString name = description.getString(section, plat::format("%s%d", prefix, index));
            if (name.isEmpty()) {
                break;
            }
            names.add(name);
            ++listed;
        }
    };
    list("Applications", "App", applications);
    list("IniFiles", "Ini", iniFiles);
    list("ProcessFiles", "Proc", processFiles);
    if (listed > kMaxListedFiles) {
        UPD_LOG_ERROR(L"Update description refused: more than %u files named",
                      static_cast<unsigned>(kMaxListedFiles));
        gen(new evUpdDirsCreated());
        return;
    }

    m_copyRunNr = copyRunNr;
    UPD_LOG_DEVINFO(L"Reading parameter 'CopyRunNr' = %d", m_copyRunNr);
    m_copyResult = copyResult;
    auto folder = [&](const char* key, OMString& field, bool keepWhenEmpty) {
        OMString value = description.getString("Directories", key);
        // Only DestRoot is kept when empty; the other folders become empty when their key is
        // missing.
        if (!(keepWhenEmpty && value.isEmpty())) {
            field = value;
        }
        UPD_LOG_DEVINFO(L"Reading parameter '%S' = %S", key, field.getBuffer());
    };
    folder("SrcRoot", m_srcRoot, false);
    // Without a DestRoot the built-in tree stays, never the file system's root.
    folder("DestRoot", m_destRoot, true);
    folder("IniFolder", m_iniFolder, false);
    folder("ProcFolder", m_procFolder, false);
    folder("ResultFolder", m_resultFolder, false);
    folder("RunNrFolder", m_runNrFolder, false);
    m_applications = applications;
    m_iniFiles = iniFiles;
    m_processFiles = processFiles;
    gen(new evUpdDirsCreated());
}

void Updater::trCreateDirectories() {
    PLA_INVARIANT(classInvariant());
    UPD_LOG_DEVINFO(L"trCreateDirectories");
    // The empty name comes first because it stands for the root itself, and create_directory makes
    // only one level, so the root must exist before its subfolders. The names are appended
    // directly, so the root must end with a separator, as the built-in one does.
    for (const char* sub : {"", "Result", "Process Files", "RunNr", "Log", "IniFiles"}) {
        // One level each; a folder that cannot be made shows up as failed copies.
        fs::path host;
        if (hostWithin(kDeviceTree, text(m_destRoot) + sub, false, host) == 0) {
            std::error_code ignored;
            // A folder that already exists is not an error here, so repeated updates pass through
            // unchanged.
            fs::create_directory(host, ignored);
        }
    }
}

void Updater::trCopyFiles() {
    PLA_INVARIANT(classInvariant());
    auto copyAll = [&](const OMList<OMString>& names, const OMString& folder, bool application) {
        OMPosition position;
        for (names.getFirst(position); names.isValid(position); names.getNext(position)) {
            // A failed copy does not stop the pass; the remaining files are still tried and each
            // failure gets its own log entry.
            copyListed(folder, names.getCurrent(position), application);
        }
    };
    copyAll(m_applications, OMString(), true);
    copyAll(m_iniFiles, m_iniFolder, false);
    copyAll(m_processFiles, m_procFolder, false);
    if (m_copyRunNr != 0) {
        copyListed(m_runNrFolder, "RunNr.txt", false);
    }
    if (m_copyResult != 0) {
        copyListed(m_resultFolder, "LumResult.txt", false);
    }
    gen(new evUpdCopied());
}

void Updater::copyListed(const OMString& folder, const OMString& name, bool application) {
    const std::string under = application ? std::string() : text(folder) + "\\";
    // With folder "IniFiles" and name "a.ini" this is the source root followed by
    // "IniFiles\a.ini"; an application's name follows the root directly. Both paths are built
    // before the name check so that a refused name still appears in full in the log.
    const std::string source = text(m_srcRoot) + under + text(name);
    const std::string destination = text(m_destRoot) + under + text(name);
    const bool plain = isPlainName(text(name)) && (application || folder.isEmpty() || isPlainName(text(folder)));
    if (!plain) {
        failCopy(source, destination, EINVAL);
        return;
    }
    copyFile(source, destination, application);
}

void Updater::copyFile(const std::string& source, const std::string& destination, bool executable) {
    PLA_INVARIANT(classInvariant());
    fs::path from, to;
    // The source itself must lie on the medium. For the destination only the folder is checked,
    // because the file may not exist yet or may be a link about to be replaced.
    int error = hostWithin(kMediumFolder, source, false, from);
    if (error == 0) {
        error = hostWithin(kDeviceTree, destination, true, to);
    }
    if (error != 0) {
        failCopy(source, destination, error);
        return;
    }
    struct stat info {};
    // lstat looks at the link itself, while setNormalAttributes uses stat and chmod, which follow
    // links and would change the target's mode. A missing destination skips this step.
    if (::lstat(to.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        // Replaceable first, as a read-only file is on the device (a link in
        // its place is replaced, never followed).
        if (error = setNormalAttributes(to, false); error != 0) {
            failAttributes(destination, error);
            return;
        }
    }
    if (error = plat::copyFileAtomicHost(from, to); error != 0) {
        failCopy(source, destination, error);
        return;
    }
    // Set again after the copy, since the mode prepared above belonged to the replaced file.
    // Applications gain their execute bits here.
    if (error = setNormalAttributes(to, executable); error != 0) {
        failAttributes(destination, error);
    }
}

void Updater::failCopy(const std::string& source, const std::string& destination, int error) {
    UPD_LOG_ERROR(L"Failed copying file src = '%S' dest = '%S', err = %d", source.c_str(), destination.c_str(),
                  error);
    // Only queued, so the caller carries on; the state changes once the running action has
    // finished.
    gen(new evUpdError());
}

void Updater::failAttributes(const std::string& destination, int error) {
    UPD_LOG_ERROR(L"Failed setting file attribute dest = '%S', err = %d", destination.c_str(), error);
    gen(new evUpdError());
}

void Updater::trStartApp() {
    PLA_INVARIANT(classInvariant());
    UPD_LOG_DEVINFO(L"trStartApp");
    // Uses the destination root from the description, or the built-in one when none was taken
    // over.
    const std::string program = text(m_destRoot) + "Lumeno.exe";
    // The file that would run, links resolved, lies in the device tree.
    fs::path host;
    const auto file = plat::programFile(program);
    const auto tree = plat::resolvePath(kDeviceTree);
    // Two checks: the folder of the path as written, then the file that programFile found. If
    // either fails, or a path cannot be resolved, nothing is started and EACCES is reported.
    const bool inTree = hostWithin(kDeviceTree, program, true, host) == 0 && file && tree &&
                        plat::isWithin(*tree, *file);
    const int error = inTree ? plat::startProgram(program) : EACCES;
    if (error == 0) {
        gen(new evUpdAppStarted());
    } else {
        UPD_LOG_ERROR(L"failed to start Lumeno.exe ErrCode = %d\n", error);
        gen(new evUpdError());
    }
}

void Updater::trFinished() {
    PLA_INVARIANT(classInvariant());
    UPD_LOG_DEVINFO(L"trFinished");
}

void Updater::trHandleError() {
    PLA_INVARIANT(classInvariant());
    UPD_LOG_DEVINFO(L"trHandleError");
    // The only place that clears the flag, so trExit gives 1 exactly when the run came through
    // ErrorHandling.
    m_success = false;
}

void Updater::trExit() {
    PLA_INVARIANT(classInvariant());
    UPD_LOG_DEVINFO(L"trExit");
    const int code = m_success ? 0 : 1;
    if (m_options.exit) {
        // A hook that returns lets the transition finish and enter Ended, which swallows later
        // events.
        m_options.exit(code);
    } else {
        // _Exit skips static destructors and the flushing of open streams; the log loses nothing,
        // as each entry was flushed when written.
        std::_Exit(code);
    }
}
