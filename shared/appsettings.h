/*
 * Carries configuration values from one writer to many readers as plain stored data. A setter
 * replaces one member and does nothing else: it opens no file, checks no value and tells nobody.
 * Texts come back either as a pointer into the member or as an OMString copy, and lengths come
 * back as int. The two combined lengths are not stored but added up from their parts at each call,
 * so they follow the setters without further work. Users hold a pointer to the record, as the
 * service link's sender does, so it has to outlive them.
 */
#pragma once
// The application-wide record of configured file names, directories and
// display field lengths. Filled once by the GUI at start-up, then only read.
// Text getters return the stored text, valid while the record is unchanged
// (three return a copy). No locking: written before any module thread runs.
#include "oxf/OMString.h"

// Directories and file names are separate values that the user of the record joins. The link tests
// set "/NAND Store/MCU/IniFiles", without a closing slash, and "Modem.ini".
class AppSettings {
public:
    // Leaves the lengths at 0 through the member initialisers and the texts as OMString's default
    // constructor makes them, so a getter can be called before its setter.
    AppSettings();
    ~AppSettings();
    // The result is a copy and stays as it is when the setter is called later.
    OMString getUSBMSDResultFileName() const { return m_USBMSDResultFileName; }
    void setUSBMSDResultFileName(OMString value) { m_USBMSDResultFileName = value; }
    OMString getUSBMSDPath() const { return m_USBMSDPath; }
    void setUSBMSDPath(OMString value) { m_USBMSDPath = value; }
    // Points into m_AnalyteIniFileName, with no copy made. A caller that needs the text beyond the
    // next setter call, or beyond the record's life, has to copy it. The other getters returning
    // const char* work the same way.
    const char* getAnalyteIniFileName() const { return m_AnalyteIniFileName.getBuffer(); }
    // Taking OMString by value lets callers pass a literal. It also makes it possible to pass the
    // getter's own pointer back in, because the text is copied into value before the member
    // changes.
    void setAnalyteIniFileName(OMString value) { m_AnalyteIniFileName = value; }
    const char* getCalibrateFileName() const { return m_CalibrateFileName.getBuffer(); }
    void setCalibrateFileName(OMString value) { m_CalibrateFileName = value; }
    const char* getCalibrationDataFilePath() const { return m_CalibrationDataFilePath.getBuffer(); }
    void setCalibrationDataFilePath(OMString value) { m_CalibrationDataFilePath = value; }
    const char* getCurrentAnalyseFileName() const { return m_CurrentAnalyseFileName.getBuffer(); }
    void setCurrentAnalyseFileName(OMString value) { m_CurrentAnalyseFileName = value; }
    const char* getCutOffQualityCheckIniFileName() const {
        return m_CutOffQualityCheckIniFileName.getBuffer();
    }
    void setCutOffQualityCheckIniFileName(OMString value) { m_CutOffQualityCheckIniFileName = value; }
    int getDateLength() const { return m_DateLength; }
    // Also changes getDateTimeLength(): with 10 here and 8 for the time it gives 10 + 1 + 8 = 19.
    void setDateLength(int value) { m_DateLength = value; }
    const char* getCompensationDataFileName() const { return m_CompensationDataFileName.getBuffer(); }
    void setCompensationDataFileName(OMString value) { m_CompensationDataFileName = value; }
    const char* getDispenseIniFileName() const { return m_DispenseIniFileName.getBuffer(); }
    void setDispenseIniFileName(OMString value) { m_DispenseIniFileName = value; }
    const char* getDrierIniFileName() const { return m_DrierIniFileName.getBuffer(); }
    void setDrierIniFileName(OMString value) { m_DrierIniFileName = value; }
    const char* getExtBarcodeIniFileName() const { return m_ExtBarcodeIniFileName.getBuffer(); }
    void setExtBarcodeIniFileName(OMString value) { m_ExtBarcodeIniFileName = value; }
    const char* getExtPrinterIniFileName() const { return m_ExtPrinterIniFileName.getBuffer(); }
    void setExtPrinterIniFileName(OMString value) { m_ExtPrinterIniFileName = value; }
    const char* getFanSpeedIniFileName() const { return m_FanSpeedIniFileName.getBuffer(); }
    void setFanSpeedIniFileName(OMString value) { m_FanSpeedIniFileName = value; }
    const char* getIniFilePath() const { return m_IniFilePath.getBuffer(); }
    void setIniFilePath(OMString value) { m_IniFilePath = value; }
    const char* getIntBarcodeIniFileName() const { return m_IntBarcodeIniFileName.getBuffer(); }
    void setIntBarcodeIniFileName(OMString value) { m_IntBarcodeIniFileName = value; }
    const char* getIntPrinterIniFileName() const { return m_IntPrinterIniFileName.getBuffer(); }
    void setIntPrinterIniFileName(OMString value) { m_IntPrinterIniFileName = value; }
    int getInterpretedResultLength() const { return m_InterpretedResultLength; }
    // Stands by itself; getResultLength() does not include it.
    void setInterpretedResultLength(int value) { m_InterpretedResultLength = value; }
    const char* getLidIniFileName() const { return m_LidIniFileName.getBuffer(); }
    void setLidIniFileName(OMString value) { m_LidIniFileName = value; }
    // Returns an object, unlike the other ini file names. A pointer from
    // getModemIniFileName().getBuffer() dies with the temporary at the end of the statement, so
    // keep the OMString in a variable when the text is needed longer.
    OMString getModemIniFileName() const { return m_ModemIniFileName; }
    void setModemIniFileName(OMString value) { m_ModemIniFileName = value; }
    int getOperatorLength() const { return m_OperatorLength; }
    void setOperatorLength(int value) { m_OperatorLength = value; }
    const char* getOpticalAnalyteIniFileName() const { return m_OpticalAnalyteIniFileName.getBuffer(); }
    void setOpticalAnalyteIniFileName(OMString value) { m_OpticalAnalyteIniFileName = value; }
    int getPatientIdLength() const { return m_PatientIdLength; }
    void setPatientIdLength(int value) { m_PatientIdLength = value; }
    const char* getProcessFilePath() const { return m_ProcessFilePath.getBuffer(); }
    void setProcessFilePath(OMString value) { m_ProcessFilePath = value; }
    int getQualityControlLength() const { return m_QualityControlLength; }
    void setQualityControlLength(int value) { m_QualityControlLength = value; }
    const char* getResultFileName() const { return m_ResultFileName.getBuffer(); }
    void setResultFileName(OMString value) { m_ResultFileName = value; }
    const char* getResultPath() const { return m_ResultPath.getBuffer(); }
    void setResultPath(OMString value) { m_ResultPath = value; }
    int getResultUnitLength() const { return m_ResultUnitLength; }
    // The second part of getResultLength(): a value length of 6 and a unit length of 5 give 6 + 1
    // + 5 = 12.
    void setResultUnitLength(int value) { m_ResultUnitLength = value; }
    int getResultValueLength() const { return m_ResultValueLength; }
    void setResultValueLength(int value) { m_ResultValueLength = value; }
    const char* getRotatCalibDataFileName() const { return m_RotatCalibDataFileName.getBuffer(); }
    void setRotatCalibDataFileName(OMString value) { m_RotatCalibDataFileName = value; }
    const char* getRotatingPlateIniFileName() const { return m_RotatingPlateIniFileName.getBuffer(); }
    void setRotatingPlateIniFileName(OMString value) { m_RotatingPlateIniFileName = value; }
    const char* getRunNoFileName() const { return m_RunNoFileName.getBuffer(); }
    void setRunNoFileName(OMString value) { m_RunNoFileName = value; }
    int getStripIdLength() const { return m_StripIdLength; }
    void setStripIdLength(int value) { m_StripIdLength = value; }
    const char* getSysStartUpIniFileName() const { return m_SysStartUpIniFileName.getBuffer(); }
    void setSysStartUpIniFileName(OMString value) { m_SysStartUpIniFileName = value; }
    const char* getTempMonitoringIniFileName() const { return m_TempMonitoringIniFileName.getBuffer(); }
    void setTempMonitoringIniFileName(OMString value) { m_TempMonitoringIniFileName = value; }
    int getTestTypeLength() const { return m_TestTypeLength; }
    void setTestTypeLength(int value) { m_TestTypeLength = value; }
    int getTimeLength() const { return m_TimeLength; }
    // The second part of getDateTimeLength(). While both parts are still 0 the sum is 1, because
    // the separator is counted regardless.
    void setTimeLength(int value) { m_TimeLength = value; }
    const char* getWashBufferFileName() const { return m_WashBufferFileName.getBuffer(); }
    void setWashBufferFileName(OMString value) { m_WashBufferFileName = value; }
    const char* getWashIniFileName() const { return m_WashIniFileName.getBuffer(); }
    void setWashIniFileName(OMString value) { m_WashIniFileName = value; }

