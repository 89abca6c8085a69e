/*
 * Answers the PC's file and status commands in two steps: the handler's thread queues an event,
 * and dispatchEvent on the object's own thread runs the matching action and sends the result. A
 * file read needs openFile first and then inReadFile, and openFile may itself report a failure
 * from the handler's thread. Replies from both threads meet in sendBytes, where m_channelMutex
 * keeps them from overlapping and guards the channel pointer; m_nameMutex guards the folder, the
 * file name and the opened file. Success goes out under the command's own reply id, failure as a
 * status record that carries the command and an error code.
 */
#include "SerCmdFileRead.h"

#include "CmdData.h"
#include "SerCmdEvents.h"
#include "SerCmdHandlerCbIf.h"
#include "SerCmdRecords.h"

#include "LumDigitalInputCtrl.h"
#include "LumLog.h"
#include "cleansystem.h"
#include "placontract.h"

#include "plat/clock.h"
#include "plat/paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Reply ids. All but kReplyStatus also serve as the command number inside a status record, so a
// failed delete goes out under id 21 with command 3 in it.
constexpr int32_t kReplyReadFile = 1;
constexpr int32_t kReplyDeleteProcessFiles = 3;
constexpr int32_t kReplyWriteProcessFile = 4;
constexpr int32_t kReplyDigitalInputs = 12;
constexpr int32_t kReplyStatus = 21;
constexpr int32_t kReplyDoorStatus = 27;

// Error codes carried in the status record, never used as reply ids.
constexpr int kFileEmpty = 2001;
constexpr int kFileWriteFailed = 2002;
constexpr int kFileOpenFailed = 2005;
constexpr int kFileDeleteFailed = 2012;
constexpr int kDoorInputFailed = 17005;
constexpr int kDigitalInputFailed = 23001;

// The length test keeps an empty path from being indexed at -1; an empty path counts as having no
// separator.
bool endsWithSeparator(const OMString& path) {
    const int32_t n = path.getLength();
    return n > 0 && (path[n - 1] == '\\' || path[n - 1] == '/');
}

} // namespace

SerCmdFileRead::SerCmdFileRead() {
    setDeleteAtEnd(false); // a part of the command handler, which deletes it
    setThread(this, 1);
}

// The thread is stopped here, before the members are destroyed, because the event actions use the
// mutexes, the folder and the reply channel.
SerCmdFileRead::~SerCmdFileRead() {
    stopThread();
}

bool SerCmdFileRead::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Invariant", self != nullptr, "this != 0");
    return true;
}

// When the base class returns 0 the thread is not started and that 0 is passed on to the caller.
int SerCmdFileRead::startBehavior() {
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

void SerCmdFileRead::enterDefaultState() {
    m_state.store(State::Serving);
}

// Returns 1 for an event it has consumed and 0 for one it does not handle, which includes any
// event that arrives before enterDefaultState has set Serving. The actions run one after the other
// on this thread, so a long file transfer delays the commands queued behind it.
int SerCmdFileRead::dispatchEvent(OMEventId /*id*/) {
    PLA_INVARIANT(classInvariant());
    if (m_state.load() != State::Serving) {
        return 0;
    }
    if (isEvent(evReadFile::classId)) {
        auto* e = currentEventAs<evReadFile>();
        // The event keeps ownership of the file and sendFile just borrows it; an event without a
        // file is consumed with no reply.
        if (e->file) {
            sendFile(*e->file, e->name);
        }
        return 1;
    }
    if (isEvent(evWriteProcessFile::classId)) {
        const auto& bytes = currentEventAs<evWriteProcessFile>()->bytes;
        trWriteProcessFile(bytes.data(), static_cast<int>(bytes.size()));
        return 1;
    }
    if (isEvent(evDeleteProcessFiles::classId)) {
        trDeleteProcessFiles();
        return 1;
    }
    if (isEvent(evReadDoorStatus::classId)) {
        trReadDoorStatus();
        return 1;
    }
    if (isEvent(evReadDigitalInputs::classId)) {
        trReadDigitalInputs();
        return 1;
    }
    return 0;
}

// --- on the handler's thread ---

void SerCmdFileRead::setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf) {
    std::lock_guard lock(m_channelMutex);
    itsSerCmdHandlerCbIf = pCbIf;
    // Tells a channel closed by a null from one that was never set: the first drops replies
    // silently, the second fails the check in sendBytes. Setting a real channel opens it again.
    m_closed = pCbIf == nullptr;
}

