/*
 * Serves the commands of the service PC. handleNextCommand takes one record and prServe picks the
 * branch by id; the branch answers at once, passes the work to the file reader, or starts an
 * operation on ServiceRun or a calibration. Such operations get this object as their callback and
 * report later through the ic methods, which send replies under the id of the command concerned.
 * The settings and the ServiceRun are atomic pointers to objects not owned here, and either can be
 * null when a command arrives.
 */
#include "SerCmdHandlerImplWinCE.h"

#include "CmdData.h"
#include "SerCmdBytes.h"
#include "SerCmdFileRead.h"
#include "SerCmdRecords.h"

#include "CalibrateODImpl.h"
#include "CalibrateSystemImpl.h"
#include "ODCalibrationCmd.h"
#include "ServiceRun.h"
#include "SswRunCmd.h"

#include "LumAnalogInputCtrl.h"
#include "LumAnalogOutputCtrl.h"
#include "LumLog.h"
#include "TemperatureMonitoring.h"
#include "appsettings.h"
#include "erherror.h"
#include "placontract.h"
#include "rotationplate.h"
#include "strip.h"

#include "plat/clock.h"
#include "plat/paths.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

namespace {

// Command ids of the service PC.
enum LinkCommandId : int32_t {
    kReadFile = 1,
    kServiceAnalyse = 2,
    kDeleteProcessFiles = 3,
    kWriteProcessFile = 4,
    kText = 5,
    kAck = 6,
    kRotate = 7,
    kRotateToHome = 8,
    kNotify = 9,
    kRefused10 = 10,
    kRefused11 = 11,
    kDigitalInputs = 12,
    kRefused13 = 13,
    kRefused14 = 14,
    kAnalogInput = 15,
    kOpenLid = 16,
    kCloseLid = 17,
    kRunCommand = 18,
    kChangeWashBuffer = 19,
    kWashNeedles = 20,
    kStatus = 21,
    kResend = 22,
    kWriteFile = 23,
    kTestPrint = 24,
    kTargetTemperature = 25,
    kShake = 26,
    kDoorStatus = 27,
    kStopAnalyse = 28,
    kCalibrateSystem = 29,
    kCalibrateOD = 30,
    kTempCalibValue = 31,
    kStoreTempCalib = 32,
    // Also the command id in status records that belong to no particular command, as for unknown
    // ids and session errors.
    kNone = 33,
};

// Status codes.
constexpr int kFileWriteFailed = 2002;
constexpr int kAnalogFailed = 23000;
constexpr int kUnknownCommand = 40000;

constexpr uint16_t kMakePermanent = 128;
constexpr uint32_t kActionDelayMs = 20;

// An OD in thousandths, rounded half up.
int32_t thousandths(double od) {
    // An OD of 1.2346 becomes 1234.6, then 1235.1, then 1235. floor sends halves upwards for
    // negative values too, so -1.5 thousandths gives -1.
    return static_cast<int32_t>(std::floor(od * 1000.0 + 0.5));
}

// The data as text: up to its terminator or its end.
OMString dataText(const CmdData& cmd) {
    const char* text = reinterpret_cast<const char*>(cmd.getData());
    if (text == nullptr) {
        return OMString();
    }
    // strnlen stops at the end of the data when there is no terminator, and the std::string then
    // supplies the one that c_str needs.
    const size_t n = strnlen(text, static_cast<size_t>(cmd.getLength()));
    return OMString(std::string(text, n).c_str());
}

} // namespace

SerCmdHandlerImplWinCE::SerCmdHandlerImplWinCE()
    : SerCmdHandlerImplWinCE(std::make_unique<CalibrateODImpl>(), std::make_unique<CalibrateSystemImpl>()) {}

SerCmdHandlerImplWinCE::SerCmdHandlerImplWinCE(std::unique_ptr<CalibrateODImpl> od,
                                               std::unique_ptr<CalibrateSystemImpl> system, OMThread* context)
    : SerCmdHandlerImplWin(context), itsCalibrateODImpl(std::move(od)),
      itsCalibrateSystemImpl(std::move(system)), itsSerCmdFileRead(std::make_unique<SerCmdFileRead>()) {
    // The reader has to know its handler before it starts, since it may work on its own thread
    // from then on.
    itsSerCmdFileRead->setItsSerCmdHandlerImplWinCE(this);
    itsSerCmdFileRead->startBehavior();
}

