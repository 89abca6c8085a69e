#pragma once
// The file reader of the service commands: reads a file for the PC,
// replaces and deletes the process files and reads the digital inputs and
// the door and wash-buffer status, on a thread of its own, and answers the
// PC itself through the reply channel the handler gives it.
//
//   serving --evReadFile / sendFile--> serving
//   serving --evWriteProcessFile / trWriteProcessFile--> serving
//   serving --evDeleteProcessFiles / trDeleteProcessFiles--> serving
//   serving --evReadDoorStatus / trReadDoorStatus--> serving
//   serving --evReadDigitalInputs / trReadDigitalInputs--> serving
//
// Names from the PC go through the platform's resolver and are checked once
// links are resolved, so no file outside the data root is read, written or
// deleted; names longer than the device's path limit are refused before
// any look-up; only files open, and without waiting (a FIFO is refused).
// The process-file commands take plain file names only and stay inside the
// process-file folder.
#include "fefile.h"
#include "plareactive.h"

#include "oxf/OMString.h"
#include "oxf/OMThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CmdData;
class SerCmdHandlerCbIf;
class SerCmdHandlerImplWinCE;

class SerCmdFileRead : public OMThread, public PLAReactive {
public:
    enum class State { None = -1, Serving = 0 };

    static constexpr int32_t kNameFieldSize = 300;
    static constexpr uint32_t kActionDelayMs = 20;
    static constexpr int kDigitalInputs = 14;
    static constexpr const char* kDefaultProcfilePath = "Nand Store\\MCU\\Process Files\\";

    SerCmdFileRead();
    ~SerCmdFileRead() override;
    SerCmdFileRead(const SerCmdFileRead&) = delete;
    SerCmdFileRead& operator=(const SerCmdFileRead&) = delete;

    // Enters its state, then starts the thread.
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_state.load()); }
    State getState() const { return m_state.load(); }
    bool classInvariant() const;

    // On the handler's thread.
    // Waits for a reply that is being sent; null closes the channel (what is
    // answered after that is dropped).
    void setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf);
    SerCmdHandlerCbIf* getItsSerCmdHandlerCbIf() const;
    void setItsSerCmdHandlerImplWinCE(SerCmdHandlerImplWinCE* handler) {
        itsSerCmdHandlerImplWinCE.store(handler);
    }
    SerCmdHandlerImplWinCE* getItsSerCmdHandlerImplWinCE() const { return itsSerCmdHandlerImplWinCE.load(); }
    // The process-file folder (a device path); a separator is added when missing.
    void setProcfilePath(const OMString& path);
    OMString getProcfilePath() const;
    void setFileName(const OMString& name);
    OMString getFileName() const;
    // Opens the named file for reading; on failure sends status 2005 with
    // commandId. False also for "." and "..".
    bool openFile(int commandId);
    // Each queues its event and returns at once.
    void inReadFile();
    void inWriteProcessFile(const CmdData* cmd);
    void inDeleteProcessFiles();
    void inReadDigitalInputs();
    void inReadDoorStatus();

    // On the file reader's thread.
    virtual void sendStatus(const char* text, int commandId, int code);
    virtual void sendFile(FeFile& file, const OMString& name);
    void trWriteProcessFile(const uint8_t* serialised, int length);
    void trDeleteProcessFiles();
    void trReadDigitalInputs();
    void trReadDoorStatus();

private:
    // Sends an id with data; nothing when the channel is closed.
    void sendReply(int32_t id, int32_t length, const uint8_t* pData);
    void sendBytes(const uint8_t* pData, int length);
    // Whether name is one plain file name that may go into the folder.
    static bool isPlainName(const char* name);

    std::atomic<State> m_state{State::None};

    mutable std::mutex m_channelMutex; // held while a reply goes out
    SerCmdHandlerCbIf* itsSerCmdHandlerCbIf = nullptr;
    bool m_closed = false; // set to null on purpose
    std::atomic<SerCmdHandlerImplWinCE*> itsSerCmdHandlerImplWinCE{nullptr};

    mutable std::mutex m_nameMutex;
    OMString procfilePath{kDefaultProcfilePath};
    OMString fileName;
    // Opened by openFile, handed to the next read request.
    std::unique_ptr<FeFile> m_file;
};
