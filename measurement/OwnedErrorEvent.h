#pragma once
// An event that carries a failure's record to the statechart. The record
// belongs to the event until the statechart takes it; an event nobody took
// (an unhandled one) deletes it.
#include "erherror.h"

#include "oxf/OMEvent.h"

template <OMEventId Id>
class OwnedErrorEvent : public OMModelEvent<Id> {
public:
    explicit OwnedErrorEvent(ERHError* error) : m_error(error) {}
    ~OwnedErrorEvent() override { delete m_error; }
    OwnedErrorEvent(const OwnedErrorEvent&) = delete;
    OwnedErrorEvent& operator=(const OwnedErrorEvent&) = delete;

    ERHError* take() {
        ERHError* error = m_error;
        m_error = nullptr;
        return error;
    }

private:
    ERHError* m_error;
};
