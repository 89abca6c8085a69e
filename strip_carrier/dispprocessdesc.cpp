/*
 * Loads the dispense operations of a process file into four ordered lists, one per pass, and
 * manages their lifetime. Both public read methods lead to one private read, which empties the
 * lists, then walks the numbered lines of each section and appends one operation per line.
 * Operations enter a list through append() and are deleted by remove(), clearPass() or the
 * destructor. A malformed line stops the reading with false and keeps what was appended before it,
 * so callers must check the result before using the lists.
 */
#include "dispprocessdesc.h"

#include "cfgconfighandler.h"
#include "placontract.h"

#include "LumLog.h"

#include "oxf/OMThread.h"

#include <string>

namespace {
const char* const kNeedleKey = "Needle";
const char* const kConjugate = "conjugate";
} // namespace

DispProcessDesc::DispProcessDesc(OMThread* thread) {
    if (thread != nullptr) {
        setThread(thread, 0);
    }
}

DispProcessDesc::DispProcessDesc(std::int32_t fromWell, std::int32_t toWell, std::int32_t volume,
                                 bool conjugate, OMThread* thread)
    : DispProcessDesc(thread) {
    // The arguments (1, 3, 50, true) give pass 1 the single operation from well 1 to well 3,
    // volume 50, needle value 1.
    append(1, new DispOperationDesc(fromWell, toWell, volume, conjugate ? 1 : 0));
}

DispProcessDesc::~DispProcessDesc() {
    for (int pass = kPasses; pass >= 1; --pass) {
        clearPass(pass);
    }
}

// The pass runs from 1 to kPasses and is not checked; list() subtracts 1 to index the array.
DispOperationDesc* DispProcessDesc::operation(int pass, std::int32_t index) const {
    return list(pass).getAt(index);
}

// The list takes ownership of op, which must therefore come from new and sit in one list only.
DispOperationDesc* DispProcessDesc::append(int pass, DispOperationDesc* op) {
    list(pass).add(op);
    return op;
}

// op must belong to this very pass: it is deleted whether or not the list held it, and another
// pass would keep a dangling pointer.
void DispProcessDesc::remove(int pass, DispOperationDesc* op) {
    if (op == nullptr) {
        return;
    }
    list(pass).remove(op);
    delete op;
}

void DispProcessDesc::clearPass(int pass) {
    OperationList& ops = list(pass);
    while (ops.getCount() > 0) {
        // The pointer is fetched before the entry is removed, since afterwards the list no longer
        // leads to the object.
        DispOperationDesc* op = ops.getAt(0);
        ops.removeFirst();
        delete op;
    }
}

bool DispProcessDesc::readDispProcessDesc(OMString fileName) {
    return read(nullptr, fileName);
}

bool DispProcessDesc::readDispProcessDesc(OMString directory, OMString fileName) {
    return read(&directory, fileName);
}

bool DispProcessDesc::read(const OMString* directory, const OMString& fileName) {
    PLA_INVARIANT(classInvariant());
    // The old operations go before anything is read, so even a missing configuration handler
    // leaves an empty description, not the previous one.
    for (int pass = 1; pass <= kPasses; ++pass) {
        clearPass(pass);
    }
    CfgConfigHandler* config = CfgConfigHandler::instance();
    if (config == nullptr) {
        return false;
    }
    for (int pass = 1; pass <= kPasses; ++pass) {
        const OMString section = OMString("Dispense") + std::to_string(pass).c_str();
        const OMString needle = directory != nullptr ? config->getStringIn(*directory, section, kNeedleKey, fileName)
                                                     : config->getString(section, kNeedleKey, fileName);
        // A Needle key names the needle of the whole section; its lines then
        // give three values instead of four.
        const bool threeValues = needle.getLength() > 0;
        // Only the exact text "conjugate" selects the conjugate needle; any other non-empty name
        // means the common one.
        const std::int32_t needleValue = needle == kConjugate ? 1 : 0;
        // Numbering starts at 0 and must have no gaps: with operation0, operation1 and operation3
        // present, the loop ends at operation2 and never reads operation3.
        for (int k = 0;; ++k) {
            const OMString key = OMString("operation") + std::to_string(k).c_str();
            OMList<int> values;
            if (directory != nullptr) {
                config->getIntListIn(values, *directory, section, key, fileName);
            } else {
                config->getIntList(values, section, key, fileName);
            }
            const std::int32_t count = values.getCount();
            if (count == 0) {
                break; // the section ends at the first missing line
            }
            for (std::int32_t i = 0; i < count; ++i) {
                // A value that is no whole number reads as missing: the line
                // would dispense something else than it says.
                if (values.getAt(i) == CfgConfigHandler::kMissingInt) {
                    LUM_LOG_ERROR(0, L"Value %d of %S in section %S of %S is missing", i + 1, key.getBuffer(),
                                  section.getBuffer(), fileName.getBuffer());
                    LUM_LOG_ERROR(0, L"failed when reading the dispense description");
                    return false;
                }
            }
            if (threeValues && count == 3) {
                append(pass, new DispOperationDesc(values.getAt(0), values.getAt(1), values.getAt(2), needleValue));
            } else if (!threeValues && count == 4) {
                append(pass, new DispOperationDesc(values.getAt(0), values.getAt(1), values.getAt(2),
                                                   values.getAt(3)));
            } else {
                PLA_CHECK("Assert", false, "false");
                LUM_LOG_ERROR(0, L"failed when reading the dispense description");
                return false;
            }
        }
    }
    // A section without operation lines gives an empty pass and still counts as success.
    return true;
}