SerCmdHandlerImplWinCE::~SerCmdHandlerImplWinCE() {
    // Nothing leaves any more, whoever still reports; then the threads end.
    stopDispatching();
    // At this point the virtual setter behind closeChannel still resolves to this class's
    // override, which uses the file reader, so the call must come before the reader is reset. The
    // base destructor closes the channel again, but then the base version runs, which does not
    // touch the reader.
    closeChannel();
    itsSerCmdFileRead->setItsSerCmdHandlerCbIf(nullptr);
    itsSerCmdFileRead->setItsSerCmdHandlerImplWinCE(nullptr);
    itsSerCmdFileRead.reset();
    // Reset here and not left to member destruction: a calibration that still reports calls the ic
    // methods, which need this object whole.
    itsCalibrateODImpl.reset();
    itsCalibrateSystemImpl.reset();
    m_settings.store(nullptr);
    itsServiceRun.store(nullptr);
}

int SerCmdHandlerImplWinCE::startBehavior() {
    // Only the handler's own start result is returned; what the calibrations return is not looked
    // at.
    const int started = SerCmdHandlerImplWin::startBehavior();
    if (itsCalibrateODImpl) {
        itsCalibrateODImpl->startBehavior();
    }
    if (itsCalibrateSystemImpl) {
        itsCalibrateSystemImpl->startBehavior();
    }
    return started;
}

// Only null is passed on to the reader at once. A new channel reaches it with its next command,
// through prFileRead.
void SerCmdHandlerImplWinCE::setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf) {
    // The base goes first: when it returns, a send by the handler that was in progress has
    // finished and later ones see the new channel.
    SerCmdHandlerImplWin::setItsSerCmdHandlerCbIf(pCbIf);
    if (pCbIf == nullptr) {
        // The file reader must not answer through a channel that goes.
        itsSerCmdFileRead->setItsSerCmdHandlerCbIf(nullptr);
    }
}

void SerCmdHandlerImplWinCE::setSettings(AppSettings* settings) {
    m_settings.store(settings);
    // An empty path leaves the reader's folder as it was. A null pointer is stored all the same,
    // and the calibrations then get null.
    if (settings != nullptr && settings->getProcessFilePath()[0] != '\0') {
        itsSerCmdFileRead->setProcfilePath(settings->getProcessFilePath());
    }
}

SerCmdFileRead& SerCmdHandlerImplWinCE::prFileRead() {
    // Set again on each use, because setItsSerCmdHandlerCbIf hands the reader nothing but null.
    // Without this line the reader would have no channel to answer through.
    itsSerCmdFileRead->setItsSerCmdHandlerCbIf(getItsSerCmdHandlerCbIf());
    return *itsSerCmdFileRead;
}

ServiceRun* SerCmdHandlerImplWinCE::prServiceRun() const {
    // Loaded once, so the pointer checked is the pointer returned. Null is reported and still
    // returned, so callers have to test the result.
    ServiceRun* run = itsServiceRun.load();
    PLA_CHECK("Require", run != nullptr, "itsServiceRun!=NULL");
    return run;
}

bool SerCmdHandlerImplWinCE::prHasData(const CmdData& cmd, int32_t needed) const {
    if (cmd.getLength() >= needed) {
        return true;
    }
    LUM_LOG_ERROR(0, L"Service command %d dropped: %d data bytes, %d needed", cmd.getId(), cmd.getLength(),
                  needed);
    return false;
}

bool SerCmdHandlerImplWinCE::handleNextCommand() {
    PLA_INVARIANT(classInvariant());
    // The result is not used: without a channel the command is still taken and served, and its
    // reply ends in sendBytes.
    PLA_CHECK("Require", getItsSerCmdHandlerCbIf() != nullptr, "getItsSerCmdHandlerCbIf()!=NULL");
    // Takes over the record from pending and deletes it when this method returns, so whoever is
    // given a pointer to the command must not use it after that.
    std::unique_ptr<CmdData> cmd(takeNextCommand());
    if (!cmd) {
        return false;
    }
    PLA_CHECK("Check expr", cmd != nullptr, "cmd!=NULL");
    prServe(*cmd);
    return true;
}

