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

    // One more byte than a frame may have: the port stores a terminator.
    std::array<uint8_t, kReceiveSize + 1> received{};
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!g_port->Drain()) {
            return MCU_LB_COM_PORT;
        }
        if (!g_port->Write(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
            return MCU_LB_SEND;
        }
        const auto huntEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHuntMaxMs);
        for (size_t skipped = 0;; ++skipped) {
            if (skipped > kHuntMaxBytes || std::chrono::steady_clock::now() >= huntEnd) {
                return MCU_LB_RECEIVE;
            }
            if (!g_port->Read(received.data(), 1, kFirstByteTimeoutMs)) {
                return MCU_LB_RECEIVE;
            }
            if (received[0] == CLBFrame::kFlag) {
                break;
            }
        }
        count = 1;
        while (count < kReceiveSize) {
            if (!g_port->Read(received.data() + count, 1, kNextByteTimeoutMs)) {
                return MCU_LB_COM_PORT;
            }
            if (received[count++] == CLBFrame::kFlag) {
                break;
            }
        }
    }
    reply = std::make_unique<CLBFrame>(received.data(), count);
    return MCU_OK;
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
