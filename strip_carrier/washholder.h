#pragma once
// Holds the two wash stations so that clients can reach them: the start-up
// creates the holder and both stations and stores them here; clients fetch a
// station through instance() and getItsWash1 / getItsWash2 at every use.
// The stations are not owned.
#include "classinvariant.h"
#include "singleton.h"

#include <atomic>

class Wash;

class WashHolder : public ClassInvariant {
public:
    // Registers the one holder (a second one is a failed "Assert").
    WashHolder();
    // Withdraws the registration; the stations are not deleted.
    ~WashHolder() override;
    WashHolder(const WashHolder&) = delete;
    WashHolder& operator=(const WashHolder&) = delete;

    static WashHolder* instance() { return singleton::get(m_pInstance); }

    bool classInvariant() const override;

    Wash* getItsWash1() const { return itsWash1.load(); }
    void setItsWash1(Wash* wash) { itsWash1.store(wash); }
    Wash* getItsWash2() const { return itsWash2.load(); }
    void setItsWash2(Wash* wash) { itsWash2.store(wash); }

private:
    // Set by the start-up, read by the clients' threads.
    std::atomic<Wash*> itsWash1{nullptr};
    std::atomic<Wash*> itsWash2{nullptr};

    static inline std::atomic<WashHolder*> m_pInstance{nullptr};
};