SerCmdHandlerCbIf* SerCmdFileRead::getItsSerCmdHandlerCbIf() const {
    std::lock_guard lock(m_channelMutex);
    return itsSerCmdHandlerCbIf;
}

void SerCmdFileRead::setProcfilePath(const OMString& path) {
    std::lock_guard lock(m_nameMutex);
    procfilePath = path;
    if (!endsWithSeparator(procfilePath)) {
        procfilePath += '\\';
    }
}

OMString SerCmdFileRead::getProcfilePath() const {
    std::lock_guard lock(m_nameMutex);
    return procfilePath;
}

void SerCmdFileRead::setFileName(const OMString& name) {
    std::lock_guard lock(m_nameMutex);
    fileName = name;
}

OMString SerCmdFileRead::getFileName() const {
    std::lock_guard lock(m_nameMutex);
    return fileName;
}

// Checks and opens the file on the caller's thread and parks it in m_file for inReadFile. A second
// successful call before inReadFile replaces the parked file. Except for "." and "..", a refusal
// has already been answered when false comes back, so the caller need not send one.
bool SerCmdFileRead::openFile(int commandId) {
    PLA_INVARIANT(classInvariant());
    const OMString name = getFileName();
    // "." and ".." get no answer at all.
    if (name == "." || name == "..") {
        return false;
    }
    // A name longer than the device can hold is refused before any look-up.
    if (static_cast<size_t>(name.getLength()) >= plat::kMaxDevicePath) {
        LUM_LOG_ERROR(0, L"File name of %d characters refused", name.getLength());
        sendStatus("Falied to open file", commandId, kFileOpenFailed);
        return false;
    }
    // The whole path, links resolved, stays inside the data root; only a
    // file opens (the open itself never waits, should a FIFO take the
    // file's place meanwhile).
    const auto host = plat::resolvePath(name.getBuffer());
    std::error_code ec;
    auto file = std::make_unique<FeFile>();
    // The order matters: the open comes last, so it is tried just for a path that resolved, lies
    // in the data root and is a regular file. Passing ec makes a failed look-up count as "not a
    // regular file" instead of throwing.
    if (!host || !plat::isWithin(plat::dataRoot(), *host) || !std::filesystem::is_regular_file(*host, ec) ||
        file->open(name, "rb", 0) == 0) {
        LUM_LOG_ERROR(0, L"FileNotFound\n");
        sendStatus("Falied to open file", commandId, kFileOpenFailed);
        return false;
    }
    std::lock_guard lock(m_nameMutex);
    m_file = std::move(file);
    return true;
}

// Takes the parked file out of m_file, so a second call without a new openFile fails the check and
// queues nothing. The name for the reply is read here and not in openFile, so setFileName must not
// be called between the two.
void SerCmdFileRead::inReadFile() {
    PLA_INVARIANT(classInvariant());
    std::unique_ptr<FeFile> file;
    OMString name;
    {
        std::lock_guard lock(m_nameMutex);
        file = std::move(m_file);
        name = fileName;
    }
    if (!PLA_CHECK("Require", file != nullptr, "file opened")) {
        return;
    }
    gen(new evReadFile(std::move(file), name));
}

void SerCmdFileRead::inWriteProcessFile(const CmdData* cmd) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", cmd != nullptr, "cmd!=NULL")) {
        return;
    }
    // The event gets its own copy of the bytes, so the caller may release cmd as soon as this
    // returns.
    const auto wire = cmd->serialise();
    gen(new evWriteProcessFile(std::vector<uint8_t>(wire.get(), wire.get() + cmd->getTotalLength())));
}

void SerCmdFileRead::inDeleteProcessFiles() {
    PLA_INVARIANT(classInvariant());
    gen(new evDeleteProcessFiles());
}

void SerCmdFileRead::inReadDigitalInputs() {
    PLA_INVARIANT(classInvariant());
    gen(new evReadDigitalInputs());
}

void SerCmdFileRead::inReadDoorStatus() {
    PLA_INVARIANT(classInvariant());
    gen(new evReadDoorStatus());
}

// --- replies ---

