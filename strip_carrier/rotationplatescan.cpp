// The strip scan and the operations that place strips from barcodes and
// process files: the scan of the whole plate, the checks of the strips, the
// process parameters of a run, the one-strip barcode read and the service
// and test set-ups.
//
// Every read position is approached so that the last move runs forward (the
// scan direction) over at least kOvershoot steps, which takes up the play of
// the drive. Each strip then sweeps under the reader over twice the half
// angle, and a step of the rest of the pitch brings the next one to half a
// sweep before the reader.
#include "rotationplateimpl.h"

#include "analyte.h"
#include "barbarcode16.h"
#include "barinternalbarcodereader.h"
#include "dispense.h"
#include "rotationplatecbif.h"
#include "strip.h"
#include "stripexpiry.h"

#include "cfgconfighandler.h"
#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"
#include "LumStepperMotor.h"

#include "plat/paths.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::int64_t kOvershoot = 3413;
// The sweep under the reader and the step to the next strip share this speed and ramp; the
// approaches go through moveRelative and do not use them.
constexpr unsigned kSweepSpeed = 800;
constexpr unsigned kSweepRamp = 2000;

// Besides a failed move, this number is reported when the motor or the barcode reader is absent.
constexpr int kMoveFailed = 11000;
constexpr int kExpired = 11002;
constexpr int kNoDefinition = 11003;
constexpr int kNoDispenseSteps = 11004;
constexpr int kBarcodeClash = 11005;
constexpr int kStripMoved = 11006;
constexpr int kNoStrips = 11007;
constexpr int kIncompleteCalculations = 11008;
constexpr int kNoProcessParameter = 5000;

// checkStrips returns one of these three. The scan goes on after an expiry and ends in a warning,
// while a clash ends it with an error.
constexpr int kNoFinding = 0;
constexpr int kExpiryFinding = 1;
constexpr int kClashFinding = 2;

// A string without a buffer reads as empty, so the result can go straight into a string_view or a
// log call. The pointer belongs to the string and must not outlive it.
const char* textOf(const OMString& s) {
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

// The config handler signals an absent integer by this one reserved value, so each integer read
// from a file has to pass here before it is used as a number.
bool isMissing(int value) {
    return value == CfgConfigHandler::kMissingInt;
}

// Only a plain name in the process-file folder names a test definition: a
// separator or ".." would reach another file.
bool isPlainFileName(const OMString& name) {
    const std::string_view text = textOf(name);
    // The ".." test looks anywhere in the name, so "a..ini" is refused as well as "../a.ini",
    // while "1111.ini" passes. An empty name is refused too.
    return !text.empty() && text.find_first_of("/\\") == std::string_view::npos &&
           text.find("..") == std::string_view::npos;
}

// The % operator keeps the sign of a negative value, which would give a negative item index. For
// example -15 and 30 give -15 % 30 = -15, then -15 + 30 = 15, and the last % 30 leaves 15.
int floorMod(int value, int modulus) {
    return ((value % modulus) + modulus) % modulus;
}

bool sameText(const OMString& a, const OMString& b) {
    return std::string_view(textOf(a)) == std::string_view(textOf(b));
}

} // namespace

// ------------------------------------------------------------------ moves

std::int64_t RotationPlateImpl::halfAngle() const {
    // Only the size of the configured angle counts, not its sign. Widening before taking the
    // absolute value keeps even the smallest int from overflowing.
    return std::llabs(static_cast<long long>(m_barcodeHalfAngle));
}

// Runs back first (direction 0) and then forward (direction 1), with the difference of the two
// moves equal to the distance. A distance of 1000 gives 3413 back and 4413 forward; -1000 gives
// 4413 back and 3413 forward. A distance of zero moves nothing at all.
ERHError* RotationPlateImpl::prApproach(std::int64_t distance) {
    if (distance == 0) {
        return nullptr;
    }
    const std::int64_t back = distance > 0 ? kOvershoot : kOvershoot - distance;
    const std::int64_t forward = distance > 0 ? distance + kOvershoot : kOvershoot;
    if (ERHError* error = moveRelative(static_cast<unsigned>(back), 0)) {
        // The forward part is skipped when the backward part failed, so after an error the plate
        // is not at the wanted position.
        return error;
    }
    return moveRelative(static_cast<unsigned>(forward), 1);
}