void SerCmdHandlerImplWinCE::prServe(const CmdData& cmd) {
    const int32_t id = cmd.getId();
    // Ids 1 to 33 pass. An id of 0 or 34 is answered with status code 40000 under command id 33,
    // while 33 itself passes and is ignored further down.
    if (id < 1 || id > kMaxCommandId) {
        PLA_CHECK("Assert", false, "FALSE");
        LUM_LOG_ERROR(0, L"Unknown Service Command\n");
        sendStatus("Unknown Service Command\n", kNone, kUnknownCommand);
        return;
    }
    switch (id) {
    case kReadFile:
        prReadFile(cmd);
        break;
    case kServiceAnalyse:
        prServiceAnalyse(cmd);
        break;
    case kDeleteProcessFiles:
        prFileRead().inDeleteProcessFiles();
        break;
    case kWriteProcessFile:
        prFileRead().inWriteProcessFile(&cmd);
        break;
    case kDigitalInputs:
        prFileRead().inReadDigitalInputs();
        break;
    case kDoorStatus:
        prFileRead().inReadDoorStatus();
        break;
    case kText:
        (void)dataText(cmd); // read and dropped
        break;
    case kNotify:
        // The reply below goes out whether or not there is a ServiceRun to notify.
        if (ServiceRun* run = prServiceRun()) {
            run->notify();
        }
        sendReply(kNotify, 0, nullptr);
        break;
    case kAnalogInput:
        prReadAnalogInput();
        break;
    case kRunCommand:
        prRunCommand(cmd);
        break;
    case kWriteFile:
        prWriteFile(cmd);
        break;
    case kTargetTemperature:
        prSetTargetTemperature(cmd);
        break;
    case kCalibrateSystem:
        prStartSystemCalibration();
        break;
    case kCalibrateOD:
        prStartODCalibration(cmd);
        break;
    case kTempCalibValue:
        prSetTempCalibValue(cmd);
        break;
    case kStoreTempCalib:
        prStoreTempCalibValue();
        break;
    // These commands need nothing but their id and a ServiceRun; data sent with them is not read.
    case kRotate:
    case kRotateToHome:
    case kOpenLid:
    case kCloseLid:
    case kChangeWashBuffer:
    case kWashNeedles:
    case kTestPrint:
    case kShake:
    case kStopAnalyse:
        prDriveSession(id);
        break;
    // Refused ids fail the contract check, but the PC gets no status for them.
    case kRefused10:
    case kRefused11:
    case kRefused13:
    case kRefused14:
        PLA_CHECK("Assert", false, "false");
        break;
    // Valid ids with no work and no reply. 21 is the id under which the handler sends its own
    // status records.
    case kAck:
    case kStatus:
    case kResend:
    case kNone:
    default:
        break;
    }
}

void SerCmdHandlerImplWinCE::prDriveSession(int32_t id) {
    // When there is no ServiceRun the failed contract check is the only trace; no status is sent.
    ServiceRun* run = prServiceRun();
    if (run == nullptr) {
        return;
    }
    switch (id) {
    case kRotate:
        // The handler passes itself as the callback. The reply does not leave here but when the
        // session reports, for this command in icRotateOneDone.
        run->rotate(this);
        break;
    case kRotateToHome:
        run->rotateToHome(this);
        break;
    case kOpenLid:
        run->openLid(this);
        break;
    case kCloseLid:
        run->closeLid(this);
        break;
    case kChangeWashBuffer:
        run->changeWashBuffer(this);
        break;
    case kWashNeedles:
        run->washNeedles(this);
        break;
    case kTestPrint:
        run->testPrint(this);
        break;
    case kShake:
        run->shake(this);
        break;
    case kStopAnalyse:
        run->stopAnalyse(this);
        break;
    default:
        break;
    }
}

void SerCmdHandlerImplWinCE::prReadFile(const CmdData& cmd) {
    SerCmdFileRead& reader = prFileRead();
    // The name must be set before openFile, which works on it. If the open fails, nothing is sent
    // from here.
    reader.setFileName(dataText(cmd));
    if (reader.openFile(kReadFile)) {
        reader.inReadFile();
    }
}

void SerCmdHandlerImplWinCE::prServiceAnalyse(const CmdData& cmd) {
    ServiceRun* run = prServiceRun();
    const auto strips = ServiceStripCmd::parse(cmd.getData(), cmd.getLength());
    if (!strips) {
        // Called for its log line alone; parse has already found the data missing or shorter than
        // the mask.
        prHasData(cmd, ServiceStripCmd::kMaskSize);
        return;
    }
    if (run == nullptr) {
        return;
    }
    // The strip has to be added before the analysis starts, and a result of 0 ends the command
    // without one. The reply to a started analysis comes from icRunCompleted.
    const int r = run->addServiceStrip(strips->getMask(), strips->getData(), strips->getDataLength());
    if (r != 0) {
        run->startServiceAnalyse(this);
    }
}

