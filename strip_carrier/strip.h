#pragma once
// The record of one test strip on the rotating plate: what its barcode and
// its test definition say, the run data, the measurements and the result,
// and two small state words. The stations read and write it directly while
// it stands in front of them; it takes no lock. The plate owns the strips.
//
// Its reactive part (a chain of completion transitions) is never started by
// the system.
#include "classinvariant.h"
#include "oxf/OMString.h"
#include "plareactive.h"

#include <cstdint>

class OMThread;

// Processing state: the station step the strip waits for; nextState advances it.
struct StripState {
    static constexpr int FirstDispense = 0;
    static constexpr int Incubation = 1; // rounds counted by the dispense station
    static constexpr int Wash1First = 2;
    static constexpr int Wash2First = 3;
    static constexpr int DrierFirst = 4;
    static constexpr int SecondDispense = 5;
    static constexpr int Wash1Second = 6;
    static constexpr int Wash2Second = 7;
    static constexpr int DrierSecond = 8;
    static constexpr int ThirdDispense = 9;
    static constexpr int FirstOd = 10;
    static constexpr int SecondOd = 11;
    static constexpr int Finished = 12;
};

// Whether the strip may be processed: the stations act only on Valid strips.
struct StripStatus {
    static constexpr int Invalid = 0;        // no test definition, or a clashing process number
    static constexpr int Expired = 1;
    static constexpr int Valid = 2;
    static constexpr int Duplicate = 3;      // duplicate barcode
    static constexpr int AnalysisFailed = 4; // the reference measurement failed
};

// Calculation methods of a test definition.
struct StripCalcMethod {
    static constexpr int Qualitative = 0;
    static constexpr int SemiQuantitative = 1;
    static constexpr int Quantitative = 2;
    static constexpr int QuantitativeWithBorderline = 3;
    static constexpr int Unknown = 4;
};

class Strip : public PLAReactive, public ClassInvariant {
public:
    // Bound to thread; null binds it to the framework's main thread.
    explicit Strip(OMThread* thread = nullptr);
    ~Strip() override;

    bool classInvariant() const override;

    // 0 becomes 1 ... 11 becomes 12; in state 12 or outside 0 to 11 a failed
    // "Assert" and the state stays.
    void nextState();
    // "Passed" for "Neg", "Pos" and "Bord" (case-sensitive), else "Failed".
    static OMString getControlResultText(OMString result);