// Ends at the barcode offset less one half angle from where the plate stood. The second approach
// matters even though it goes backwards overall: it too finishes with a forward run, so the sweep
// continues in the same direction.
ERHError* RotationPlateImpl::prApproachReading() {
    if (ERHError* error = prApproach(m_barcodeOffset)) {
        return error;
    }
    return prApproach(-halfAngle());
}

// Undoes prApproachReading with the opposite distances in reverse order. The two together add up
// to zero, so what remains of a reading is just the turn made between them.
ERHError* RotationPlateImpl::prLeaveReading() {
    if (ERHError* error = prApproach(halfAngle())) {
        return error;
    }
    return prApproach(-static_cast<std::int64_t>(m_barcodeOffset));
}

// Passes steps to the motor as an unsigned count, so they must not be negative. failureText is a
// format that takes two integers, the steps and the motor's return code. A returned error belongs
// to the caller.
ERHError* RotationPlateImpl::prTurnForward(std::int64_t steps, const wchar_t* failureText) {
    if (steps == 0) {
        return nullptr;
    }
    const LUM_RETVAL rc = itsRotatorMotor->moveRel(static_cast<unsigned>(steps), kSweepSpeed, kSweepRamp, 1);
    if (rc != LUM_OK) {
        LUM_LOG_ERROR(0, failureText, static_cast<int>(steps), static_cast<int>(rc));
        return new ERHError(kMoveFailed, 1, 0);
    }
    return nullptr;
}

ERHError* RotationPlateImpl::prReadPosition(BarInternalBarcodeReader& reader, const wchar_t* failureText,
                                            std::unique_ptr<BarBarcode16>& code) {
    // The reader has to be listening before the plate starts to turn, or the beginning of the
    // sweep would be lost.
    reader.inStartReading();
    ERHError* error = prTurnForward(2 * halfAngle(), failureText);
    // The window is closed also after a failed sweep, so that it serves the
    // next reading afresh.
    code.reset(reader.inGetLastStripId());
    return error;
}

// Sweep and step together make one strip pitch. With a pitch of 2000 steps and a half angle of
// 300, the sweep takes 600 and this step the remaining 1400. The pitch must therefore be no
// smaller than the sweep.
ERHError* RotationPlateImpl::prStepToNextPosition(const wchar_t* failureText) {
    return prTurnForward(m_stepsBetweenStrips - 2 * halfAngle(), failureText);
}

// ------------------------------------------------------------------- scan