void SerCmdHandlerImplWinCE::prRunCommand(const CmdData& cmd) {
    ServiceRun* run = prServiceRun();
    // The length is tested first, so a short command is logged even when there is no ServiceRun.
    if (!prHasData(cmd, SswRunCmd::kWireLength) || run == nullptr) {
        return;
    }
    // The vector holds pointers, so when it grows the records stay where they are and addresses
    // already given to the session remain valid. Storing the records by value would break that.
    m_runCommands.push_back(std::make_unique<SswRunCmd>(cmd.getData()));
    run->runCommand(this, m_runCommands.back().get());
}

void SerCmdHandlerImplWinCE::prReadAnalogInput() {
    LumAnalogInputCtrl* control = LumAnalogInputCtrl::instance();
    LumAnalogInput* input =
        control != nullptr ? control->getAnalogInput(AI_SENSOR_CLIMA_TEMP_LEVEL) : nullptr;
    unsigned short value = 0;
    // A missing controller, a missing input and a failed read all end in the same status, with
    // code 23000.
    if (input == nullptr || input->getValue(value) != LUM_OK) {
        sendStatus("Falied to read AnalogInput", kAnalogInput, kAnalogFailed);
        return;
    }
    uint8_t data[2];
    sercmd::writeUInt16(data, value);
    // The local buffer may end with this method, because sendReply copies the data and sends it
    // before it returns.
    sendReply(kAnalogInput, 2, data);
}

void SerCmdHandlerImplWinCE::prSetTargetTemperature(const CmdData& cmd) {
    // The fixed part is one switch byte and a four-byte integer. A first byte of 1 with 370 in
    // bytes 1 to 4 sets the target to 370; a first byte of 0 resets the target, and the integer is
    // ignored though it must be present.
    if (!prHasData(cmd, 5)) {
        return;
    }
    TemperatureMonitoring* regulation = TemperatureMonitoring::instance();
    if (regulation != nullptr) {
        if (cmd.getData()[0] != 0) {
            regulation->setTargetTemperature(sercmd::readInt32(cmd.getData() + 1));
        } else {
            regulation->resetTargetTemperature();
        }
    }
    // Sent even when there is no regulation to set, so the echo shows that the command arrived and
    // not that the target was taken.
    sendCommand(cmd); // the PC gets its own bytes back
}

void SerCmdHandlerImplWinCE::prWriteFile(const CmdData& cmd) {
    // Blocks the dispatching thread, so other pending commands wait as well.
    plat::sleepMs(kActionDelayMs);
    const auto file = FileCmd::parse(cmd.getLength(), cmd.getData());
    // The name fits the device, and its folder lies inside the data root once
    // links are resolved (a link in the file's place is replaced, not
    // followed); written beside and renamed over, so a failed write keeps
    // the old file, and the old file's mode stays.
    std::optional<std::filesystem::path> target;
    // strlen leaves out the terminator, so the strict comparison keeps room for it within the
    // device's limit.
    if (file && file->getName()[0] != '\0' && std::strlen(file->getName()) < plat::kMaxDevicePath) {
        target = plat::resolvePath(file->getName());
        if (target && !plat::isWithin(plat::dataRoot(), target->parent_path())) {
            target.reset();
        }
    }
    // An empty target skips the write by short circuit. A bad record, a refused name and a failed
    // write therefore all give status code 2002.
    const bool written =
        target && plat::writeFileAtomicHost(*target, std::string_view(reinterpret_cast<const char*>(file->getData()),
                                                                      static_cast<size_t>(file->getLength())));
    if (!written) {
        PLA_CHECK("Assert", false, "false");
        sendStatus("Failed to write file", kWriteFile, kFileWriteFailed);
        LUM_LOG_ERROR(0, L"Failed to write file");
        return;
    }
    sendReply(kWriteFile, 0, nullptr);
}

void SerCmdHandlerImplWinCE::prSetTempCalibValue(const CmdData& cmd) {
    if (!prHasData(cmd, 2)) {
        return;
    }
    const uint16_t value = sercmd::readUInt16(cmd.getData());
    LumAnalogOutputCtrl* control = LumAnalogOutputCtrl::instance();
    LumAnalogOutput* output = control != nullptr ? control->getAnalogOutput(AO_TEMP_CALIB_TMP) : nullptr;
    // LUM_ERROR takes the place of a missing output, so the one test below covers both a missing
    // and a failing output.
    const LUM_RETVAL result = output != nullptr ? output->setOutputLevel(value) : LUM_ERROR;
    // Logged before the result is tested, so this line also appears for a value that was not set.
    LUM_LOG_INFO(0, L"Set temp calib value temp %d\n", value);
    if (result != LUM_OK) {
        sendStatus("Falied to set Analog Output", kTempCalibValue, kAnalogFailed);
        return;
    }
    sendReply(kTempCalibValue, 0, nullptr);
}

