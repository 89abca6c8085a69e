#include "PriPrinterIni.h"

#include "LumLog.h"
#include "appsettings.h"
#include "cfgconfighandler.h"
#include "cfginisection.h"
#include "erherror.h"

#include <cstdint>

namespace {

constexpr const char* kSection = "Initializations";
constexpr int kPrinterErrorCode = 15000;

ERHError* refuse(const wchar_t* message) {
    LUM_LOG_ERROR(0, L"%s", message);
    return new ERHError(kPrinterErrorCode, 1, 0);
}

} // namespace

bool PriPrinterIniValues::present(int value) {
    return value != CfgConfigHandler::kMissingInt;
}

PriPrinterIniValues PriPrinterIni::read(const AppSettings& settings, const OMString& fileName, Printer printer) {
    // From the settings' ini folder when it names one.
    const CfgIniSection keys(CfgConfigHandler::instance(), settings.getIniFilePath(), kSection, fileName);
    PriPrinterIniValues v;
    v.comPortName = keys.text("ComPortName");
    v.readPeriod = printer == Printer::Internal ? keys.number("ReadPeriod") : 0;
    v.dateAndTimeSize = keys.number("DateAndTimeSize");
    v.userPrompt = keys.text("UserPrompt");
    v.operatorSize = keys.number("OperatorSize");
    v.testPrompt = keys.text("TestPrompt");
    v.testNameSize = keys.number("TestNameSize");
    v.patIdPrompt = keys.text("PatIdPrompt");
    v.patientIdSize = keys.number("PatientIdSize");
    v.resultPrompt = keys.text("ResultPrompt");
    v.testResultIndexSize = keys.number("TestResultIndexSize");
    v.testResultSize = keys.number("TestResultSize");
    v.numberOfLinesAdvance = keys.number("NumberOfLinesAdvance");
    v.characterSpacing = keys.number("CharacterSpacing");
    v.fontSize = keys.number("FontSize");
    v.lineSpacing = keys.number("LineSpacing");
    v.printDensity = keys.number("PrintDensity");
    v.stripIdPrompt = keys.text("StripIdPrompt");
    v.stripIdSize = keys.number("StripIdSize");
    return v;
}

long long PriPrinterIni::resultRecordLength(const PriPrinterIniValues& v, Printer printer) {
    // Columns and prompts; one blank after each but the last of a line.
    const long long firstLine = static_cast<long long>(v.dateAndTimeSize) + 1 + v.userPrompt.getLength() + 1 +
                                v.operatorSize + 1 + v.testPrompt.getLength() + 1 + v.testNameSize;
    const long long secondLine = static_cast<long long>(v.patIdPrompt.getLength()) + 1 + v.patientIdSize + 1 +
                                 v.resultPrompt.getLength() + 1 + v.testResultSize + 1 + v.testResultIndexSize;
    const long long lineBreak = 2; // LF CR
    // The external record ends in LF CR LF CR; the built-in one sets the
    // interpretation in double width (ESC W 1 ... ESC W 0) before that end.
    const long long end = printer == Printer::External ? 4 : 3 + 3 + 4;
    return firstLine + lineBreak + secondLine + end;
}

long long PriPrinterIni::runListRecordLength(const PriPrinterIniValues& v, Printer printer) {
    const long long position = 3; // no key sets the position column
    const long long head = position + v.patIdPrompt.getLength() + 1 + static_cast<long long>(v.patientIdSize) + 1 +
                           v.testPrompt.getLength() + 1 + v.testNameSize;
    // The external entry is one line; the built-in one puts the strip id on
    // a line of its own, after LF CR and a blank.
    const long long separator = printer == Printer::External ? 1 : 3;
    const long long strip = static_cast<long long>(v.stripIdPrompt.getLength()) + 1 + v.stripIdSize;
    const long long end = 4; // LF CR LF CR
    return head + separator + strip + end;
}

