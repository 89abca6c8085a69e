/*
 * Turns a request frame into a checked reply, connecting the slave first when needed. A request
 * gets its control byte from the slave's two counters, is completed and stuffed once, and then
 * goes through the link layer up to three times until a reply passes the checks. When all attempts
 * fail, the slave is marked as disconnected, so the next request connects again and starts its
 * counters from 0.
 */
#include "CLBProtocolLayer.h"

namespace {

CLBProtocolLayer* g_instance = nullptr;
std::mutex g_instanceLock;

} // namespace

void CLBSlaveConnection::SetConnected(uint8_t flag) {
    m_connected = flag != 0 ? 1 : 0;
    if (flag != 0) {
        m_receiveCounter = 0;
        m_sendCounter = 0;
    }
}

uint8_t CLBSlaveConnection::NextSendCounter() {
    uint8_t value = m_sendCounter;
    // The mask wraps 7 to 0 and keeps the value within the three bits it has in the control byte.
    m_sendCounter = static_cast<uint8_t>((m_sendCounter + 1) & 7);
    return value;
}

uint8_t CLBSlaveConnection::NextReceiveCounter() {
    uint8_t value = m_receiveCounter;
    m_receiveCounter = static_cast<uint8_t>((m_receiveCounter + 1) & 7);
    return value;
}

CLBProtocolLayer* CLBProtocolLayer::GetInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance != nullptr) {
        return g_instance;
    }
    CLBLinkLayer* link = CLBLinkLayer::GetInstance();
    if (link == nullptr) {
        // MCU_LB_INSTANCE
        return nullptr;
    }
    g_instance = new CLBProtocolLayer(link);
    return g_instance;
}

// The layer keeps a plain pointer to the link layer, so it must be dropped too whenever the link
// layer is destroyed.
void CLBProtocolLayer::DestroyForTest() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

CLBSlaveConnection* CLBProtocolLayer::FindConnection(uint8_t address) {
    // Searches only the entries in use; an unused one has address 0 and would match a search for
    // 0.
    for (uint8_t i = 0; i < m_nConnections; ++i) {
        if (m_connections[i].GetAddress() == address) {
            return &m_connections[i];
        }
    }
    return nullptr;
}

// Does not look for duplicates; the caller has to try FindConnection first.
CLBSlaveConnection* CLBProtocolLayer::AddConnection(uint8_t address) {
    if (m_nConnections >= kMaxConnections) {
        return nullptr;
    }
    CLBSlaveConnection& entry = m_connections[m_nConnections++];
    entry = CLBSlaveConnection();
    entry.SetAddress(address);
    return &entry;
}

MCU_RETVAL CLBProtocolLayer::Connect(uint8_t address) {
    CLBFrame request(address, CLBFrame::kControlConnect, nullptr, 0);
    request.AppendCheckSequence();
    request.Stuff();
    MCU_RETVAL result = MCU_NOT_OK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::unique_ptr<CLBFrame> reply;
        result = m_pLinkLayer->Exchange(request, reply);
        if (result == MCU_OK) {
            result = reply->CheckCheckSequence();
        }
        if (result == MCU_OK) {
            break;
        }
    }
    if (result != MCU_OK) {
        return result;
    }
    // An entry is taken only after the slave has answered, so silent addresses use up none of the
    // six.
    CLBSlaveConnection* entry = FindConnection(address);
    if (entry == nullptr) {
        entry = AddConnection(address);
    }
    if (entry == nullptr) {
        // A seventh slave: the bus has six.
        return MCU_LB_SLAVE_RANGE;
    }
    entry->SetConnected(1);
    return MCU_OK;
}

MCU_RETVAL CLBProtocolLayer::Request(CLBFrame& request, std::unique_ptr<CLBFrame>& reply,
                                     const std::function<void()>& onTurn) {
    std::lock_guard<std::mutex> guard(m_lock);
    reply.reset();
    const uint8_t address = request.GetSlaveAddress();
    CLBSlaveConnection* entry = FindConnection(address);
    if (entry == nullptr || !entry->IsConnected()) {
        MCU_RETVAL result = Connect(address);
        if (result != MCU_OK) {
            return result;
        }
        entry = FindConnection(address);
    }
    if (entry == nullptr || !entry->IsConnected()) {
        return MCU_LB_NOT_CONNECTED;
    }
    // Both counters advance once per request, not per attempt, so repeats carry identical bytes.
    // With both at 2 the byte is 0x40 | 0x04 | 0x10 = 0x54, and the reply must return 2 as its
    // send counter.
    const uint8_t control =
        static_cast<uint8_t>(entry->NextReceiveCounter() << 5 | entry->NextSendCounter() << 1 | 0x10);
    // From here on the frame is changed for good; a caller needs a fresh one for its next request.
    request.SetControl(control);
    request.AppendCheckSequence();
    request.Stuff();
    if (onTurn) {
        onTurn();
    }

    MCU_RETVAL result = MCU_NOT_OK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        reply.reset();
        result = m_pLinkLayer->Exchange(request, reply);
        if (result == MCU_OK) {
            result = reply->CheckCheckSequence();
        }
        if (result == MCU_OK) {
            // Runs after the check sequence test, which has removed the two check bytes from the
            // reply's count.
            result = reply->CheckReply(request);
        }
        if (result == MCU_OK) {
            break;
        }
    }
    if (result != MCU_OK) {
        entry->SetConnected(0);
    }
    return result;
}

// Needs no connection and uses no counter. It takes only the link lock, so it may go out between
// two attempts of a running request.
MCU_RETVAL CLBProtocolLayer::SendUnnumbered(CLBFrame& request) {
    request.SetControl(CLBFrame::kControlUnnumbered);
    request.AppendCheckSequence();
    request.Stuff();
    return m_pLinkLayer->Send(request);
}
