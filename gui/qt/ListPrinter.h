#pragma once
// Where a printed list goes: the external printer when one is connected,
// else the built-in one; neither when the built-in one is not there either.
#include "PriExternalPrinter.h"
#include "PriInternalPrinter.h"

class ERHError;
class PriPrintData;

struct ListPrinter {
    PriExternalPrinter* external = nullptr;
    PriInternalPrinter* internal = nullptr;

    bool present() const { return external != nullptr || internal != nullptr; }
    ERHError* printResult(PriPrintData* data) {
        return external != nullptr ? external->printResult(data) : internal->printResult(data);
    }
    ERHError* printRunListEntry(PriPrintData* data) {
        return external != nullptr ? external->printRunListEntry(data) : internal->printRunListEntry(data);
    }
    ERHError* feedPaper() { return external != nullptr ? external->feedPaper() : internal->feedPaper(); }
};

inline ListPrinter listPrinter() {
    PriExternalPrinter* external = PriExternalPrinter::instance();
    if (external != nullptr && external->isPrinterConnected() != 0) {
        return {external, nullptr};
    }
    return {nullptr, PriInternalPrinter::instance()};
}
