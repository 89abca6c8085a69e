#pragma once
// One exchange on the bus line: empty the input, write a frame, read one reply
// frame, all under the link lock. Owns the serial port.
#include "CLBFrame.h"
#include "CLBSerialPort.h"
#include "MCU_RETVAL.h"

#include <memory>
#include <mutex>

class CLBLinkLayer {
public:
    // Time-outs of a reply: the opening flag, then each further byte.
    static constexpr uint32_t kFirstByteTimeoutMs = 100;
    static constexpr uint32_t kNextByteTimeoutMs = 10;
    static constexpr size_t kReceiveSize = 255;
    // The hunt for the opening flag gives up after this many other bytes or
    // this long (a babbling line must not hold the bus for ever).
    static constexpr size_t kHuntMaxBytes = 1024;
    static constexpr uint32_t kHuntMaxMs = 1000;
    // The longest one exchange can take: the bounded drain and write, the
    // hunt (whose last read may begin just before its end) and one frame
    // read byte by byte. Stale frames in the window do not extend the hunt.
    static constexpr uint32_t kExchangeLimitMs = CLBSerialPort::kDrainMaxMs + CLBSerialPort::kWriteTimeoutMs +
                                                 kHuntMaxMs + kFirstByteTimeoutMs +
                                                 (kReceiveSize - 1) * kNextByteTimeoutMs;

    // The one link layer; opens port 6 on the first call. Null when the port
    // cannot be opened (the next call tries again).
    static CLBLinkLayer* GetInstance();
    // Test hook: closes the port and forgets the layer.
    static void DestroyForTest();

    virtual ~CLBLinkLayer();
    CLBLinkLayer(const CLBLinkLayer&) = delete;
    CLBLinkLayer& operator=(const CLBLinkLayer&) = delete;

    // Sends a stuffed request and returns the reply frame read back; frames
    // in the receive window that do not answer the request are dropped.
    MCU_RETVAL Exchange(const CLBFrame& request, std::unique_ptr<CLBFrame>& reply);
    // Sends a stuffed frame without waiting for a reply.
    MCU_RETVAL Send(const CLBFrame& request);

private:
    CLBLinkLayer() = default;

    std::mutex m_lock;
};
