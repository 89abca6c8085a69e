#pragma once
// The service command handler of the instrument: serves every command id of
// the service PC, drives the session through ServiceRun and takes its
// reports (SessionCbif), starts the two calibrations and takes theirs, and
// hands the file and input commands to its file reader.
//
//   serving --evCommandReceived / handleNextCommand--> serving
//
// Owns the two calibrations and the file reader (each with its own thread);
// the session owns the handler from the connection of the PC to the
// disconnection.
#include "SerCmdHandlerImplWin.h"

#include "CalibrateODCbif.h"
#include "CalibrateSystemCbif.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class AppSettings;
class CalibrateODImpl;
class CalibrateSystemImpl;
class CmdData;
class SerCmdFileRead;
class ServiceRun;
class SswRunCmd;

class SerCmdHandlerImplWinCE : public SerCmdHandlerImplWin,
                               public CalibrateSystemCbif,
                               public CalibrateODCbif {
public:
    static constexpr uint32_t kWashBufferReplyDelayMs = 500;
    static constexpr int32_t kMaxCommandId = 33;
    // A strip present but not valid or not finished.
    static constexpr int32_t kNoResult = 999000;

    // Creates both calibrations and the file reader, which starts at once.
    SerCmdHandlerImplWinCE();
    // With calibrations made by the caller (and a thread for the handler).
    SerCmdHandlerImplWinCE(std::unique_ptr<CalibrateODImpl> od, std::unique_ptr<CalibrateSystemImpl> system,
                           OMThread* context = nullptr);
    ~SerCmdHandlerImplWinCE() override;

    // Enters its state, then starts both calibrations.
    int startBehavior() override;

    // SerCmdHandler / ServiceCommandHandler
    void setItsServiceRun(ServiceRun* pServiceRun) override { itsServiceRun.store(pServiceRun); }
    ServiceRun* getItsServiceRun() const { return itsServiceRun.load(); }
    void setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf) override;
    // The settings for the calibrations; its process-file folder goes to the file reader.
    void setSettings(AppSettings* settings) override;
    AppSettings* getSettings() const { return m_settings.load(); }

    bool handleNextCommand() override;

    // SessionCbif (on the session's thread)
    void icRunCompleted() override;
    void icError(ERHError* error) override;
    void icStartUpFinished() override;
    void icLidClosed() override;
    void icLidOpened() override;
    void icAnalyseStepDone() override;
    void icRotatedToHome() override;
    void icRotateOneDone() override;
    void icServiceRunFinished() override;
    void icScanStripsDone() override;
    void icScanStripsWarning(ERHError* warning) override;
    void icServiceNotify() override;
    void icDisconnectedFromPC() override;
    void icShakeDone() override;
    void icSystemFlushed() override;
    void icSystemRinsed() override;
    void icTestPrintDone() override;
    void icWashBufferChanged() override;
    void icAnalyseFinished() override;
    void icNeedlesWashed() override;

    // CalibrateSystemCbif and CalibrateODCbif (on the calibrations' threads)
    void icCalibrationFailed(ERHError* error) override;
    void icSystemCalibrationFinished() override;
    void icODCalibrationFinished() override;

    CalibrateODImpl* getItsCalibrateODImpl() const { return itsCalibrateODImpl.get(); }
    CalibrateSystemImpl* getItsCalibrateSystemImpl() const { return itsCalibrateSystemImpl.get(); }
    SerCmdFileRead* getItsSerCmdFileRead() const { return itsSerCmdFileRead.get(); }

private:
    void prServe(const CmdData& cmd);
    void prReadFile(const CmdData& cmd);
    void prServiceAnalyse(const CmdData& cmd);
    void prRunCommand(const CmdData& cmd);
    void prReadAnalogInput();
    void prSetTargetTemperature(const CmdData& cmd);
    void prWriteFile(const CmdData& cmd);
    void prSetTempCalibValue(const CmdData& cmd);
    void prStoreTempCalibValue();
    void prStartSystemCalibration();
    void prStartODCalibration(const CmdData& cmd);
    // The session's operation of a session-driven command.
    void prDriveSession(int32_t id);
    // Whether the data holds the command's fixed part; a short one is logged.
    bool prHasData(const CmdData& cmd, int32_t needed) const;
    ServiceRun* prServiceRun() const;
    // The reader gets the handler's reply channel.
    SerCmdFileRead& prFileRead();

    std::unique_ptr<CalibrateODImpl> itsCalibrateODImpl;
    std::unique_ptr<CalibrateSystemImpl> itsCalibrateSystemImpl;
    std::atomic<AppSettings*> m_settings{nullptr};
    std::unique_ptr<SerCmdFileRead> itsSerCmdFileRead;
    std::atomic<ServiceRun*> itsServiceRun{nullptr};
    // The run commands handed to the session, which does not own them; kept
    // until the handler goes.
    std::vector<std::unique_ptr<SswRunCmd>> m_runCommands;
};