    int getIncubationRound() const { return m_incubationRound; }
    void setIncubationRound(int value) { m_incubationRound = value; }
    OMString getDate() const { return m_date; }
    void setDate(OMString value) { m_date = value; }
    OMString getBarcode() const { return m_barcode; }
    void setBarcode(OMString value) { m_barcode = value; }
    double getBorderlineMax() const { return m_borderlineMax; }
    void setBorderlineMax(double value) { m_borderlineMax = value; }
    double getBorderlineMin() const { return m_borderlineMin; }
    void setBorderlineMin(double value) { m_borderlineMin = value; }
    double getCalibratorAIndex() const { return m_calibratorAIndex; }
    void setCalibratorAIndex(double value) { m_calibratorAIndex = value; }
    double getCalibratorDIndex() const { return m_calibratorDIndex; }
    void setCalibratorDIndex(double value) { m_calibratorDIndex = value; }
    double getCalibratorCIndex() const { return m_calibratorCIndex; }
    void setCalibratorCIndex(double value) { m_calibratorCIndex = value; }
    double getCalibratorA() const { return m_calibratorA; }
    void setCalibratorA(double value) { m_calibratorA = value; }
    double getCalibratorB() const { return m_calibratorB; }
    void setCalibratorB(double value) { m_calibratorB = value; }
    double getCalibratorC() const { return m_calibratorC; }
    void setCalibratorC(double value) { m_calibratorC = value; }
    double getCalibratorD() const { return m_calibratorD; }
    void setCalibratorD(double value) { m_calibratorD = value; }
    int getExpiryMonth() const { return m_expiryMonth; }
    void setExpiryMonth(int value) { m_expiryMonth = value; }
    int getExpiryYear() const { return m_expiryYear; }
    void setExpiryYear(int value) { m_expiryYear = value; }
    OMString getExpiryText() const { return m_expiryText; }
    void setExpiryText(OMString value) { m_expiryText = value; }
    double getCutOff() const { return m_cutOff; }
    void setCutOff(double value) { m_cutOff = value; }
    double getOdSample() const { return m_odSample; }
    void setOdSample(double value) { m_odSample = value; }
    uint16_t getLed1() const { return m_led1; }
    void setLed1(uint16_t value) { m_led1 = value; }
    uint16_t getLed2() const { return m_led2; }
    void setLed2(uint16_t value) { m_led2 = value; }
    uint16_t getRef1() const { return m_ref1; }
    void setRef1(uint16_t value) { m_ref1 = value; }
    uint16_t getRef2() const { return m_ref2; }
    void setRef2(uint16_t value) { m_ref2 = value; }
    OMString getOperator() const { return m_operator; }
    void setOperator(OMString value) { m_operator = value; }
    OMString getPatientId() const { return m_patientId; }
    void setPatientId(OMString value) { m_patientId = value; }
    OMString getPerformanceNr() const { return m_performanceNr; }
    void setPerformanceNr(OMString value) { m_performanceNr = value; }
    int getStripNumber() const { return m_stripNumber; }
    void setStripNumber(int value) { m_stripNumber = value; }
    // The measured value as text (with its unit), as the OD reader formats it.
    OMString getInterpretedResult() const { return m_interpretedResult; }
    void setInterpretedResult(OMString value) { m_interpretedResult = value; }
    // The interpretation: "Neg", "Pos", "Bord", "QC Failed", "Analyse Failed".
    OMString getResult() const { return m_result; }
    void setResult(OMString value) { m_result = value; }
    int getOdRotatorPosition() const { return m_odRotatorPosition; }
    void setOdRotatorPosition(int value) { m_odRotatorPosition = value; }
    OMString getRunNr() const { return m_runNr; }
    void setRunNr(OMString value) { m_runNr = value; }
    int getState() const { return m_state; }
    void setState(int value) { m_state = value; }
    int getStatus() const { return m_status; }
    void setStatus(int value) { m_status = value; }
    OMString getSerialText() const { return m_serialText; }
    void setSerialText(OMString value) { m_serialText = value; }
    // Names the test definition file (the code followed by ".ini").
    OMString getTestCode() const { return m_testCode; }
    void setTestCode(OMString value) { m_testCode = value; }
    OMString getTestName() const { return m_testName; }
    void setTestName(OMString value) { m_testName = value; }
    int getIncubationRounds() const { return m_incubationRounds; }
    void setIncubationRounds(int value) { m_incubationRounds = value; }
    int getCalcMethod() const { return m_calcMethod; }
    void setCalcMethod(int value) { m_calcMethod = value; }
    OMString getUnits() const { return m_units; }
    void setUnits(OMString value) { m_units = value; }

    // The statechart: states 1 to 13 joined by completion transitions; 0
    // before it is started. For the unhandled-event report.
    int getActiveState() override { return m_chartState; }
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;

    static constexpr int kChartStates = 13;

private:
    void enterChartState(int state);

    int m_incubationRound = 0;
    OMString m_date = "xxxx-xx-xx";
    OMString m_barcode;
    double m_borderlineMax = 0.0;
    double m_borderlineMin = 0.0;
    double m_calibratorAIndex = 0.0;
    double m_calibratorDIndex = 0.0;
    double m_calibratorCIndex = 0.0;
    double m_calibratorA = 0.0;
    double m_calibratorB = 0.0;
    double m_calibratorC = 0.0;
    double m_calibratorD = 0.0;
    int m_expiryMonth = 0;
    int m_expiryYear = 0;
    OMString m_expiryText;
    double m_cutOff = 0.0;
    double m_odSample = 0.0;
    uint16_t m_led1 = 0;
    uint16_t m_led2 = 0;
    uint16_t m_ref1 = 0;
    uint16_t m_ref2 = 0;
    OMString m_operator;
    OMString m_patientId;
    OMString m_performanceNr = "0";
    int m_stripNumber = 0;
    OMString m_interpretedResult;
    OMString m_result;
    int m_odRotatorPosition = 0;
    OMString m_runNr = "0";
    int m_state = StripState::FirstDispense;
    int m_status = StripStatus::Valid;
    OMString m_serialText;
    OMString m_testCode = "AnalyseDescription1";
    OMString m_testName;
    int m_incubationRounds = 0;
    int m_calcMethod = StripCalcMethod::Unknown;
    OMString m_units;

    int m_chartState = 0;
};