void SerCmdHandlerImplWinCE::prStoreTempCalibValue() {
    LumAnalogOutputCtrl* control = LumAnalogOutputCtrl::instance();
    LumAnalogOutput* output = control != nullptr ? control->getAnalogOutput(AO_OD_CALIB_PRM) : nullptr;
    // As in prSetTempCalibValue, a missing output counts as an error. The value written is the
    // constant kMakePermanent and nothing from the command.
    const LUM_RETVAL result = output != nullptr ? output->setOutputLevel(kMakePermanent) : LUM_ERROR;
    LUM_LOG_INFO(0, L"Set temp calib value permanent \n");
    if (result != LUM_OK) {
        sendStatus("Falied to set Teperature Permanent", kStoreTempCalib, kAnalogFailed);
        return;
    }
    sendReply(kStoreTempCalib, 0, nullptr);
}

void SerCmdHandlerImplWinCE::prStartSystemCalibration() {
    if (itsCalibrateSystemImpl) {
        // Returns without a reply. The PC hears the outcome from icSystemCalibrationFinished, or
        // from icCalibrationFailed as a status.
        itsCalibrateSystemImpl->startCalibration(this, m_settings.load());
    }
}

void SerCmdHandlerImplWinCE::prStartODCalibration(const CmdData& cmd) {
    if (!prHasData(cmd, ODCalibrationCmd::kWireLength)) {
        return;
    }
    // A local record whose address goes to startCalibration; it exists only until this method
    // returns.
    const ODCalibrationCmd record(cmd.getData());
    if (itsCalibrateODImpl) {
        itsCalibrateODImpl->startCalibration(this, m_settings.load(), &record);
    }
    // Written for each command that is long enough, although at error level, so the line alone
    // does not mean a failure.
    LUM_LOG_ERROR(0, L"Run calibrate OD Service Command\n");
}

// --- SessionCbif ---

void SerCmdHandlerImplWinCE::icRunCompleted() {
    // Each item ends in one of three ways: 0 where there is no strip, kNoResult (999000) where the
    // strip is not valid or not finished, else the OD in thousandths, so 1.25 is sent as 1250. The
    // zero initialisation is what gives the first case its value.
    int32_t samples[ODResultRecord::kItems] = {};
    int32_t cutOffs[ODResultRecord::kItems] = {};
    RotationPlate* plate = RotationPlate::instance();
    for (int i = 0; i < ODResultRecord::kItems; ++i) {
        Strip* s = plate != nullptr ? plate->getStrip(i) : nullptr;
        if (s == nullptr) {
            LUM_LOG_DEVINFO(0, L"Strip==NULL");
            continue;
        }
        if (s->getStatus() == StripStatus::Valid && s->getState() == StripState::Finished) {
            samples[i] = thousandths(s->getOdSample());
            cutOffs[i] = thousandths(s->getCutOff());
            LUM_LOG_DEVINFO(0, L"OD Sample for strip #%d = %f", i, s->getOdSample());
            LUM_LOG_DEVINFO(0, L"OD CutOff for strip #%d = %f", i, s->getCutOff());
            LUM_LOG_DEVINFO(0, L"OD Sample AfterConv to int for strip #%d = %d", i, samples[i]);
        } else {
            samples[i] = cutOffs[i] = kNoResult;
            LUM_LOG_DEVINFO(0, L"Wrong state =%d or status=%d on Strip", s->getState(), s->getStatus());
        }
    }
    const ODResultRecord record(samples, cutOffs);
    sendReply(kServiceAnalyse, record.getSize(), record.getBytes());
}

void SerCmdHandlerImplWinCE::icError(ERHError* error) {
    // Read before the delete below, since this call owns the error. A null error still sends a
    // status, with code 0.
    const int code = error != nullptr ? error->getErrorCode() : 0;
    sendStatus("Error Received from Session class", kNone, code);
    delete error;
}

void SerCmdHandlerImplWinCE::icStartUpFinished() {
    // Not expected while the handler serves the PC. As with the other reports that only fail a
    // check, nothing is sent.
    PLA_CHECK("Assert", false, "false");
}

