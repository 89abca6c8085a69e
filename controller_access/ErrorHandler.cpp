/*
 * Turns result codes into readable text by searching a fixed table that ends with a marker row.
 * The table is shared and constant; each ErrorHandler adds a text buffer of its own, which is used
 * when a text has to be shortened or made up for an unknown code. Since a returned pointer may
 * lead into that buffer, it is good until the next call on the same object and no longer than the
 * object itself. Threads should therefore each use their own object, as the callers in COstrand do
 * with a local one.
 */
#include "ErrorHandler.h"

#include <cstdio>
#include <cstring>

namespace {

// Searched from the top, so if a code were listed twice, the first row would win. The kEndCode row
// must stay last: the search has no other bound and would run past the array without it. New rows
// go anywhere before it. Most texts end with a line break, but a few do not, so code that strips
// it has to check.
const ErrorMsg kRows[] = {
    {MCU_OK, "OK\n"},
    {MCU_NOT_OK, "Not OK\n"},
    {MCU_SM_NO_DRIVER, "SM No Driver Assigned\n"},
    {MCU_SM_STATE_ERROR, "SM State Error\n"},
    {MCU_SM_MOTOR_ACTIVE, "SM Motor Active\n"},
    {MCU_SM_STEPSIZE_RANGE, "SM StepSize Out OfRange\n"},
    {MCU_SM_NUMBER_OF_STEPS_RANGE, "SM NumberOfSteps Out Of Range\n"},
    {MCU_SM_ACCELERATION_RANGE, "SM Acceleration Out Of Range\n"},
    {MCU_SM_SPEED_RANGE, "SM Speed Out Of Range\n"},
    {MCU_SM_MAXSPEED_RANGE, "SM MaxSpeed Out Of Range\n"},
    {MCU_SM_MINSPEED_RANGE, "SM MinSpeed Out Of Range\n"},
    {MCU_SM_DIRECTION_RANGE, "SM Direction Out Of Range\n"},
    {MCU_SM_COMMAND_RANGE, "SM Command Out Of Range\n"},
    {MCU_SM_HOLD_CURRENT_RANGE, "SM HoldCurrent Out Of Range\n"},
    {MCU_SM_DRIVE_CURRENT_RANGE, "SM DriveCurrent Out Of Range\n"},
    {MCU_SM_ACC_CURRENT_RANGE, "SM AccelerationCurrent Out Of Range\n"},
    {MCU_SM_DEC_CURRENT_RANGE, "SM DecelerationCurrent Out Of Range\n"},
    {MCU_SM_REF_POSITION_RANGE, "SM ReferencePosition Out Of Range\n"},
    {MCU_SM_MAX_POSITION_RANGE, "SM MaxPosition Out Of Range\n"},
    {MCU_SM_MIN_POSITION_RANGE, "SM MinPosition Out Of Range\n"},
    {MCU_SM_STATE_RANGE, "SM State Out Of Range\n"},
    {MCU_SM_POSITION_RANGE, "SM Position Out Of Range\n"},
    {MCU_SM_CALIB_POSITION_RANGE, "SM CalibrationPosition Out Of Range\n"},
    {MCU_SM_DESTINATION_RANGE, "SM Desitination Out Of Range\n"},
    {MCU_QE_NO_DRIVER, "QE No Driver Assogned\n"},
    {MCU_QE_COUNTER_RANGE, "QE Counter Out Of Range\n"},
    {MCU_QE_REF_POSITION_RANGE, "QE Reference Position Out Of Range\n"},
    {MCU_DCM_ACTIVE_ERROR, "DCM Active Error\n"},
    {MCU_DCM_VOLTAGE_RANGE, "DCM Output Voltage Out Of Range\n"},
    {MCU_ADC_NO_DRIVER, "ADC No Driver Assigned\n"},
    {MCU_ADC_NOT_IMPLEMENTED, "ADC Function Not Implemented"},
    {MCU_ADC_TIMEOUT, "ADC Timeout\n"},
    {MCU_CHANNEL_RANGE, "Channel No Out of Range\n"},
    {MCU_AI_GAIN_RANGE, "AI Gain Out Of Range\n"},
    {MCU_AI_MEANTIME_RANGE, "AI TimeForMeanValue Out Of Range\n"},
    {MCU_AI_NO_DRIVER, "AI No Driver Assigned\n"},
    {MCU_AI_NOT_IMPLEMENTED, "AI Function Not Implemented\n"},
    {MCU_AO_NO_DRIVER, "AO No Driver Assigned\n"},
    {MCU_AO_LEVEL_RANGE, "AO Output Level Out Of Range\n"},
    {MCU_DO_NO_DRIVER, "DO No Driver Assigned\n"},
    {MCU_DO_ACTIVE_RANGE, "DO Active Out Of Range\n"},
    {MCU_DO_DEFINE_ACTIVE_RANGE, "DO DefineActive Out Of Range\n"},
    {MCU_DI_NO_DRIVER, "DI No Driver Assigned\n"},
    {MCU_DI_ACTIVE_RANGE, "DI Active Out Of Range\n"},
    {MCU_DI_DEFINE_ACTIVE_RANGE, "DI DefineActive Out Of Range\n"},
    {MCU_DI_DEBOUNCE_RANGE, "DI DeBounceFilter Out Of Range\n"},
    {MCU_CFG_NO_FILE, "Ostrand ConfigFile Does Not Exist\n"},
    {MCU_CFG_SM, "Ostrand ConfigFile SM Error\n"},
    {MCU_CFG_DCM, "Ostrand ConfigFile DCM Error\n"},
    {MCU_CFG_ADC, "Ostrand ConfigFile ADC Error\n"},
    {MCU_CFG_DAC, "Ostrand ConfigFile DAC Error\n"},
    {MCU_CFG_QE, "Ostrand ConfigFile QE Error\n"},
    {MCU_CFG_AI, "Ostrand ConfigFile AI Error\n"},
    {MCU_CFG_AO, "Ostrand ConfigFile AO Error\n"},
    {MCU_CFG_DI, "Ostrand ConfigFile DI Error\n"},
    {MCU_CFG_DO, "Ostrand ConfigFile DO Error\n"},
    {MCU_CFG_MISC, "Ostrand ConfigFile MISC Error\n"},
    {MCU_API_MEMORY, "Ostrand Memory Error\n"},
    {MCU_API_INSTANCE, "Ostrand Cannot make instance of class\n"},
    {MCU_API_STRING_SHORT, "Ostrand String Too Short\n"},
    {MCU_LB_STRING_SHORT, "LocalBus String Too Short\n"},
    {MCU_LB_DEVICE_RANGE, "LocalBus DeviceID out of range\n"},
    {MCU_LB_SLAVE_RANGE, "LocalBus SlaveID out of range\n"},
    {MCU_LB_PARAMETER_RANGE, "LocalBus Parameter out of range\n"},
    {MCU_LB_TEST, "LocalBus test error\n"},
    {MCU_LB_INSTANCE, "LocalBus instance error\n"},
    {MCU_LB_PROTOCOL, "LocalBus ProtocolLayer error\n"},
    {MCU_LB_INDEX_NOT_FOUND, "LocalBus did not find index in reply\n"},
    {MCU_LB_UNSUPPORTED, "LocalBus request to slave is unsupported\n"},
    {MCU_LB_FRAME_ERROR, "LocalBus The frame from CPU is erroneus (no GI or wrong length)\n"},
    {MCU_LB_CRC, "LocalBus CRC error\n"},
    {MCU_LB_COM_SETUP, "LocalBus error during COM port setup\n"},
    {MCU_LB_COM_PORT, "LocalBus COM port error\n"},
    {MCU_LB_SEND, "LocalBus error during send to UART\n"},
    {MCU_LB_RECEIVE, "LocalBus error during receive from UART\n"},
    {MCU_LB_SYNC, "LoclalBus Sync error"},
    {MCU_LB_NOT_CONNECTED, "LocalBus not connected"},
    {MCU_LB_WAIT_TIMEOUT, "LocalBus Wait Timeout"},
    {MCU_CFH_OPEN, "Config File Handler, Could Not Open File\n"},
    {MCU_CFH_NAME_TOO_LONG, "Config File Handler, FileName Too Long\n"},
    {MCU_CFH_SEARCH, "Config File Handler, Search Error\n"},
    {MCU_CFH_BUFFER_SMALL, "Config File Handler, Local Buffer Too Small\n"},
    {MCU_LB_MOTOR_BUSY, "LocalBus: Motor is busy. Another thread is already waiting\n"},
    {MCU_LB_OVERCURRENT, "LocalBus: Slave overcurrent shutoff\n"},
    {MCU_LB_OD_CALIB_DEVIATION, "LocalBus: OD module calibration deviation\n"},
    {static_cast<MCU_RETVAL>(ErrorHandler::kEndCode), "\n"},
};

} // namespace