void RotationPlateImpl::prScanStrips(RotationPlateCbif* pCaller) {
    static const wchar_t* const kFailure = L" ScanStrips  itsRotatorMotor->move(%d) Error=%d";
    // A null caller keeps the receiver that was set before.
    if (pCaller != nullptr) {
        itsRotationPlateCbif.store(pCaller);
    }
    // Without the motor or the reader nothing can be scanned; the caller
    // still hears the end of its request.
    if (!PLA_CHECK("Require", itsRotatorMotor != nullptr, "itsRotatorMotor!=NULL")) {
        prReportError(new ERHError(kMoveFailed, 1, 0));
        return;
    }
    BarInternalBarcodeReader* reader = BarInternalBarcodeReader::instance();
    if (reader == nullptr) {
        prReportError(new ERHError(kMoveFailed, 1, 0));
        return;
    }
    if (ERHError* error = goHome()) {
        prReportError(error);
        return;
    }
    const int readerPos = reader->inGetReaderPosition();
    // The counter says which item stands at the reader; the turn leaves it.
    const int stripOnePos = m_stripOnePos.load();
    if (ERHError* error = prApproachReading()) {
        prReportError(error);
        return;
    }
    bool anyBuilt = false;
    // The test code of the last strip read names the process file for the whole run. That is
    // enough because checkStrips has by then refused a plate whose strips differ in performance
    // number.
    OMString lastTestCode;
    for (int k = 0; k < kPlateItems; ++k) {
        // Solves the position formula of the counter for the item. With the reader at 5 and the
        // counter at 20, k = 0 gives floorMod(-15, 30) = 15, and item 15 does stand at ((20 - 1 +
        // 15) mod 30) + 1 = 5. Forward steps lower the outer positions, so the next item to arrive
        // is the one with the next higher index.
        const int index = floorMod(readerPos - stripOnePos + k, kPlateItems);
        Strip* old = getStrip(index);
        std::unique_ptr<BarBarcode16> code;
        if (ERHError* error = prReadPosition(*reader, kFailure, code)) {
            prReportError(error);
            return;
        }
        if (code != nullptr && code->isValueValid()) {
            Strip* built = nullptr;
            if (ERHError* error = prBuildStrip(*code, built)) {
                prReportError(error);
                return;
            }
            // Holds the new strip until it is placed, so that the return on a mismatch below frees
            // it.
            std::unique_ptr<Strip> strip(built);
            // On a repeated scan an item must show the same barcode as before; an item that was
            // empty accepts any strip. On a mismatch the old strip stays on its item.
            if (old != nullptr && !sameText(old->getBarcode(), strip->getBarcode())) {
                LUM_LOG_ERROR(0, L"The strip has changed place according to first scan");
                prReportError(new ERHError(kStripMoved, 0, 1));
                return;
            }
            lastTestCode = strip->getTestCode();
            setPlateItemStrip(index, strip.release());
            delete old; // placing does not delete the strip it replaces
            anyBuilt = true;
        } else if (old != nullptr) {
            // No code, or one that is not valid, counts as an empty place, so a strip known from
            // an earlier scan is dropped.
            deleteStrip(index);
        }
        code.reset();
        // The step follows the last item too. Only then do the moves add up to 30 whole pitches,
        // which lets the counter stay as it was.
        if (ERHError* error = prStepToNextPosition(kFailure)) {
            prReportError(error);
            return;
        }
    }
    if (ERHError* error = prLeaveReading()) {
        prReportError(error);
        return;
    }

    // The statuses have to be set before readProcessFile, which counts the valid strips through
    // findStrips.
    const int result = checkStrips();
    if (result == kClashFinding) {
        LUM_LOG_ERROR(0, L"Barcode Error");
        prReportError(new ERHError(kBarcodeClash, 0, 1));
        return;
    }
    if (!anyBuilt) {
        LUM_LOG_ERROR(0, L"No Strips found");
        prReportError(new ERHError(kNoStrips, 0, 2));
        return;
    }
    if (!readProcessFile(lastTestCode + ".ini")) {
        return; // it has reported why
    }
    RotationPlateCbif* receiver = itsRotationPlateCbif.load();
    if (receiver == nullptr) {
        return;
    }
    // The receiver gets either the warning or the plain end, not both. In both cases the run
    // parameters and dispense steps have already been handed on.
    if (result == kExpiryFinding) {
        receiver->icScanStripsWarning(new ERHError(kExpired, 0, 2));
    } else {
        receiver->icScanStripsDone();
    }
}

