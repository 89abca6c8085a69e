// Feeds arbitrary bytes to the frame decoder as the serial receiver does
// (a new frame after every DLE ETX) and asks every completed frame what the
// packet layer asks. The input is also sent as a payload and must come back
// unchanged through the decoder.
#include "ComSerialData.h"

#include "placontract.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void inspect(const ComSerialData& frame) {
    OMString text;
    frame.getPayloadString(text);
    if (!frame.isValid()) {
        return;
    }
    (void)frame.isAck();
    (void)frame.isResendRequest();
    (void)frame.getSequenceNumber();
    const uint8_t* payload = frame.getPayload();
    const int n = frame.getLength() - ComSerialData::kFrameOverhead;
    if ((payload == nullptr) != (n < 1)) {
        std::abort();
    }
    ComSerialData copy(frame);
    if (copy.getLength() != frame.getLength() ||
        std::memcmp(copy.getBuffer(), frame.getBuffer(), static_cast<size_t>(frame.getLength())) != 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (PLAContract::setMessageBoxMode(0), true);
    (void)quiet;
    auto frame = std::make_unique<ComSerialData>();
    for (size_t i = 0; i < size; ++i) {
        if (frame->addByte(data[i]) == 1) {
            inspect(*frame);
            frame = std::make_unique<ComSerialData>();
        }
    }
    inspect(*frame);

    if (size >= 1 && size < 4096) {
        const ComSerialData sent(data, static_cast<int>(size));
        ComSerialData received;
        int complete = 0;
        for (int i = 0; i < sent.getLength(); ++i) {
            complete = received.addByte(sent.getBuffer()[i]);
            if (complete != 0 && i != sent.getLength() - 1) {
                std::abort(); // no DLE ETX inside a stuffed frame
            }
        }
        if (complete != 1 || !received.isValid() || received.getLength() != static_cast<int>(size) + 14 ||
            std::memcmp(received.getPayload(), data, size) != 0 ||
            received.getSequenceNumber() != static_cast<int>(ComSerialData::getSequenceCounter() & 0xFFFF)) {
            std::abort();
        }
    }
    std::vector<std::string> failed;
    PLAContract::getFailedChecks(failed); // keep the list from growing
    return 0;
}
