#pragma once
// Events of the lid (package 112), all queued by the lid to itself, and of
// its emulator (package 4). 11204, 401 and 402 are reserved.
#include "erherror.h"

#include "oxf/OMEvent.h"

// A failed step. The record belongs to the event until the statechart takes
// it (an event nobody took deletes it).
class evLidError : public OMModelEvent<11201> {
public:
    explicit evLidError(ERHError* error) : m_error(error) {}
    ~evLidError() override { delete m_error; }
    ERHError* take() {
        ERHError* error = m_error;
        m_error = nullptr;
        return error;
    }

private:
    ERHError* m_error;
};

class evCloseLid : public OMModelEvent<11202> {};
class evOpenLid : public OMModelEvent<11203> {};

class evEmulOpenLid : public OMModelEvent<403> {};
class evEmulCloseLid : public OMModelEvent<404> {};