// Points at the first row; the length is not stored anywhere, as the marker row ends the search.
const ErrorMsg* const ErrorHandler::m_errorMsg = kRows;

// Makes the buffer a valid empty string from the start.
ErrorHandler::ErrorHandler() {
    m_text[0] = '\0';
}

ErrorHandler::~ErrorHandler() = default;

// Returns the row for a code, or null if there is none. The marker stops the loop before it is
// compared, so asking for kEndCode itself also gives null.
const ErrorMsg* ErrorHandler::findRow(MCU_RETVAL code) const {
    for (const ErrorMsg* row = m_errorMsg; row->code != kEndCode; ++row) {
        if (row->code == code) {
            return row;
        }
    }
    return nullptr;
}

// Takes one of three ways: an unknown code gets a made-up text in m_text, a known code with
// withNewline returns the table text itself, and a known code without it gets a shortened copy in
// m_text. The table text lasts as long as the program, while m_text is overwritten by later calls.
const char* ErrorHandler::GetErrorText(MCU_RETVAL code, bool withNewline) {
    const ErrorMsg* row = findRow(code);
    if (row == nullptr) {
        // Puts the number into the text, so a code that has no row can still be identified in a
        // log.
        std::snprintf(m_text, sizeof m_text, "No Error Text Defined for %d\n", static_cast<int>(code));
        return m_text;
    }
    if (withNewline) {
        return row->text;
    }
    size_t length = std::strlen(row->text);
    // Removes one line break if there is one: "OK\n" has length 3 and becomes "OK" with length 2.
    // A text without it, such as that of MCU_LB_WAIT_TIMEOUT, keeps its last character.
    if (length > 0 && row->text[length - 1] == '\n') {
        --length;
    }
    // Cuts a text that is too long for the buffer and keeps one byte for the terminator written
    // below.
    if (length > sizeof m_text - 1) {
        length = sizeof m_text - 1;
    }
    std::memcpy(m_text, row->text, length);
    m_text[length] = '\0';
    return m_text;
}

// Keeps the line break of the table text, so messages that COstrand builds with it end in one
// whenever the row does.
const char* ErrorHandler::GetErrorText(MCU_RETVAL code) {
    return GetErrorText(code, true);
}

// Tells whether a code has a row of its own. MCU_OK counts as known, as it is in the table; the
// end marker does not.
bool ErrorHandler::ExistErrorCode(MCU_RETVAL code) const {
    return findRow(code) != nullptr;
}

unsigned char ErrorHandler::GetMaxErrorTextSize() const {
    return kTextSize;
}
