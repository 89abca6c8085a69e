/*
 * Carries out the single device steps of the cleaning sequences. A step that can fail returns null
 * or a new error record. The station requests only start the work and hand over this object as the
 * receiver of the outcome. The bottle choice passes through two places: the file keeps the number,
 * selectWashBufferValve carries it to the selection 2 output, and checkLiquidLevels reads that
 * output back to decide which bottle's sensor counts.
 */
#include "cleansystemimpl.h"

#include "dispense.h"
#include "drier.h"
#include "rotationplate.h"
#include "wash.h"
#include "washholder.h"

#include "erherror.h"
#include "placontract.h"

#include "LumDigitalInputCtrl.h"
#include "LumDigitalOutputCtrl.h"
#include "LumLog.h"

#include "plat/paths.h"
#include "plat/text.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

// What the sequences ask of the stations and the plate, the level sensors,
// the selection valves and the wash-buffer file.

namespace {

// Used for writing only; the parser skips the first word whatever it says.
constexpr const char* kWashBufferLabel = "WashBuf=";

// Gives null when there is no controller, so that callers have a single test for a missing input.
LumDigitalInput* digitalInput(DIGITAL_INPUT id) {
    LumDigitalInputCtrl* inputs = LumDigitalInputCtrl::instance();
    return inputs != nullptr ? inputs->getDigitalInput(id) : nullptr;
}

LumDigitalOutput* digitalOutput(DIGITAL_OUTPUT id) {
    LumDigitalOutputCtrl* outputs = LumDigitalOutputCtrl::instance();
    return outputs != nullptr ? outputs->getDigitalOutput(id) : nullptr;
}

ERHError* deviceError() {
    return new ERHError(CleanSystemImpl::kErrorDevice, 1, 0);
}

// The number after the label, as the C runtime's "%*s %d" reads it; false
// when there is none.
bool parseWashBufferText(const std::string& text, int& buffer) {
    // For "WashBuf= 2" the first word is skipped as the label and 2 is read. "WashBuf=2" is one
    // word without a blank, so nothing is left to read and the result is false.
    std::size_t pos = 0;
    auto skipBlanks = [&] {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
    };
    skipBlanks();
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos; // the label
    }
    skipBlanks();
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    // from_chars takes a minus sign but no plus sign, so "+2" needs this step to give 2.
    if (first != last && *first == '+') {
        ++first;
    }
    // Text after the number is ignored: "2 old" gives 2. An empty rest is an error and leaves
    // buffer unchanged.
    return std::from_chars(first, last, buffer).ec == std::errc();
}

} // namespace

ERHError* CleanSystemImpl::checkLiquidLevels() {
    LumDigitalInput* wb1 = digitalInput(DI_SENSOR_WB1_LEVEL);
    LumDigitalInput* wb2 = digitalInput(DI_SENSOR_WB2_LEVEL);
    LumDigitalInput* waste = digitalInput(DI_SENSOR_WASTE_FULL);
    LumDigitalInput* water = digitalInput(DI_SENSOR_DEST_WATER_LEVEL);
    // All four inputs must be there before one is read, including the sensor of the bottle not in
    // use.
    if (wb1 == nullptr || wb2 == nullptr || waste == nullptr || water == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalinput");
        return deviceError();
    }
    bool active = false;
    // Checked in the order waste, water, wash buffer; the first problem is returned and the rest
    // is not read. An active sensor means trouble in each case: waste too high, water or buffer
    // too low.
    if (ERHError* error = readLevel(waste, L"DI_SENSOR_WASTE_FULL", active)) {
        return error;
    }
    if (active) {
        LUM_LOG_DEVINFO(1, L"To\tHigh level in waste bottle");
        LUM_LOG_ERROR(0, L"To much liquid in the waste");
        return new ERHError(kErrorWasteFull, 1, 2);
    }
    if (ERHError* error = readLevel(water, L"DI_SENSOR_DEST_WATER_LEVEL", active)) {
        return error;
    }
    if (active) {
        LUM_LOG_DEVINFO(1, L"To\tlow level in destilled water bottle");
        LUM_LOG_ERROR(0, L"To little DestWater");
        return new ERHError(kErrorWaterLow, 1, 2);
    }
    // The valve output decides, not the file: active stands for bottle 1.
    bool buffer1 = false;
    if (ERHError* error = getBufferSelection(buffer1)) {
        return error;
    }
    // Only the bottle in use counts.
    return checkWashBufferLevel(buffer1 ? 1 : 2);
}