// On success the caller owns the strip; on an error strip stays null.
ERHError* RotationPlateImpl::prBuildStrip(const BarBarcode16& code, Strip*& strip) {
    strip = nullptr;
    const OMString fileName = code.getTestCode() + ".ini";
    CfgConfigHandler* config = CfgConfigHandler::instance();
    OMString perf;
    OMString name;
    if (config != nullptr && isPlainFileName(fileName)) {
        perf = config->getStringIn(m_processFilePath, "Parameters", "PerformanceNr", fileName);
        name = config->getStringIn(m_processFilePath, "TestType", "TestName", fileName);
    }
    // The performance number doubles as the test that the definition exists: an absent config
    // handler, a refused name and an absent entry all leave it empty. Past this point config is
    // known to be non-null, which the reads below rely on. An empty test name is accepted.
    if (perf.getLength() == 0) {
        LUM_LOG_ERROR(0, L"Failed to open or find %S", textOf(fileName));
        return new ERHError(kNoDefinition, 0, 1);
    }
    auto readInt = [&](const char* section, const char* key) {
        return config->getIntIn(m_processFilePath, section, key, fileName);
    };
    int rounds = readInt("Incubation", "Rounds");
    if (isMissing(rounds)) {
        LUM_LOG_ERROR(0, L"Failed reading test definition file=%S", textOf(fileName));
        LUM_LOG_ERROR(0, L"Failed reading Incubation Rounds");
        // Missing rounds are logged and taken as 0, whereas a gap in the calculation values below
        // refuses the strip.
        rounds = 0;
    }
    const int calcMethod = readInt("Calculations", "CalcMethod");
    const int min = readInt("Calculations", "Min");
    const int max = readInt("Calculations", "Max");
    const OMString units = config->getStringIn(m_processFilePath, "Calculations", "Units", fileName);
    const int calA = readInt("Calculations", "CalibratorA");
    const int calB = readInt("Calculations", "CalibratorB");
    const int calC = readInt("Calculations", "CalibratorC");
    const int calD = readInt("Calculations", "CalibratorD");
    if (isMissing(calcMethod) || isMissing(min) || isMissing(max) || units.getLength() == 0 || isMissing(calA) ||
        isMissing(calB) || isMissing(calC) || isMissing(calD)) {
        LUM_LOG_ERROR(0, L"Failed reading test definition file=%S", textOf(fileName));
        LUM_LOG_ERROR(0, L"calcMethod=%d", calcMethod);
        LUM_LOG_ERROR(0, L"borderlineMin=%d", min);
        LUM_LOG_ERROR(0, L"calibratorA=%d calibratorB=%d calibratorC=%d calibratorD=%d", calA, calB, calC, calD);
        return new ERHError(kIncompleteCalculations, 1, 0);
    }
    auto built = std::make_unique<Strip>();
    built->setCalcMethod(calcMethod);
    built->setBorderlineMin(min);
    built->setBorderlineMax(max);
    built->setUnits(units);
    built->setCalibratorA(calA);
    built->setCalibratorB(calB);
    built->setCalibratorC(calC);
    built->setCalibratorD(calD);
    built->setBarcode(code.getValue());
    built->setExpiryMonth(code.getExpiryMonth());
    // Just the year digit from the barcode is stored; checkStrips works out the expiry year from
    // it and today's year.
    built->setExpiryYear(code.getExpiryYearDigit());
    built->setCalibratorAIndex(code.getCalibratorAIndex());
    built->setCalibratorCIndex(code.getCalibratorCIndex());
    built->setCalibratorDIndex(code.getCalibratorDIndex());
    built->setExpiryText(code.getExpiryText());
    built->setTestCode(code.getTestCode());
    built->setPerformanceNr(perf);
    built->setTestName(name);
    built->setIncubationRounds(rounds);
    strip = built.release();
    return nullptr;
}

// ----------------------------------------------------------------- checks

int RotationPlateImpl::checkStrips() {
    PLA_INVARIANT(classInvariant());
    // The date is taken once, so all strips are judged against the same day even if midnight
    // passes.
    const plat::LocalTime today = m_dateSource ? m_dateSource() : plat::localTime();
    const int year = static_cast<int>(today.year);
    const int month = static_cast<int>(today.month);
    // Every strip starts valid; a clash then keeps both strips of the pair
    // out, whatever a later comparison finds.
    for (int p = 1; p <= kPlateItems; ++p) {
        if (Strip* s = getStripAtPosition(p)) {
            s->setStatus(StripStatus::Valid);
        }
    }
    int result = kNoFinding;
    for (int p = 1; p <= kPlateItems; ++p) {
        Strip* s = getStripAtPosition(p);
        if (s == nullptr) {
            continue;
        }
        // Starting at p + 1 compares each pair once. A later pair may change Duplicate to Invalid
        // or back, but no comparison restores Valid. With two equal barcodes at 1 and 2 and
        // another performance number at 3, strips 1 and 2 first become Duplicate, and the pairs
        // 1-3 and 2-3 then make all three Invalid.
        for (int q = p + 1; q <= kPlateItems; ++q) {
            Strip* t = getStripAtPosition(q);
            if (t == nullptr) {
                continue;
            }
            // One strip with a different performance number clashes with every other strip, so the
            // whole plate ends up without a valid one.
            if (!sameText(s->getPerformanceNr(), t->getPerformanceNr())) {
                s->setStatus(StripStatus::Invalid);
                t->setStatus(StripStatus::Invalid);
                result = kClashFinding;
            } else if (sameText(s->getBarcode(), t->getBarcode())) {
                s->setStatus(StripStatus::Duplicate);
                t->setStatus(StripStatus::Duplicate);
                result = kClashFinding;
            }
        }
        // Every comparison of s is made by now; a clash stays its status.
        const int expiry = stripexpiry::expiryYear(year, s->getExpiryYear());
        if (stripexpiry::isExpired(expiry, s->getExpiryMonth(), year, month)) {
            if (s->getStatus() == StripStatus::Valid) {
                s->setStatus(StripStatus::Expired);
            }
            // An expired strip that also clashes keeps its clash status, and the result stays at
            // the higher finding.
            if (result == kNoFinding) {
                result = kExpiryFinding; // never downgrades a clash
            }
        }
    }
    return result;
}

