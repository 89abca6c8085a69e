// Feeds arbitrary bytes to the receive path of a frame: unstuffing, both
// checks, the match against the request and every value getter.
#include "CLBFrame.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first byte chooses the request's counters and the index asked for.
    const uint8_t selector = data[0];
    CLBFrame request(1, 0x14, 0x50);
    request.AddReadRequest(selector);
    request.SetControl(static_cast<uint8_t>((selector & 0xE0) | 0x10));

    CLBFrame reply(data + 1, size - 1);
    (void)reply.MatchRequest(request);
    (void)reply.GetSendCounter();
    (void)reply.GetSlaveAddress();
    MCU_RETVAL crc = reply.CheckCheckSequence();
    (void)crc;
    (void)reply.CheckReply(request);
    size_t position = 0;
    (void)reply.FindParameter(selector, position);
    for (uint8_t width = 0; width <= 5; ++width) {
        uint8_t b = 0;
        uint16_t w = 0;
        uint32_t l = 0;
        (void)reply.GetByteValue(selector, width, b);
        (void)reply.GetWordValue(selector, width, w);
        (void)reply.GetLongValue(selector, width, l);
    }
    char text[16];
    (void)reply.GetTextValue(selector, text, sizeof text);
    (void)reply.GetTextValue(selector, text, 1);
    return 0;
}