// Takes the bottle number, 1 or 2, from the caller and does not look at the valve, so it also
// works for a bottle that is not selected.
ERHError* CleanSystemImpl::checkWashBufferLevel(int buffer) {
    LumDigitalInput* level = digitalInput(buffer == 2 ? DI_SENSOR_WB2_LEVEL : DI_SENSOR_WB1_LEVEL);
    if (level == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalinput");
        return deviceError();
    }
    bool low = false;
    if (ERHError* error = readLevel(level, buffer == 2 ? L"DI_SENSOR_WB2_LEVEL" : L"DI_SENSOR_WB1_LEVEL", low)) {
        return error;
    }
    return low ? washBufferLow(buffer) : nullptr;
}

int CleanSystemImpl::readWashBufferFile() {
    const OMString name = getWashBufferFileName();
    // A missing name or file means bottle 1 without a log entry; only a file with unusable content
    // is logged.
    if (name.getLength() == 0) {
        return 1;
    }
    FILE* file = plat::openFile(name.getBuffer(), "rb");
    if (file == nullptr) {
        return 1;
    }
    std::string text;
    char chunk[64];
    // Keeps at most 4096 bytes, so a wrong, large file cannot fill the memory. The size is tested
    // after the read: after 64 full chunks the 65th is read but not appended.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < 4096;) {
        text.append(chunk, n);
    }
    std::fclose(file);
    int buffer = 0;
    if (!parseWashBufferText(text, buffer) || (buffer != 1 && buffer != 2)) {
        // Any other content keeps the path on bottle 1, as a missing file does.
        LUM_LOG_ERROR(0, L"Wash buffer file '%S' names no wash buffer 1 or 2, wash buffer 1 is used",
                      name.getBuffer());
        return 1;
    }
    return buffer;
}

// --------------------------------------------------------------- stations

ERHError* CleanSystemImpl::flushDispense(bool switchMediaValve) {
    Dispense* dispense = Dispense::instance();
    if (dispense == nullptr) {
        LUM_LOG_ERROR(0, L"No dispense station to flush");
        return deviceError();
    }
    // Null from this method means only that the request was handed over; the sequence has to wait
    // for the callback before its next step.
    dispense->inFlushNeedles(static_cast<DispenseFlushCbif*>(this), switchMediaValve);
    return nullptr;
}

ERHError* CleanSystemImpl::washFlush(int station) {
    return askWashStation(station, &Wash::inFlush);
}

ERHError* CleanSystemImpl::washNeedle(int station) {
    return askWashStation(station, &Wash::inWashNeedle);
}

// The member pointer lets flush and needle wash share one lookup and one error path. Station 1 is
// the first wash station, and every other number selects the second.
ERHError* CleanSystemImpl::askWashStation(int station, void (Wash::*request)(WashCbif*)) {
    WashHolder* holder = WashHolder::instance();
    Wash* wash = holder == nullptr ? nullptr : station == 1 ? holder->getItsWash1() : holder->getItsWash2();
    if (!PLA_CHECK("Require", wash != nullptr, station == 1 ? "getItsWash1() != NULL" : "getItsWash2() != NULL")) {
        LUM_LOG_ERROR(0, L"No wash station %d", station);
        return deviceError();
    }
    (wash->*request)(static_cast<WashCbif*>(this));
    return nullptr;
}

ERHError* CleanSystemImpl::drierRinse(bool withSoak) {
    Drier* drier = Drier::instance();
    if (drier == nullptr) {
        LUM_LOG_ERROR(0, L"No drier to rinse");
        return deviceError();
    }
    if (withSoak) {
        drier->inRinse(static_cast<DrierCbif*>(this));
    } else {
        drier->inRinseAtDryPos(static_cast<DrierCbif*>(this));
    }
    return nullptr;
}

