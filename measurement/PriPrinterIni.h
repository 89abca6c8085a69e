#pragma once
// The printer ini file that both printers read (section "Initializations"),
// and its tests: required keys, the ranges of the optional printer settings,
// the two line-length rules against the printer's 832 dots, and the bounds
// that keep every record inside a printer's 200-byte line buffer.
#include "oxf/OMString.h"

class AppSettings;
class ERHError;

struct PriPrinterIniValues {
    OMString comPortName;
    int readPeriod;
    int dateAndTimeSize;
    OMString userPrompt;
    int operatorSize;
    OMString testPrompt;
    int testNameSize;
    OMString patIdPrompt;
    int patientIdSize;
    OMString resultPrompt;
    int testResultIndexSize;
    int testResultSize;
    int numberOfLinesAdvance;
    int characterSpacing;
    int fontSize;
    int lineSpacing;
    int printDensity;
    OMString stripIdPrompt;
    int stripIdSize;

    static bool present(int value);
};

class PriPrinterIni {
public:
    static constexpr int kLineDots = 832;
    static constexpr int kLineBufferSize = 200;
    static constexpr int kDefaultCharacterSpacing = 4;

    enum class Printer { External, Internal };

    // Reads every key in the printers' order; the built-in printer's
    // "ReadPeriod" follows "ComPortName". Absent values read as "" or
    // 2147483647.
    static PriPrinterIniValues read(const AppSettings& settings, const OMString& fileName, Printer printer);

    // The bytes of the longest result record and of the longest run-list
    // record that a layout gives, every column at its full width, with the
    // printer's own separators, control sequences and record end.
    static long long resultRecordLength(const PriPrinterIniValues& values, Printer printer);
    static long long runListRecordLength(const PriPrinterIniValues& values, Printer printer);

    // Runs the tests in their order and returns null or error 15000 (1, 0)
    // for the first that fails, after logging its message. As the tests
    // pass, a valid CharacterSpacing replaces characterSpacing and FontSize
    // sets fontWidth (8 or 12 dots).
    static ERHError* test(const PriPrinterIniValues& values, const OMString& fileName, Printer printer,
                          int& characterSpacing, int& fontWidth);
};
