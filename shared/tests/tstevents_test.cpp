/*
 * Checks that an emulation event reports the id given as its template argument and that isTypeOf
 * goes by the class, even after setId has changed the id it carries.
 */
#include "tstevents.h"

#include <gtest/gtest.h>

namespace {

TEST(EmulationEvents, CarryTheirIdsAndKnowTheirType) {
    OMEvent* start = new evStartRegulationEmul;
    OMEvent* stop = new evStopRegulationEmul;
    EXPECT_EQ(start->getId(), 1801);
    EXPECT_EQ(stop->getId(), 1802);
    EXPECT_TRUE(start->isTypeOf(1801));
    EXPECT_FALSE(start->isTypeOf(1802));
    EXPECT_TRUE(stop->isTypeOf(1802));
    start->setId(OMEventIdCanceled); // a cancelled event still knows its class
    EXPECT_TRUE(start->isTypeOf(1801));
    OMEvent::destroy(start);
    OMEvent::destroy(stop);
    TstEmulationEvent<1806> reserved;
    EXPECT_EQ(reserved.getId(), 1806);
}

} // namespace
