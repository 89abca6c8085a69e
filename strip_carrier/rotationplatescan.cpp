// The strip scan and the operations that place strips from barcodes and
// process files: the scan of the whole plate, the one-strip barcode read and
// the service and test set-ups. Not built yet: each refuses with a failed
// check and reports through the usual error path, so that no caller waits
// for an outcome that never comes or takes an empty plate for a scanned one.
#include "rotationplateimpl.h"

#include "rotationplatecbif.h"

#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"

namespace {
constexpr int kScanFailed = 11000;
} // namespace

void RotationPlateImpl::prScanStrips(RotationPlateCbif* pCaller) {
    if (!PLA_REQUIRE(pCaller != NULL)) {
        return;
    }
    itsRotationPlateCbif.store(pCaller);
    PLA_CHECK("Assert", false, "strip scan available");
    LUM_LOG_ERROR(0, L"Strip scan not available");
    prReportError(new ERHError(kScanFailed, 1, 0));
}

ERHError* RotationPlateImpl::readBarcode() {
    PLA_INVARIANT(classInvariant());
    PLA_CHECK("Assert", false, "barcode read available");
    LUM_LOG_ERROR(0, L"Barcode read not available");
    return new ERHError(kScanFailed, 1, 0);
}

bool RotationPlateImpl::setupServiceRun(const char* /*mask*/, const char* /*data*/, int /*size*/) {
    PLA_INVARIANT(classInvariant());
    PLA_CHECK("Assert", false, "service run set-up available");
    return false;
}

void RotationPlateImpl::setupTestPlate() {
    PLA_INVARIANT(classInvariant());
    PLA_CHECK("Assert", false, "test plate set-up available");
}
