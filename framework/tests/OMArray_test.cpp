/*
 * Exercises OMArray with plain ints, pointers and OMString texts, comparing contents, count and
 * capacity after the calls that change it. Contents are read back through the array's iterator, so
 * the expected vectors also fix the element order. Byte counts come from the fixture's memory
 * manager, as the difference from the totals in m_before, and show that replaced storage went
 * back. The last test arms allocation failures in the same manager and checks that a failed growth
 * leaves the old elements in place.
 */
#include "oxf/OMArray.h"
#include "oxf/OMString.h"

#include "MemoryCheckedTest.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class OMArrayTest : public MemoryCheckedTest {
protected:
    std::size_t newBytes() const { return m_memory->stats().outstandingBytes - m_before.outstandingBytes; }
};

std::vector<int> contents(const OMArray<int>& array) {
    std::vector<int> values;
    for (OMContainerIterator<int> it(array); it.isValid(); ++it) {
        values.push_back(*it);
    }
    return values;
}

TEST_F(OMArrayTest, SetAtReplacesBelowCountAppendsAtCountOnlyWithRoom) {
    struct Case {
        std::vector<int> before;
        int capacity;
        int index;
        // setAt never grows the array: at index 2 of {1, 2} with capacity 4 it appends, at index 4
        // of a full four it does nothing.
        std::vector<int> after;
    } cases[] = {
        {{1, 2}, 4, 0, {9, 2}},             // replace
        {{1, 2}, 4, 1, {1, 9}},             // replace the last
        {{1, 2}, 4, 2, {1, 2, 9}},          // index == count, room left: append
        {{1, 2}, 4, 3, {1, 2}},             // beyond count: nothing
        {{1, 2}, 4, -1, {1, 2}},            // negative: nothing
        {{1, 2, 3, 4}, 4, 4, {1, 2, 3, 4}}, // index == count but full: nothing, no growth
        {{}, 4, 0, {9}},
        {{}, 4, 1, {}},
    };
    for (const Case& c : cases) {
        OMArray<int> array(c.capacity);
        for (int v : c.before) {
            array.add(v);
        }
        array.setAt(c.index, 9);
        EXPECT_EQ(contents(array), c.after) << "index " << c.index << ", count " << c.before.size();
        EXPECT_EQ(array.getCapacity(), c.capacity);
    }
}