void SerCmdHandlerImplWinCE::icLidClosed() {
    sendReply(kCloseLid, 0, nullptr);
}

void SerCmdHandlerImplWinCE::icLidOpened() {
    sendReply(kOpenLid, 0, nullptr);
}

// Single steps are not passed on; the PC gets the results of an analysis from icRunCompleted.
void SerCmdHandlerImplWinCE::icAnalyseStepDone() {}

void SerCmdHandlerImplWinCE::icRotatedToHome() {
    sendReply(kRotateToHome, 0, nullptr);
}

void SerCmdHandlerImplWinCE::icRotateOneDone() {
    // This reply carries one zero byte, unlike the empty replies of the other movements.
    const uint8_t zero = 0;
    sendReply(kRotate, 1, &zero);
}

void SerCmdHandlerImplWinCE::icServiceRunFinished() {
    RotationPlate* plate = RotationPlate::instance();
    Strip* pStrip = nullptr;
    // Positions count from 1 here, while getStrip in icRunCompleted counts from 0. The search
    // stops at the first strip, so with strips at 5 and 12 the one at 12 is taken.
    for (int p = 1; p <= 30 && pStrip == nullptr && plate != nullptr; ++p) {
        if (p != 5) { // a strip at position 5 is never the service strip
            pStrip = plate->getStripAtPosition(p);
        }
    }
    StripResultRecord record;
    // Without a strip the record keeps its initial values and is still sent, so the PC is not left
    // without a reply to its run command.
    if (PLA_CHECK("Ensure", pStrip != nullptr, "pStrip != NULL")) {
        // Only the status counts here; icRunCompleted also asks for the Finished state.
        if (pStrip->getStatus() == StripStatus::Valid) {
            record.setODSample(thousandths(pStrip->getOdSample()));
            record.setCutOff(thousandths(pStrip->getCutOff()));
        } else {
            record.setODSample(kNoResult);
            record.setCutOff(kNoResult);
        }
        record.setBarcode(pStrip->getBarcode().getBuffer());
    } else {
        LUM_LOG_DEVINFO(0, L"No strip Found");
    }
    uint8_t data[StripResultRecord::kSize];
    record.serialise(data);
    sendReply(kRunCommand, StripResultRecord::kSize, data);
}

void SerCmdHandlerImplWinCE::icScanStripsDone() {}

void SerCmdHandlerImplWinCE::icScanStripsWarning(ERHError* warning) {
    delete warning; // handed over with the call
}

void SerCmdHandlerImplWinCE::icServiceNotify() {
    PLA_CHECK("Assert", false, "false");
}

void SerCmdHandlerImplWinCE::icDisconnectedFromPC() {
    PLA_CHECK("Assert", false, "false");
}

void SerCmdHandlerImplWinCE::icShakeDone() {
    sendReply(kShake, 0, nullptr);
}

void SerCmdHandlerImplWinCE::icSystemFlushed() {
    PLA_CHECK("Assert", false, "false");
}

void SerCmdHandlerImplWinCE::icSystemRinsed() {
    PLA_CHECK("Assert", false, "false");
}

void SerCmdHandlerImplWinCE::icTestPrintDone() {
    sendReply(kTestPrint, 0, nullptr);
}

void SerCmdHandlerImplWinCE::icWashBufferChanged() {
    // Holds up the reporting thread for half a second, so the session can do nothing else on it
    // meanwhile.
    plat::sleepMs(kWashBufferReplyDelayMs);
    sendReply(kChangeWashBuffer, 0, nullptr);
}

void SerCmdHandlerImplWinCE::icAnalyseFinished() {}

void SerCmdHandlerImplWinCE::icNeedlesWashed() {
    sendReply(kWashNeedles, 0, nullptr);
}

// --- calibrations ---

void SerCmdHandlerImplWinCE::icCalibrationFailed(ERHError* error) {
    // Owns the error as icError does, and reads its code before deleting it. The status names the
    // system calibration command whatever the error is.
    const int code = error != nullptr ? error->getErrorCode() : 0;
    sendStatus("Failed to calibrate rotating plate", kCalibrateSystem, code);
    delete error;
}

void SerCmdHandlerImplWinCE::icSystemCalibrationFinished() {
    // Runs on the calibration's thread; the channel mutex in sendBytes keeps this reply apart from
    // those of other threads.
    sendReply(kCalibrateSystem, 0, nullptr);
}

void SerCmdHandlerImplWinCE::icODCalibrationFinished() {
    sendReply(kCalibrateOD, 0, nullptr);
}
