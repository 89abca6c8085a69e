/*
 * Forwards registration, removal and lookup to PriRegistration, so that instance() hands out the
 * printer object that registered itself.
 */
#include "PriExternalPrinter.h"

#include "PriRegistration.h"

PriExternalPrinter* PriExternalPrinter::instance() {
    return PriRegistration<PriExternalPrinter>::instance();
}

PriExternalPrinter::PriExternalPrinter() {
    PriRegistration<PriExternalPrinter>::add(this);
}

PriExternalPrinter::~PriExternalPrinter() {
    PriRegistration<PriExternalPrinter>::remove(this);
}
