/*
 * Keeps the one session: the constructor enrols it, the destructor withdraws it.
 */
#include "Session.h"

#include "singleton.h"

std::atomic<Session*> Session::m_pInstance{nullptr};

Session::Session() { singleton::enrol(m_pInstance, this); }

Session::~Session() { singleton::withdraw(m_pInstance, this); }

Session* Session::instance() { return singleton::get(m_pInstance); }
