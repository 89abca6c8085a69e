/*
 * Forwards registration, removal and lookup to PriRegistration, so that instance() hands out the
 * printer object that registered itself.
 */
#include "PriInternalPrinter.h"

#include "PriRegistration.h"

PriInternalPrinter* PriInternalPrinter::instance() {
    return PriRegistration<PriInternalPrinter>::instance();
}

PriInternalPrinter::PriInternalPrinter() {
    PriRegistration<PriInternalPrinter>::add(this);
}

PriInternalPrinter::~PriInternalPrinter() {
    PriRegistration<PriInternalPrinter>::remove(this);
}