void SerCmdFileRead::sendBytes(const uint8_t* pData, int length) {
    std::lock_guard lock(m_channelMutex);
    if (m_closed) {
        return;
    }
    if (PLA_CHECK("Require", itsSerCmdHandlerCbIf != nullptr, "itsSerCmdHandlerCbIf!=NULL")) {
        itsSerCmdHandlerCbIf->sendData(pData, length);
    }
}

void SerCmdFileRead::sendReply(int32_t id, int32_t length, const uint8_t* pData) {
    const CmdData reply(id, length, pData);
    // The serialised bytes are freed when this returns, so the channel must be done with them by
    // the end of sendData.
    const auto wire = reply.serialise();
    sendBytes(wire.get(), reply.getTotalLength());
}

// Wraps the failure in a status record sent under id 21. The record takes code, text and command
// in a different order from this method's parameters, and both numbers are plain ints, so a swap
// would compile unnoticed.
void SerCmdFileRead::sendStatus(const char* text, int commandId, int code) {
    const StatusRecord status(code, text, commandId);
    const auto bytes = status.serialise();
    sendReply(kReplyStatus, StatusRecord::kSize, bytes.get());
}

// --- on the file reader's thread ---

void SerCmdFileRead::sendFile(FeFile& file, const OMString& name) {
    plat::sleepMs(kActionDelayMs);
    PLA_INVARIANT(classInvariant());
    std::unique_ptr<char[]> content;
    const int size = file.getSize();
    // A size of zero or less skips the read, so an empty file and a failed read both end in the
    // 2001 status below. The reply is built from n, the count read, and not from size.
    const int n = size > 0 ? file.read(0, size, content) : 0;
    if (n > 0) {
        FileCmd reply;
        reply.setName(name);
        reply.setData(reinterpret_cast<const uint8_t*>(content.get()), n);
        const auto data = reply.serialise();
        sendReply(kReplyReadFile, reply.getTotalLength(), data.get());
    } else {
        PLA_CHECK("Assert", false, "false");
        const OMString text = OMString("File Empty no bytes read. File = ") + name;
        sendStatus(text.getBuffer(), kReplyReadFile, kFileEmpty);
    }
    file.close();
}

// Accepts "a.txt" but refuses "sub\a.txt", "../a.txt" and "C:a.txt": a separator or colon could
// lead out of the folder that the name is appended to.
bool SerCmdFileRead::isPlainName(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    return std::strpbrk(name, "/\\:") == nullptr;
}

// Rebuilds the command from its bytes, works out the target and replaces the file there. The
// target stays empty until each check has passed, so the refusals share one exit.
void SerCmdFileRead::trWriteProcessFile(const uint8_t* serialised, int length) {
    plat::sleepMs(kActionDelayMs);
    const auto cmd = CmdData::parse(serialised, length);
    const auto file = cmd ? FileCmd::parse(cmd->getLength(), cmd->getData()) : nullptr;
    // The folder is read once, so a setProcfilePath on the other thread cannot change it between
    // the checks and the write.
    const OMString folder = getProcfilePath();
    std::optional<std::filesystem::path> target;
    const OMString devicePath = file ? folder + file->getName() : OMString();
    if (file && isPlainName(file->getName()) &&
        static_cast<size_t>(devicePath.getLength()) < plat::kMaxDevicePath) {
        // The folder lies in the data root and the file in the folder, once
        // links are resolved (a link in the file's place is replaced).
        const auto hostFolder = plat::resolvePath(folder.getBuffer());
        target = plat::resolvePath(devicePath.getBuffer());
        if (!hostFolder || !target || !plat::isWithin(plat::dataRoot(), *hostFolder) ||
            !plat::isWithin(*hostFolder, target->parent_path())) {
            target.reset();
        }
    }
    // Reached for bytes that do not parse, a name that is not plain, a path that is too long, and
    // a folder or target that does not resolve or lies outside its bounds.
    if (!target) {
        LUM_LOG_ERROR(0, L"Failed open new procfile for writing.");
        sendStatus("Failed open new procfile for writing.", kReplyWriteProcessFile, kFileWriteFailed);
        PLA_CHECK("Assert", false, "false");
        return;
    }
    // Written beside and renamed over: a failed write keeps the old file.
    const std::string_view content(reinterpret_cast<const char*>(file->getData()),
                                   static_cast<size_t>(file->getLength()));
    if (!plat::writeFileAtomicHost(*target, content)) {
        LUM_LOG_ERROR(0, L"Failed to write Procfile in procfilePath.");
        sendStatus("Failed to write Procfile in procfilePath.", kReplyWriteProcessFile, kFileWriteFailed);
        return;
    }
    sendReply(kReplyWriteProcessFile, 0, nullptr);
}