// ------------------------------------------------------ process parameters

bool RotationPlateImpl::readProcessFile(OMString fileName) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", fileName.getLength() > 0, "fileName.getLength() > 0") ||
        !isPlainFileName(fileName)) {
        LUM_LOG_ERROR(0, L"Failed to open or find %S", textOf(fileName));
        prReportError(new ERHError(kNoDefinition, 0, 1));
        return false;
    }
    CfgConfigHandler* config = CfgConfigHandler::instance();
    if (config == nullptr) {
        prReportError(new ERHError(kNoDefinition, 0, 1));
        return false;
    }
    const int timeslot = config->getIntIn(m_processFilePath, "Parameters", "Timeslot", fileName);
    if (isMissing(timeslot)) {
        // A run without its time slot cannot be timed: the run is refused.
        LUM_LOG_ERROR(0, L"Failed to read Timeslot from performance description.ini file");
        prReportError(new ERHError(kNoProcessParameter, 1, 0));
        return false;
    }
    const int shake = config->getIntIn(m_processFilePath, "Parameters", "Shake", fileName);
    if (isMissing(shake)) {
        // Nor without its shake setting: the missing value is no shake time.
        LUM_LOG_ERROR(0, L"Failed to read Shake from performance description.ini file");
        prReportError(new ERHError(kNoProcessParameter, 1, 0));
        return false;
    }
    // Both values are stored only after both have been read, so a refusal above leaves the former
    // time slot and shake setting in force.
    m_timeslot = timeslot;
    m_shake = shake;
    // This must run before setRunParameters, which takes the first strip position that it leaves
    // in the member.
    const int steps = findStrips(); // sets m_firstStripPos
    if (Analyte* analyte = Analyte::instance()) {
        analyte->setRunParameters(m_timeslot, steps, m_firstStripPos);
    }
    // A failure here comes after the time slot, the shake setting and the analyte's parameters
    // have been updated; they are not rolled back.
    if (!itsDispProcessDesc->readDispProcessDesc(m_processFilePath, fileName)) {
        prReportError(new ERHError(kNoDispenseSteps, 1, 1));
        return false;
    }
    if (Dispense* dispense = Dispense::instance()) {
        // The description remains owned by the plate; the dispenser is handed a plain pointer to
        // it.
        dispense->inSetDispProcessDesc(itsDispProcessDesc.get());
    }
    return true;
}

// -------------------------------------------------------- one-strip read

ERHError* RotationPlateImpl::readBarcode() {
    static const wchar_t* const kFailure = L" ReadBarcode  itsRotatorMotor->move(%d) Error=%d";
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", itsRotatorMotor != nullptr, "itsRotatorMotor!=NULL")) {
        return new ERHError(kMoveFailed, 1, 0);
    }
    BarInternalBarcodeReader* reader = BarInternalBarcodeReader::instance();
    if (reader == nullptr) {
        return new ERHError(kMoveFailed, 1, 0);
    }
    if (ERHError* error = prApproachReading()) {
        return error;
    }
    std::unique_ptr<BarBarcode16> code;
    if (ERHError* error = prReadPosition(*reader, kFailure, code)) {
        return error;
    }
    // No code gives an empty text, and a code is taken without the validity check that the scan
    // makes. After a failed sweep the former barcode remains, because the return comes first.
    m_lastBarcode = code != nullptr ? code->getValue() : OMString();
    LUM_LOG_DEVINFO(0, L"ReadBarcode = %S", textOf(m_lastBarcode));
    LUM_LOG_DEVINFO(0, L"Deleting Barcode object");
    code.reset();
    if (ERHError* error = prStepToNextPosition(kFailure)) {
        return error;
    }
    // The moves add up to one pitch. With an offset of 500, a half angle of 300 and a pitch of
    // 2000 this is 500 - 300 + 600 + 1400 + 300 - 500 = 2000. An error on the way returns before
    // the counter is changed.
    if (ERHError* error = prLeaveReading()) {
        return error;
    }
    decrementPosition(); // the plate has moved on by one strip
    return nullptr;
}