TEST_F(OMArrayTest, AddOnAFullArrayGrowsToTwiceTheCountPlusOne) {
    OMArray<int*> array(100);
    // The manager counts bytes as requested, so exact equality also rules out spare room in the
    // array's storage.
    EXPECT_EQ(newBytes(), 100 * sizeof(int*));
    std::vector<int> values(202);
    for (int i = 0; i < 100; ++i) {
        array.add(&values[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(array.getCapacity(), 100);
    // The 101st element finds no room, and the new capacity is 100 * 2 + 1 = 201.
    array.add(&values[100]);
    EXPECT_EQ(array.getCapacity(), 201);
    EXPECT_EQ(newBytes(), 201 * sizeof(int*)); // old storage returned, new one exact
    for (int i = 0; i <= 100; ++i) {
        ASSERT_EQ(array.getAt(i), &values[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(array.getAt(101), nullptr);
    EXPECT_EQ(array.getAt(-1), nullptr);
}

TEST_F(OMArrayTest, GrowUsesTheCountNotTheCapacity) {
    // The new capacity is count * factor + 1, with a factor below 1 taken as 1: 5 * 3 + 1 = 16,
    // and 6 for factors 1, 0 and -4. As the count decides, 3 elements in a capacity of 20 end up
    // with 3 * 2 + 1 = 7, less than before.
    struct Case {
        int capacity;
        int count;
        int factor;
        int grown;
    } cases[] = {{5, 5, 2, 11}, {5, 5, 3, 16}, {5, 5, 1, 6}, {5, 5, 0, 6},
                 {5, 5, -4, 6}, {20, 3, 2, 7}, {0, 0, 2, 1}};
    for (const Case& c : cases) {
        OMArray<int> array(c.capacity);
        for (int i = 0; i < c.count; ++i) {
            array.add(i * 10);
        }
        array.grow(c.factor);
        EXPECT_EQ(array.getCapacity(), c.grown) << "factor " << c.factor;
        EXPECT_EQ(array.getCount(), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(array.getAt(i), i * 10);
        }
    }
}

TEST_F(OMArrayTest, EmptyStartGrowsOnFirstAdd) {
    OMArray<int> array(0);
    array.add(5);
    EXPECT_EQ(array.getCapacity(), 1);
    array.add(6);
    EXPECT_EQ(array.getCapacity(), 3);
    EXPECT_EQ(contents(array), (std::vector<int>{5, 6}));
}

TEST_F(OMArrayTest, RemoveAtMovesTheLastElementIntoTheHole) {
    struct Case {
        int index;
        // Order is not kept: removing index 0 of {1, 2, 3} puts the 3 there and gives {3, 2}. An
        // index outside the array changes nothing.
        std::vector<int> after;
    } cases[] = {{0, {3, 2}}, {1, {1, 3}}, {2, {1, 2}}, {3, {1, 2, 3}}, {-1, {1, 2, 3}}};
    for (const Case& c : cases) {
        OMArray<int> array(3);
        for (int v : {1, 2, 3}) {
            array.add(v);
        }
        array.removeAt(c.index);
        EXPECT_EQ(contents(array), c.after) << "index " << c.index;
    }
}

TEST_F(OMArrayTest, RemoveTakesTheFirstMatch) {
    OMArray<int> array(5);
    for (int v : {4, 7, 4, 8}) {
        array.add(v);
    }
    // The first 4 is at index 0, so the last element, 8, takes its place; the second 4 stays.
    array.remove(4);
    EXPECT_EQ(contents(array), (std::vector<int>{8, 7, 4}));
    array.remove(99);
    EXPECT_EQ(array.getCount(), 3);
}

TEST_F(OMArrayTest, RemoveAllStartsAgainWithTwenty) {
    OMArray<int> array(3);
    for (int v : {1, 2, 3, 4}) {
        array.add(v);
    }
    // The fourth add grew the capacity from 3 to 7, so the 20 counted below is new storage and the
    // old one has been returned.
    array.removeAll();
    EXPECT_EQ(array.getCount(), 0);
    EXPECT_EQ(array.getCapacity(), 20);
    EXPECT_EQ(newBytes(), 20 * sizeof(int));
    EXPECT_EQ(array.getAt(0), 0);
}

TEST_F(OMArrayTest, HoldsTextsThroughGrowthAndRemoval) {
    OMArray<OMString> array(2);
    for (const char* t : {"one", "two", "three", "four", "five"}) {
        array.add(t);
    }
    // The third add grew the capacity from 2 to 5, so five texts fill it and this sixth add has to
    // grow again.
    array.add(array.getAt(0)); // its own element while the storage moves
    // The last element, the second "one", moves into index 1, which leaves "five" at index 4.
    array.removeAt(1);
    ASSERT_EQ(array.getCount(), 5);
    EXPECT_STREQ(array.getAt(0), "one");
    EXPECT_STREQ(array.getAt(1), "one");
    EXPECT_STREQ(array.getAt(4), "five");
    EXPECT_STREQ(array.getAt(5), "");
    array.setAt(2, "THREE");
    EXPECT_STREQ(array.getAt(2), "THREE");
}

TEST_F(OMArrayTest, NoMemoryKeepsTheArrayAsItWas) {
    memory().failNextAllocations(1);
    OMArray<int> starved(10);
    EXPECT_EQ(starved.getCapacity(), 0);
    // Index equals count here, but with a capacity of 0 there is no room to append.
    starved.setAt(0, 1);
    EXPECT_EQ(starved.getCount(), 0);

    OMArray<int> full(2);
    full.add(1);
    full.add(2);
    memory().failNextAllocations(1);
    full.add(3);
    EXPECT_EQ(full.getCapacity(), 2);
    EXPECT_EQ(contents(full), (std::vector<int>{1, 2}));
    // One failure was armed and the add before used it up, so the same add now grows the array.
    full.add(3);
    EXPECT_EQ(contents(full), (std::vector<int>{1, 2, 3}));
}

} // namespace
