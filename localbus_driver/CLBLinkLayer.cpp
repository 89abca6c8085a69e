#include "CLBLinkLayer.h"

#include "CLBSerialPort.h"

#include <array>
#include <chrono>
#include <vector>

namespace {

// The port belongs to the link layer; it is module-wide so that the layer can
// be created again after a failed open. A plain pointer: no destructor at
// process exit may close it under a thread that still uses the bus.
CLBSerialPort* g_port = nullptr;
CLBLinkLayer* g_instance = nullptr;
std::mutex g_instanceLock;

} // namespace

CLBLinkLayer* CLBLinkLayer::GetInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance != nullptr) {
        return g_instance;
    }
    std::unique_ptr<CLBLinkLayer> layer(new CLBLinkLayer());
    g_port = new CLBSerialPort();
    if (!g_port->Open(CLBSerialPort::kBusPort)) {
        // MCU_LB_COM_SETUP; the destructor closes and deletes the port.
        return nullptr;
    }
    g_instance = layer.release();
    return g_instance;
}

void CLBLinkLayer::DestroyForTest() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

CLBLinkLayer::~CLBLinkLayer() {
    if (g_port != nullptr) {
        g_port->Close();
        delete g_port;
        g_port = nullptr;
    }
}

MCU_RETVAL CLBLinkLayer::Exchange(const CLBFrame& request, std::unique_ptr<CLBFrame>& reply) {
    std::vector<uint8_t> bytes;
    request.CopyBytes(bytes);
    reply.reset();
    // The request as the slave reads it, to tell its reply from stale frames.
    CLBFrame sent(bytes.data(), bytes.size());
    sent.CheckCheckSequence();

    // One more byte than a frame may have: the port stores a terminator.
    std::array<uint8_t, kReceiveSize + 1> received{};
    std::lock_guard<std::mutex> guard(m_lock);
    if (!g_port->Drain()) {
        return MCU_LB_COM_PORT;
    }
    if (!g_port->Write(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        return MCU_LB_SEND;
    }
    // Frames that answer something else (late replies of earlier requests,
    // other slaves' replies) are dropped and the window stays open; it ends
    // like a silent one, as a counter error when the slave's own frames only
    // carried other counters.
    MCU_RETVAL unanswered = MCU_LB_RECEIVE;
    const auto huntEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHuntMaxMs);
    size_t skipped = 0;
    for (;;) {
        for (;; ++skipped) {
            if (skipped > kHuntMaxBytes || std::chrono::steady_clock::now() >= huntEnd) {
                return unanswered;
            }
            if (!g_port->Read(received.data(), 1, kFirstByteTimeoutMs)) {
                return unanswered;
            }
            if (received[0] == CLBFrame::kFlag) {
                break;
            }
        }
        size_t count = 1;
        while (count < kReceiveSize) {
            if (!g_port->Read(received.data() + count, 1, kNextByteTimeoutMs)) {
                return MCU_LB_COM_PORT;
            }
            if (received[count++] == CLBFrame::kFlag) {
                break;
            }
        }
        auto frame = std::make_unique<CLBFrame>(received.data(), count);
        switch (frame->MatchRequest(sent)) {
        case CLBFrame::Match::Reply:
            reply = std::move(frame);
            return MCU_OK;
        case CLBFrame::Match::OtherCounter:
            unanswered = MCU_LB_SYNC;
            break;
        case CLBFrame::Match::Stale:
            break;
        }
    }
}

MCU_RETVAL CLBLinkLayer::Send(const CLBFrame& request) {
    std::vector<uint8_t> bytes;
    request.CopyBytes(bytes);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!g_port->Drain()) {
        return MCU_LB_COM_PORT;
    }
    if (!g_port->Write(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        return MCU_LB_SEND;
    }
    return MCU_OK;
}