// --------------------------------------------------------------- set-ups

bool RotationPlateImpl::setupServiceRun(const char* mask, const char* data, int size) {
    PLA_INVARIANT(classInvariant());
    // Null data is allowed only together with a size of 0, which writes an empty file.
    if (!PLA_REQUIRE(mask != NULL) || !PLA_REQUIRE(size >= 0) || !PLA_REQUIRE(data != NULL || size == 0)) {
        return false;
    }
    // The strips go first, so every failure from here to the end of the homing returns false with
    // an empty plate.
    deleteAllStrips();
    const std::string path = std::string(textOf(m_processFilePath)) + "/" + textOf(m_processFileName);
    // The length comes from size, so the data needs no terminating zero.
    if (!plat::writeFileAtomic(path, std::string_view(data != nullptr ? data : "", static_cast<size_t>(size)))) {
        // An old file of that name must not stand in for the service PC's.
        PLA_CHECK("Assert", false, "FALSE");
        return false;
    }
    if (ERHError* error = goHome()) {
        // The caller learns of a failed homing only through the false, so the error object is
        // freed here.
        delete error;
        return false;
    }
    // Starting with the missing value lets an absent config handler take the same path as an
    // absent entry.
    int rounds = CfgConfigHandler::kMissingInt;
    if (CfgConfigHandler* config = CfgConfigHandler::instance()) {
        rounds = config->getIntIn(m_processFilePath, "Incubation", "Rounds", m_processFileName);
    }
    if (isMissing(rounds)) {
        LUM_LOG_ERROR(0, L"Failed reading test definition file=%S", textOf(m_processFileName));
        LUM_LOG_ERROR(0, L"Failed reading Incubation Rounds");
        rounds = 0;
    }
    // Character i of the mask stands for item i, and anything but '1' leaves the item empty: "101"
    // fills items 0 and 2. A short mask ends the loop at its terminator, and characters beyond the
    // 30th are ignored.
    for (int i = 0; i < kPlateItems && mask[i] != '\0'; ++i) {
        if (mask[i] == '1') {
            Strip* strip = new Strip();
            // All service strips carry the same barcode, which checkStrips would mark as
            // duplicates; neither this method nor readProcessFile calls it.
            strip->setBarcode("ServiceMode");
            strip->setIncubationRounds(rounds);
            setPlateItemStrip(i, strip);
        }
    }
    // Comes after the strips are placed, because it counts them for the run parameters. It reports
    // its own errors to the receiver besides returning false.
    return readProcessFile(m_processFileName);
}

// Fills six fixed items without moving the plate. Unlike readProcessFile it takes no time slot and
// passes nothing to the analyte; only the shake setting and the dispense steps are loaded.
void RotationPlateImpl::setupTestPlate() {
    PLA_INVARIANT(classInvariant());
    static constexpr int kItems[] = {27, 24, 21, 17, 14, 15};
    static const OMString kFileName("1111.ini");
    deleteAllStrips();
    int number = 0;
    for (int index : kItems) {
        Strip* strip = new Strip();
        // The running number keeps the barcodes distinct: item 27 gets "barcode0" and item 15, the
        // last, "barcode5".
        strip->setBarcode(OMString("barcode") + std::to_string(number++).c_str());
        setPlateItemStrip(index, strip);
    }
    CfgConfigHandler* config = CfgConfigHandler::instance();
    const int shake = config != nullptr ? config->getIntIn(m_processFilePath, "Parameters", "Shake", kFileName)
                                        : CfgConfigHandler::kMissingInt;
    // An absent config handler ends here as well. The six strips stay on the plate after this
    // error.
    if (isMissing(shake)) {
        LUM_LOG_ERROR(0, L"Failed to read Shake from performance description.ini file");
        prReportError(new ERHError(kNoProcessParameter, 1, 0));
        return;
    }
    m_shake = shake;
    if (!itsDispProcessDesc->readDispProcessDesc(m_processFilePath, kFileName)) {
        LUM_LOG_ERROR(0, L"Failed initialise procesdescription class ");
        prReportError(new ERHError(kNoDispenseSteps, 1, 1));
        return;
    }
    if (Dispense* dispense = Dispense::instance()) {
        dispense->inSetDispProcessDesc(itsDispProcessDesc.get());
    }
}
