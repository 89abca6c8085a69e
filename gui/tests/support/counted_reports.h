#pragma once
// Objects that come with a report, each counting its deletion, so that a
// test sees who freed a report's object and that nothing was lost.
#include "barbarcode16.h"
#include "barbarcodetext.h"
#include "erherror.h"

#include <atomic>

namespace guitest {

inline std::atomic<int> g_deleted{0};

struct CountedError : ERHError {
    CountedError() : ERHError(11005, 0, 0) {}
    ~CountedError() override { ++g_deleted; }
};
struct CountedBarcode16 : BarBarcode16 {
    ~CountedBarcode16() override { ++g_deleted; }
};
struct CountedBarcodeText : BarBarcodeText {
    ~CountedBarcodeText() override { ++g_deleted; }
};

} // namespace guitest
