/*
 * Carries the printer's settings as plain values from whoever fills them to the port reader's
 * initialisation. Setters store what they are given and getters return copies; ranges are not
 * checked here but in PriPrinterIni::test. There is no lock either, so the record should be
 * complete before it is handed over.
 */
#pragma once
// The content of a printer ini file as one record: column widths, prompts and
// the printer's font and spacing settings. The built-in printer fills one at
// initialisation and hands it to its port reader, which copies the fields.
#include "oxf/OMString.h"

class PriPrinterFormat {
public:
    int getCharacterSpacing() const { return m_CharacterSpacing; }
    void setCharacterSpacing(int value) { m_CharacterSpacing = value; }
    int getDateAndTimeSize() const { return m_DateAndTimeSize; }
    void setDateAndTimeSize(int value) { m_DateAndTimeSize = value; }
    int getFontSize() const { return m_FontSize; }
    void setFontSize(int value) { m_FontSize = value; }
    int getLineSpacing() const { return m_LineSpacing; }
    void setLineSpacing(int value) { m_LineSpacing = value; }
    int getNumberOfLinesAdvance() const { return m_NumberOfLinesAdvance; }
    void setNumberOfLinesAdvance(int value) { m_NumberOfLinesAdvance = value; }
    int getOperatorSize() const { return m_OperatorSize; }
    void setOperatorSize(int value) { m_OperatorSize = value; }
    OMString getPatIdPrompt() const { return m_PatIdPrompt; }
    void setPatIdPrompt(OMString value) { m_PatIdPrompt = value; }
    int getPatientIdSize() const { return m_PatientIdSize; }
    void setPatientIdSize(int value) { m_PatientIdSize = value; }
    int getPositionSize() const { return m_PositionSize; }
    void setPositionSize(int value) { m_PositionSize = value; }
    int getPrintDensity() const { return m_PrintDensity; }
    void setPrintDensity(int value) { m_PrintDensity = value; }
    OMString getResultPrompt() const { return m_ResultPrompt; }
    void setResultPrompt(OMString value) { m_ResultPrompt = value; }
    int getStripIdSize() const { return m_StripIdSize; }
    void setStripIdSize(int value) { m_StripIdSize = value; }
    OMString getStripIdPrompt() const { return m_StripIdPrompt; }
    void setStripIdPrompt(OMString value) { m_StripIdPrompt = value; }
    int getTestNameSize() const { return m_TestNameSize; }
    void setTestNameSize(int value) { m_TestNameSize = value; }
    OMString getTestPrompt() const { return m_TestPrompt; }
    void setTestPrompt(OMString value) { m_TestPrompt = value; }
    int getTestResultIndexSize() const { return m_TestResultIndexSize; }
    void setTestResultIndexSize(int value) { m_TestResultIndexSize = value; }
    int getTestResultSize() const { return m_TestResultSize; }
    void setTestResultSize(int value) { m_TestResultSize = value; }
    OMString getUserPrompt() const { return m_UserPrompt; }
    void setUserPrompt(OMString value) { m_UserPrompt = value; }

private:
    // Extra dots per character, added to the font width when PriPrinterIni::test measures a line;
    // it accepts 0 to 127.
    int m_CharacterSpacing = 0;
    int m_DateAndTimeSize = 0;
    // Font 1 is counted as 12 dots a character and font 0 as 8, so this start value is the wider
    // one.
    int m_FontSize = 1;
    // Sent to the printer as one byte, which is why the accepted range is 0 to 255.
    int m_LineSpacing = 10;
    int m_NumberOfLinesAdvance = 0;
    int m_OperatorSize = 0;
    OMString m_PatIdPrompt;
    int m_PatientIdSize = 0;
    // No ini key sets this width, and runListRecordLength counts a fixed 3 for it, so change both
    // together.
    int m_PositionSize = 3;
    // The upper end of the accepted range of 60 to 140.
    int m_PrintDensity = 140;
    OMString m_ResultPrompt;
    int m_StripIdSize = 0;
    OMString m_StripIdPrompt;
    int m_TestNameSize = 0;
    OMString m_TestPrompt;
    // Width of the result text, which prints in double width: 10 characters in font 1 without
    // extra spacing take 240 dots.
    int m_TestResultIndexSize = 0;
    int m_TestResultSize = 0;
    OMString m_UserPrompt;
};
