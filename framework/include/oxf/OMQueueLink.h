#pragma once
// A message's place in a thread's event queue. An event carries one, so that
// queuing it needs no memory of the queue's; other messages get one from the
// queue.
struct OMQueueLink {
    OMQueueLink* next = nullptr; // the queue's use (its low bit included)
    void* message = nullptr;
};
