#pragma once
// The nine texts of one printed record. The caller fills one record per line
// of a print job and hands it to the printer, which only reads it.
#include "oxf/OMString.h"

class PriPrintData {
public:
    OMString getSpare() const { return m_spare; }
    void setSpare(OMString value) { m_spare = value; }
    OMString getDateAndTime() const { return m_dateAndTime; }
    void setDateAndTime(OMString value) { m_dateAndTime = value; }
    OMString getOperator() const { return m_operator; }
    void setOperator(OMString value) { m_operator = value; }
    OMString getPatientId() const { return m_patientId; }
    void setPatientId(OMString value) { m_patientId = value; }
    OMString getPosition() const { return m_position; }
    void setPosition(OMString value) { m_position = value; }
    OMString getStripId() const { return m_stripId; }
    void setStripId(OMString value) { m_stripId = value; }
    OMString getTestName() const { return m_testName; }
    void setTestName(OMString value) { m_testName = value; }
    OMString getIndex() const { return m_index; }
    void setIndex(OMString value) { m_index = value; }
    OMString getResult() const { return m_result; }
    void setResult(OMString value) { m_result = value; }

private:
    OMString m_spare;
    OMString m_dateAndTime;
    OMString m_operator;
    OMString m_patientId;
    OMString m_position;
    OMString m_stripId;
    OMString m_testName;
    OMString m_index;
    OMString m_result;
};