    // A date and time with one separator.
    int getDateTimeLength() const { return m_DateLength + 1 + m_TimeLength; }
    // A result value and its unit with one separator.
    int getResultLength() const { return m_ResultValueLength + 1 + m_ResultUnitLength; }

private:
    OMString m_USBMSDResultFileName;
    OMString m_USBMSDPath;
    OMString m_AnalyteIniFileName;
    OMString m_CalibrateFileName;
    OMString m_CalibrationDataFilePath;
    OMString m_CurrentAnalyseFileName;
    OMString m_CutOffQualityCheckIniFileName;
    // The lengths need their = 0, because the defaulted constructor would otherwise leave an int
    // indeterminate. A new length member needs it too.
    int m_DateLength = 0;
    OMString m_CompensationDataFileName;
    OMString m_DispenseIniFileName;
    OMString m_DrierIniFileName;
    OMString m_ExtBarcodeIniFileName;
    OMString m_ExtPrinterIniFileName;
    OMString m_FanSpeedIniFileName;
    // Replacing this text ends the validity of pointers that getIniFilePath() returned before.
    OMString m_IniFilePath;
    OMString m_IntBarcodeIniFileName;
    OMString m_IntPrinterIniFileName;
    int m_InterpretedResultLength = 0;
    OMString m_LidIniFileName;
    OMString m_ModemIniFileName;
    int m_OperatorLength = 0;
    OMString m_OpticalAnalyteIniFileName;
    int m_PatientIdLength = 0;
    OMString m_ProcessFilePath;
    int m_QualityControlLength = 0;
    OMString m_ResultFileName;
    OMString m_ResultPath;
    // Kept apart from the value length, so that unit and value can be laid out singly or as one
    // field.
    int m_ResultUnitLength = 0;
    int m_ResultValueLength = 0;
    OMString m_RotatCalibDataFileName;
    OMString m_RotatingPlateIniFileName;
    OMString m_RunNoFileName;
    int m_StripIdLength = 0;
    OMString m_SysStartUpIniFileName;
    OMString m_TempMonitoringIniFileName;
    int m_TestTypeLength = 0;
    int m_TimeLength = 0;
    OMString m_WashBufferFileName;
    OMString m_WashIniFileName;
};