// Sends one status for each entry it could not delete and carries on with the rest; the success
// reply goes out just when nothing failed. With two files and a subfolder, both files go, one 2012
// status is sent and no success reply follows. A folder that does not exist counts as success, as
// there is nothing to delete.
void SerCmdFileRead::trDeleteProcessFiles() {
    plat::sleepMs(kActionDelayMs);
    bool allDeleted = true;
    auto folder = plat::resolvePath(getProcfilePath().getBuffer());
    std::error_code ec;
    if (folder && !plat::isWithin(plat::dataRoot(), *folder)) {
        // A folder linked out of the data root: nothing in it is touched.
        allDeleted = false;
        folder.reset();
        LUM_LOG_ERROR(0, L"Failed to delete file in procfilePath. GetLastError=%d", EACCES);
        sendStatus("Failed to delete file. It may be in use", kReplyDeleteProcessFiles, kFileDeleteFailed);
    }
    if (folder && std::filesystem::is_directory(*folder, ec)) {
        // The paths are collected first so that nothing is removed while the iterator is still
        // walking the folder.
        std::vector<std::filesystem::path> entries;
        for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
            entries.push_back(entry.path());
        }
        for (const auto& path : entries) {
            std::error_code removeError;
            bool removed = false;
            // Files and links only, as the device's file deletion does.
            if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, removeError))) {
                // remove returns false without an error when the entry has vanished meanwhile;
                // that still counts as a failure and is logged with code 0.
                removed = std::filesystem::remove(path, removeError) && !removeError;
            } else {
                removeError = std::make_error_code(std::errc::is_a_directory);
            }
            if (!removed) {
                allDeleted = false;
                LUM_LOG_ERROR(0, L"Failed to delete file in procfilePath. GetLastError=%d",
                              removeError.value());
                sendStatus("Failed to delete file. It may be in use", kReplyDeleteProcessFiles,
                           kFileDeleteFailed);
                PLA_CHECK("Assert", false, "false");
            }
        }
    }
    if (allDeleted) {
        sendReply(kReplyDeleteProcessFiles, 0, nullptr);
    }
}

// All or nothing: the first input that is missing or cannot be read ends the command with a
// status, and the values read so far are dropped. On success the reply holds 14 bytes, where byte
// i is 1 if input i is active and 0 if not.
void SerCmdFileRead::trReadDigitalInputs() {
    uint8_t values[kDigitalInputs] = {};
    LumDigitalInputCtrl* control = LumDigitalInputCtrl::instance();
    for (int i = 0; i < kDigitalInputs; ++i) {
        LumDigitalInput* input =
            control != nullptr ? control->getDigitalInput(static_cast<DIGITAL_INPUT>(i)) : nullptr;
        bool active = false;
        if (input == nullptr || input->getActive(active) != LUM_OK) {
            sendStatus("Falied to read DigitalInput", kReplyDigitalInputs, kDigitalInputFailed);
            return;
        }
        values[i] = active ? 1 : 0;
    }
    sendReply(kReplyDigitalInputs, kDigitalInputs, values);
}

// The door is read first; if that fails, the wash-buffer file is not read and the PC gets just the
// 17005 status.
void SerCmdFileRead::trReadDoorStatus() {
    LumDigitalInputCtrl* control = LumDigitalInputCtrl::instance();
    LumDigitalInput* door = control != nullptr ? control->getDigitalInput(DI_SENSOR_DOOR_CLOSED) : nullptr;
    bool closed = false;
    if (door == nullptr || door->getActive(closed) != LUM_OK) {
        sendStatus("Falied to read DigitalInput (DI_SENSOR_DOOR_CLOSED) on request from service PC",
                   kReplyDoorStatus, kDoorInputFailed);
        return;
    }
    DoorCleanStatus status;
    status.setDoorClosed(closed ? 1 : 0);
    CleanSystem* clean = CleanSystem::instance();
    // The clean system's own answer for a wash-buffer file it cannot read.
    status.setWashBuffer(clean != nullptr ? clean->readWashBufferFile() : 1);
    const auto bytes = status.serialise();
    sendReply(kReplyDoorStatus, DoorCleanStatus::kSize, bytes.get());
}