ERHError* CleanSystemImpl::movePlate(bool second, const wchar_t* failText) {
    RotationPlate* plate = RotationPlate::instance();
    // A missing plate counts as a failed move. Unlike the stations, the plate answers by its
    // return value and gets no callback.
    const bool moved = plate != nullptr && (second ? plate->moveToFlushPosition2() : plate->moveToFlushPosition());
    if (moved) {
        return nullptr;
    }
    // The condition is a constant false: the failure has already been found, and this line only
    // reports it as a broken assertion.
    PLA_CHECK("Assert", false, "false");
    LUM_LOG_ERROR(0, L"%s", failText);
    return new ERHError(kErrorPlate, 1, 0);
}

// --------------------------------------------------------------- devices and file

ERHError* CleanSystemImpl::readLevel(LumDigitalInput* input, const wchar_t* name, bool& active) {
    // Set first, so that the caller has a defined value even when the read fails.
    active = false;
    if (input->getActive(active) != LUM_OK) {
        // Not "level right": a sensor that cannot be read may hide an empty or full bottle.
        LUM_LOG_ERROR(0, L"Failed to getActive (%s)", name);
        return deviceError();
    }
    return nullptr;
}

ERHError* CleanSystemImpl::washBufferLow(int buffer) {
    LUM_LOG_DEVINFO(1, L"To\tlow level in WashBuffer %d bottle", buffer);
    LUM_LOG_ERROR(0, L"To little WashBuffer %d", buffer);
    return new ERHError(buffer == 1 ? kErrorWashBuffer1Low : kErrorWashBuffer2Low, 1, 2);
}

// Reads the selection back from the output, with the meaning that setBufferSelection gives it:
// active for bottle 1, inactive for bottle 2.
ERHError* CleanSystemImpl::getBufferSelection(bool& active) {
    LumDigitalOutput* output = digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2);
    if (output == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalotput (DO_VALVE_WB_MEDIA_SELECTION2)");
        return deviceError();
    }
    active = false;
    if (output->getActive(active) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed to getActive (DO_VALVE_WB_MEDIA_SELECTION2)");
        return deviceError();
    }
    return nullptr;
}

// The id selects the output; the name serves the log alone and has to match it.
ERHError* CleanSystemImpl::setOutput(DIGITAL_OUTPUT id, const wchar_t* name, bool on) {
    LumDigitalOutput* output = digitalOutput(id);
    if (output == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalotput (%s)", name);
        return deviceError();
    }
    if (output->setActive(on) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed to set Digitalotput (%s)", name);
        return deviceError();
    }
    return nullptr;
}

// Brings the valve in line with the file. With 2 in the file the output goes off, and
// checkLiquidLevels then reads the sensor of bottle 2; without a file it goes on for bottle 1.
ERHError* CleanSystemImpl::selectWashBufferValve() {
    // Every value but 2 is bottle 1.
    return setBufferSelection(readWashBufferFile() != 2);
}

ERHError* CleanSystemImpl::setBufferSelection(bool buffer1) {
    return setOutput(DO_VALVE_WB_MEDIA_SELECTION2, L"DO_VALVE_WB_MEDIA_SELECTION2", buffer1);
}

// The outputs are switched one after the other, so an error at selection 3 leaves selection 1
// already in its new state.
ERHError* CleanSystemImpl::washBufferValves(bool on) {
    // Selection 3 is left alone when selection 1 fails.
    ERHError* error = setOutput(DO_VALVE_WB_MEDIA_SELECTION1, L"DO_VALVE_WB_MEDIA_SELECTION1", on);
    if (error == nullptr) {
        error = setOutput(DO_VALVE_WB_MEDIA_SELECTION3, L"DO_VALVE_WB_MEDIA_SELECTION3", on);
    }
    return error;
}

ERHError* CleanSystemImpl::setSelectionValve4(bool on) {
    return setOutput(DO_VALVE_WB_MEDIA_SELECTION4, L"DO_VALVE_WB_MEDIA_SELECTION4", on);
}

// Bottle 2 is stored as "WashBuf= 2". The blank after the label matters: without it
// readWashBufferFile would find no number and fall back to bottle 1. The number itself is not
// checked here, and false is returned when no file name is set.
bool CleanSystemImpl::writeWashBufferFile(int buffer) {
    const OMString name = getWashBufferFileName();
    if (name.getLength() == 0) {
        return false;
    }
    // A new file beside the old one, renamed over it: a reader or a crash
    // finds the old number or the new one, never an empty file.
    return plat::writeFileAtomic(name.getBuffer(), plat::format("%s %d", kWashBufferLabel, buffer));
}