ERHError* PriPrinterIni::test(const PriPrinterIniValues& v, const OMString& fileName, Printer printer,
                              int& characterSpacing, int& fontWidth) {
    using P = PriPrinterIniValues;
    const bool required =
        !v.comPortName.isEmpty() && (printer == Printer::External || P::present(v.readPeriod)) &&
        P::present(v.dateAndTimeSize) && !v.userPrompt.isEmpty() && P::present(v.operatorSize) &&
        !v.testPrompt.isEmpty() && P::present(v.testNameSize) && !v.patIdPrompt.isEmpty() &&
        P::present(v.patientIdSize) && !v.resultPrompt.isEmpty() && P::present(v.testResultIndexSize) &&
        P::present(v.testResultSize) && P::present(v.numberOfLinesAdvance) && !v.stripIdPrompt.isEmpty() &&
        P::present(v.stripIdSize);
    if (!required) {
        LUM_LOG_ERROR(0, L"Could not find value in section %S in file %S", kSection, fileName.getBuffer());
        return new ERHError(kPrinterErrorCode, 1, 0);
    }

    if (P::present(v.characterSpacing)) {
        if (v.characterSpacing < 0 || v.characterSpacing > 127) {
            return refuse(L"Illegal character spacing for the printer");
        }
        characterSpacing = v.characterSpacing;
    }
    if (P::present(v.fontSize) && v.fontSize != 0 && v.fontSize != 1) {
        return refuse(L"Illegal font size for the printer");
    }
    fontWidth = v.fontSize == 0 ? 8 : 12;
    if (P::present(v.lineSpacing) && (v.lineSpacing < 0 || v.lineSpacing > 255)) {
        return refuse(L"Illegal line spacing for the printer");
    }
    if (P::present(v.printDensity) && (v.printDensity < 60 || v.printDensity > 140)) {
        return refuse(L"Illegal print density for the printer");
    }

    // 64-bit: widths are any 32-bit value, their sum times the dots must not wrap.
    const int64_t f = fontWidth;
    const int64_t s = characterSpacing;
    const int64_t firstLine = (int64_t{v.dateAndTimeSize} + 1 + v.userPrompt.getLength() + 1 + v.operatorSize + 1 +
                               v.testPrompt.getLength() + 1 + v.testNameSize) *
                              (f + s);
    if (firstLine > kLineDots) {
        return refuse(L"The format for the first line will be long for the printer");
    }
    const int64_t secondLine = (int64_t{v.patIdPrompt.getLength()} + 1 + v.patientIdSize + 1 +
                                v.resultPrompt.getLength() + 1 + v.testResultSize + 1) *
                                   (f + s) +
                               int64_t{v.testResultIndexSize} * (2 * f + s);
    if (secondLine > kLineDots) {
        return refuse(L"The format for the second line will be long for the printer");
    }

    // A negative width would lower the line lengths above and move the next
    // item backwards in the line buffer.
    const struct {
        int width;
        const wchar_t* message;
    } widths[] = {
        {v.dateAndTimeSize, L"Illegal date and time size for the printer"},
        {v.operatorSize, L"Illegal operator size for the printer"},
        {v.testNameSize, L"Illegal test name size for the printer"},
        {v.patientIdSize, L"Illegal patient id size for the printer"},
        {v.testResultIndexSize, L"Illegal test result index size for the printer"},
        {v.testResultSize, L"Illegal test result size for the printer"},
        {v.stripIdSize, L"Illegal strip id size for the printer"},
    };
    for (const auto& w : widths) {
        if (w.width < 0) {
            return refuse(w.message);
        }
    }
    // Every record goes into the line buffer whole: a layout that cannot
    // hold its longest record would cut the interpretation, its last column.
    const struct {
        long long length;
        const wchar_t* message;
    } records[] = {
        {resultRecordLength(v, printer),
         L"The result record of %lld bytes will be long for the printer's line of %d bytes"},
        {runListRecordLength(v, printer),
         L"The run list record of %lld bytes will be long for the printer's line of %d bytes"},
    };
    for (const auto& r : records) {
        if (r.length > kLineBufferSize) {
            LUM_LOG_ERROR(0, r.message, r.length, kLineBufferSize);
            return new ERHError(kPrinterErrorCode, 1, 0);
        }
    }
    // The paper advance is one write of carriage returns from the line buffer.
    if (v.numberOfLinesAdvance > kLineBufferSize) {
        return refuse(L"Illegal number of lines advance for the printer");
    }
    // The reader sleeps this long between polls and twice this long to stop.
    if (printer == Printer::Internal && v.readPeriod < 0) {
        return refuse(L"Illegal read period for the printer");
    }
    return nullptr;
}
