#pragma once
// Reliable requests: a connection per slave, two modulo-8 counters per slave
// in every numbered request, reply checks and three attempts. The protocol
// lock is always taken before the link lock.
#include "CLBFrame.h"
#include "CLBLinkLayer.h"
#include "MCU_RETVAL.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CLBSlaveConnection {
public:
    CLBSlaveConnection() = default;
    virtual ~CLBSlaveConnection() = default;
    CLBSlaveConnection(const CLBSlaveConnection&) = default;
    CLBSlaveConnection& operator=(const CLBSlaveConnection&) = default;

    // Connecting resets both counters; disconnecting keeps them.
    void SetConnected(uint8_t flag);
    bool IsConnected() const { return m_connected != 0; }
    // Current value, then advance modulo 8.
    uint8_t NextSendCounter();
    uint8_t NextReceiveCounter();
    uint8_t GetAddress() const { return m_address; }
    void SetAddress(uint8_t address) { m_address = address; }

private:
    uint8_t m_receiveCounter = 0;
    uint8_t m_sendCounter = 0;
    uint8_t m_address = 0;
    uint8_t m_connected = 0;
};

class CLBProtocolLayer {
public:
    static constexpr size_t kMaxConnections = 6;
    static constexpr int kAttempts = 3;
    // The longest one request can take: three connection attempts and three
    // attempts of the request.
    static constexpr uint32_t kRequestLimitMs = 2 * kAttempts * CLBLinkLayer::kExchangeLimitMs;

    // The one protocol layer, bound to the link layer; null when that fails.
    static CLBProtocolLayer* GetInstance();
    // Test hook: forgets the layer (the link layer stays).
    static void DestroyForTest();

    virtual ~CLBProtocolLayer() = default;
    CLBProtocolLayer(const CLBProtocolLayer&) = delete;
    CLBProtocolLayer& operator=(const CLBProtocolLayer&) = delete;

    // One numbered request and its reply; a reply that came back is handed
    // over also when the result is a failure. onTurn, when given, runs under
    // the protocol lock once the slave is connected, before the request goes
    // out: it is ordered with every other request on the line. It must take
    // no lock of the driver.
    MCU_RETVAL Request(CLBFrame& request, std::unique_ptr<CLBFrame>& reply,
                       const std::function<void()>& onTurn = {});
    // Sent once as an unnumbered frame; no reply is read.
    MCU_RETVAL SendUnnumbered(CLBFrame& request);
    // Connection request; called with the protocol lock held.
    MCU_RETVAL Connect(uint8_t address);
    CLBSlaveConnection* FindConnection(uint8_t address);
    // Null when all entries are in use.
    CLBSlaveConnection* AddConnection(uint8_t address);

private:
    explicit CLBProtocolLayer(CLBLinkLayer* link) : m_pLinkLayer(link) {}

    CLBLinkLayer* m_pLinkLayer;
    std::mutex m_lock;
    std::array<CLBSlaveConnection, kMaxConnections> m_connections;
    uint8_t m_nConnections = 0;
};
