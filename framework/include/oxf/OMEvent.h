#pragma once
// Event records. Every event of the system is an OMEvent (or derived) record
// allocated through the framework memory manager, handed to the destination's
// gen() and from then on owned by the framework, which destroys it after
// dispatch when deleteAfterConsume is set.
#include "oxf/OMAllocator.h"
#include "oxf/OMQueueLink.h"

#include <atomic>
#include <cstdint>

class OMReactive;

using OMEventId = int16_t;

constexpr OMEventId OMEventIdNull = -1;          // completion (null) transitions
constexpr OMEventId OMEventIdTimeout = -2;       // OMTimeout
constexpr OMEventId OMEventIdCanceled = -3;      // skipped by the thread loop
constexpr OMEventId OMEventIdAllTimeouts = -4;   // wildcard when cancelling
constexpr OMEventId OMEventIdStartBehavior = -5; // sent to itself after default entry
constexpr OMEventId OMEventIdEndThread = -6;     // ends a thread's loop
constexpr OMEventId OMEventIdCloseHandle = 1;    // framework-internal, for the handle closer

class OMEvent : public OMManagedObject {
public:
    explicit OMEvent(OMEventId id = 0, OMReactive* destination = nullptr)
        : m_id(id), m_destination(destination) {}
    virtual ~OMEvent() = default;
    OMEvent(const OMEvent&) = delete;
    OMEvent& operator=(const OMEvent&) = delete;

    // Framework records compare their current id; model events their class id.
    virtual bool isTypeOf(OMEventId id) const { return getId() == id; }
    virtual void destroy() { delete this; }
    // Nothing for a null record.
    static void destroy(OMEvent* event) {
        if (event != nullptr) {
            event->destroy();
        }
    }

    OMEventId getId() const { return m_id.load(std::memory_order_relaxed); }
    void setId(OMEventId id) { m_id.store(id, std::memory_order_relaxed); }
    OMReactive* getDestination() const { return m_destination; }
    void setDestination(OMReactive* destination) { m_destination = destination; }
    bool getDeleteAfterConsume() const { return m_deleteAfterConsume; }
    void setDeleteAfterConsume(bool flag) { m_deleteAfterConsume = flag; }
    uint32_t getMarker() const { return m_marker; }
    void setMarker(uint32_t marker) { m_marker = marker; }
    // The record's place in the queue it is in (the queue's alone).
    OMQueueLink* queueLink() {
        m_queueLink.message = this;
        return &m_queueLink;
    }

private:
    // Written by the thread that cancels, read by the loop before dispatch.
    std::atomic<OMEventId> m_id;
    OMReactive* m_destination;
    bool m_deleteAfterConsume = true;
    uint32_t m_marker = 0;
    OMQueueLink m_queueLink;
};

// Base of every model event class: a fixed id (package x 100 + index) that
// isTypeOf answers whatever the id field holds (a cancelled event still knows
// its class). Payloads are typed members of the derived class.
//
//   class evWashDone : public OMModelEvent<10201> {
//   public:
//       explicit evWashDone(int station) : station(station) {}
//       int station;
//   };
template <OMEventId ClassId>
class OMModelEvent : public OMEvent {
public:
    static constexpr OMEventId classId = ClassId;
    OMModelEvent() : OMEvent(ClassId) {}
    bool isTypeOf(OMEventId id) const override { return id == ClassId; }
};

// Member of every reactive object; never destroyed by the thread loop.
class OMStartBehaviorEvent : public OMEvent {
public:
    OMStartBehaviorEvent() : OMEvent(OMEventIdStartBehavior) { setDeleteAfterConsume(false); }
};
