/*
 * Exercises OMRingQueue as a fixed ring, which refuses a put when full, and as a dynamic ring,
 * which grows instead. A ring of size n holds at most n - 1 elements, and a growing put takes the
 * size to 2n + 1. Three helpers read the contents oldest first, newest first and through the
 * iterator, so that the order can be checked without taking elements out. Hand-traced cases cover
 * wrapping, growth and failed allocations; random runs then compare both kinds of ring with a
 * std::deque that receives the same operations.
 */
#include "oxf/OMRingQueue.h"
#include "oxf/OMString.h"

#include "MemoryCheckedTest.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

using OMRingQueueTest = MemoryCheckedTest;

// Reads through getMessageList, which fills a list and leaves the ring as it was, so a test can
// call this between puts and gets.
template <class T>
std::vector<T> oldestFirst(const OMRingQueue<T>& ring) {
    OMList<T> list;
    ring.getMessageList(list);
    std::vector<T> values;
    for (OMContainerIterator<T> it(list); it.isValid(); ++it) {
        values.push_back(*it);
    }
    return values;
}

template <class T>
std::vector<T> newestFirst(const OMRingQueue<T>& ring) {
    OMList<T> list;
    ring.getMessageListNewestFirst(list);
    std::vector<T> values;
    for (OMContainerIterator<T> it(list); it.isValid(); ++it) {
        values.push_back(*it);
    }
    return values;
}

// Walks the ring itself with the iterator, without an intermediate list; it must give the same
// order as oldestFirst, also when the contents wrap.
template <class T>
std::vector<T> walked(const OMRingQueue<T>& ring) {
    std::vector<T> values;
    for (OMContainerIterator<T> it(ring); it.isValid(); ++it) {
        values.push_back(*it);
    }
    return values;
}

TEST_F(OMRingQueueTest, FixedRingOfFourTakesThreeThenIsFull) {
    OMRingQueue<int> ring(false, 4);
    EXPECT_TRUE(ring.isEmpty());
    for (int v : {1, 2, 3}) {
        EXPECT_FALSE(ring.isFull());
        EXPECT_TRUE(ring.put(v));
    }
    EXPECT_TRUE(ring.isFull());
    // One of the four places stays free, so the fourth put is refused and the three stored
    // elements are untouched.
    EXPECT_FALSE(ring.put(4));
    EXPECT_EQ(ring.getSize(), 4);
    EXPECT_EQ(oldestFirst(ring), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ring.get(), 1);
    EXPECT_FALSE(ring.isFull());
    // The values 1 to 3 took indexes 0 to 2, so 5 goes to index 3 and the next free index becomes
    // 0. Index 0 was freed by the get and is now the one place left open.
    EXPECT_TRUE(ring.put(5)); // wraps to index 0
    EXPECT_TRUE(ring.isFull());
    EXPECT_EQ(oldestFirst(ring), (std::vector<int>{2, 3, 5}));
}

TEST_F(OMRingQueueTest, EmptyRingGivesTheZeroElement) {
    OMRingQueue<int*> ring(true, 4);
    // An empty ring answers with the zero element, which a stored null pointer would equal;
    // isEmpty tells the two apart.
    EXPECT_EQ(ring.get(), nullptr);
    int x = 0;
    ring.put(&x);
    EXPECT_EQ(ring.get(), &x);
    EXPECT_EQ(ring.get(), nullptr);
    EXPECT_TRUE(ring.isEmpty());
}

TEST_F(OMRingQueueTest, WrappedDynamicRingKeepsItsOrderWhenItGrows) {
    OMRingQueue<int> ring(true, 4);
    ring.put(-1);
    ring.put(-2);
    ring.get();
    ring.get();   // head at 2
    ring.put(20); // index 2
    ring.put(30); // index 3, tail wraps to 0
    ring.put(0);  // index 0, tail 1
    EXPECT_EQ(ring.getSize(), 4);
    EXPECT_EQ(oldestFirst(ring), (std::vector<int>{20, 30, 0}));
    EXPECT_TRUE(ring.put(99)); // tail meets head: grows
    // 4 * 2 + 1 = 9. The 0 at index 0 is younger than the 30 at index 3, so copying the storage as
    // it lies would break the order; the wrapped part has to follow the 30.
    EXPECT_EQ(ring.getSize(), 9);
    EXPECT_EQ(oldestFirst(ring), (std::vector<int>{20, 30, 0, 99}));
    EXPECT_EQ(newestFirst(ring), (std::vector<int>{99, 0, 30, 20}));
    EXPECT_EQ(walked(ring), (std::vector<int>{20, 30, 0, 99}));
    for (int v : {20, 30, 0, 99}) {
        EXPECT_EQ(ring.get(), v);
    }
    EXPECT_TRUE(ring.isEmpty());
}

TEST_F(OMRingQueueTest, UnwrappedDynamicRingGrows100To201To403) {
    OMRingQueue<int> ring(true, 100);
    std::vector<int> expectedSizes;
    std::vector<int> sizes;
    for (int i = 0; i < 250; ++i) {
        ASSERT_TRUE(ring.put(i));
        // Records a size when it differs from the last one seen. Size 100 holds 99, so the 100th
        // put grows it to 201, the 201st put to 403, and the remaining elements fit.
        if (sizes.empty() || sizes.back() != ring.getSize()) {
            sizes.push_back(ring.getSize());
        }
        // A dynamic ring does not report itself full, since a put makes room.
        EXPECT_FALSE(ring.isFull());
    }
    EXPECT_EQ(sizes, (std::vector<int>{100, 201, 403}));
    for (int i = 0; i < 250; ++i) {
        ASSERT_EQ(ring.get(), i);
    }
}

TEST_F(OMRingQueueTest, MessageListsReplaceTheListsContents) {
    OMRingQueue<int> ring(false, 5);
    for (int v : {1, 2, 3}) {
        ring.put(v);
    }
    OMList<int> list;
    // This entry must be gone after the call: the list is replaced, not appended to.
    list.add(77);
    ring.getMessageList(list);
    EXPECT_EQ(list.getCount(), 3);
    EXPECT_EQ(list.getAt(0), 1);
    ring.getMessageListNewestFirst(list);
    EXPECT_EQ(list.getCount(), 3);
    EXPECT_EQ(list.getAt(0), 3);
    EXPECT_EQ(oldestFirst(ring), (std::vector<int>{1, 2, 3})); // the ring is unchanged
}

// Random puts and gets against std::deque. The test follows the head index
// itself (it only moves on get, wrapping at the current size) to tell which
// growth happened: at head 0 the ring appends behind its old end, otherwise
// it has wrapped and must move its wrapped part. Many short runs from size 1
// give many growths of both kinds at small sizes.
TEST_F(OMRingQueueTest, DynamicRingBehavesLikeADequeThroughManyGrowths) {
    int unwrappedGrowths = 0;
    int wrappedGrowths = 0;
    for (unsigned seed = 1; seed <= 15; ++seed) {
        SCOPED_TRACE(seed);
        // A fixed seed repeats the same sequence in each run, and the trace names the seed when a
        // check fails.
        std::mt19937 random(seed);
        OMRingQueue<int> ring(true, 1);
        std::deque<int> model;
        int head = 0;
        int next = 1;
        int growths = 0;
        bool burst = false; // puts only, from head 0, until the ring grows
        for (int step = 0; step < 1500; ++step) {
            // Phases that mostly fill, then mostly drain, so the ring wraps
            // at several sizes; now and then a burst when the head is at 0.
            const bool filling = (step / 60) % 3 != 2;
            // With the head at 0, one step in four on average starts a burst. No get runs during
            // it, so the head stays at 0 and the next growth is sure to be an unwrapped one.
            if (!burst && head == 0 && random() % 4 == 0) {
                burst = true;
            }
            // Outside a burst, a put is chosen with 65 percent during the 120 filling steps and
            // with 30 percent during the 60 draining steps that follow.
            const bool doPut = burst || random() % 100 < (filling ? 65u : 30u);
            if (doPut) {
                // Growth shows from outside as a change of size, so the size is noted before the
                // put.
                const int sizeBefore = ring.getSize();
                ASSERT_TRUE(ring.put(next));
                model.push_back(next++);
                if (ring.getSize() != sizeBefore) {
                    ASSERT_EQ(ring.getSize(), sizeBefore * 2 + 1);
                    // The model already holds the new value, so this says that the ring grows
                    // exactly when its elements would take up all places. From size 1 the growths
                    // come at 1, 3 and 7 elements, to sizes 3, 7 and 15.
                    ASSERT_EQ(static_cast<int>(model.size()), sizeBefore);
                    (head == 0 ? unwrappedGrowths : wrappedGrowths)++;
                    ++growths;
                    burst = false;
                }
            } else {
                const int size = ring.getSize();
                const int got = ring.get();
                if (model.empty()) {
                    // A get on an empty ring returns 0 and must not move the head, so the tracked
                    // head stays too. Stored values start at 1 and cannot be mistaken for this 0.
                    ASSERT_EQ(got, 0);
                } else {
                    ASSERT_EQ(got, model.front());
                    model.pop_front();
                    // Follows the ring's own wrap: at size 7, index 6 is followed by 0.
                    head = head + 1 == size ? 0 : head + 1;
                }
            }
            ASSERT_EQ(ring.isEmpty(), model.empty());
            ASSERT_FALSE(ring.isFull());
            // The whole contents are compared in all three reading orders on every eleventh step;
            // the result of a get and the emptiness are checked as they occur.
            if (step % 11 == 0) {
                ASSERT_EQ(oldestFirst(ring), std::vector<int>(model.begin(), model.end()));
                ASSERT_EQ(newestFirst(ring), std::vector<int>(model.rbegin(), model.rend()));
                ASSERT_EQ(walked(ring), std::vector<int>(model.begin(), model.end()));
            }
        }
        // A third growth from size 1 needs seven elements in the ring at once, so this also shows
        // that the run did fill it.
        EXPECT_GE(growths, 3);
        while (!model.empty()) {
            ASSERT_EQ(ring.get(), model.front());
            model.pop_front();
        }
        EXPECT_TRUE(ring.isEmpty());
    }
    // Both ways of growing were taken, several times each.
    EXPECT_GE(unwrappedGrowths, 10);
    EXPECT_GE(wrappedGrowths, 10);
}

TEST_F(OMRingQueueTest, FixedRingBehavesLikeABoundedDeque) {
    std::mt19937 random(7);
    OMRingQueue<int> ring(false, 6);
    std::deque<int> model;
    for (int step = 0; step < 3000; ++step) {
        if (random() % 2 == 0) {
            const bool accepted = ring.put(step);
            // Size 6 holds five elements. A refused value does not enter the model, so the later
            // comparisons also show that a refused put changes nothing.
            ASSERT_EQ(accepted, model.size() < 5);
            if (accepted) {
                model.push_back(step);
            }
        } else {
            const int got = ring.get();
            ASSERT_EQ(got, model.empty() ? 0 : model.front());
            if (!model.empty()) {
                model.pop_front();
            }
        }
        ASSERT_EQ(ring.isFull(), model.size() == 5);
        ASSERT_EQ(ring.getSize(), 6);
        ASSERT_EQ(oldestFirst(ring), std::vector<int>(model.begin(), model.end()));
    }
}

TEST_F(OMRingQueueTest, TextsSurviveGrowthWithoutLeaks) {
    OMRingQueue<OMString> ring(true, 2);
    ring.put("a");
    // Moves the head to 1, so "b" goes to index 1 and the tail wraps to 0. Adding "c" then grows
    // the ring from 2 to 5 with live texts in a wrapped state, and "d" and "e" fit without another
    // growth.
    ring.get();
    for (const char* t : {"b", "c", "d", "e"}) {
        ring.put(t);
    }
    EXPECT_STREQ(ring.get(), "b");
    EXPECT_STREQ(ring.get(), "c");
    EXPECT_STREQ(ring.get(), "d");
    EXPECT_STREQ(ring.get(), "e");
    EXPECT_STREQ(ring.get(), "");
}

TEST_F(OMRingQueueTest, NoMemoryToGrowRefusesThePutAndKeepsTheRing) {
    // Unwrapped: elements fill 0..2 of 3.
    OMRingQueue<int> straight(true, 3);
    straight.put(1);
    straight.put(2);
    memory().failNextAllocations(1);
    // Size 3 holds two elements, so the third needs new storage. When that fails, put returns
    // false and the old storage must still be in use; the retry below succeeds because a single
    // failure was armed.
    EXPECT_FALSE(straight.put(3));
    EXPECT_EQ(oldestFirst(straight), (std::vector<int>{1, 2}));
    EXPECT_TRUE(straight.put(3));
    EXPECT_EQ(oldestFirst(straight), (std::vector<int>{1, 2, 3}));

    // Wrapped: tail would meet head.
    OMRingQueue<int> wrapped(true, 3);
    wrapped.put(0);
    wrapped.get();
    wrapped.put(1);
    wrapped.put(2); // tail wraps to 0
    memory().failNextAllocations(1);
    // With the head at 1, a 3 written to index 0 would bring the tail to 1 as well, and a ring
    // with equal ends could not be told from an empty one.
    EXPECT_FALSE(wrapped.put(3));
    EXPECT_EQ(oldestFirst(wrapped), (std::vector<int>{1, 2}));
    EXPECT_TRUE(wrapped.put(3));
    EXPECT_EQ(oldestFirst(wrapped), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(wrapped.get(), 1);
    EXPECT_EQ(wrapped.get(), 2);
    EXPECT_EQ(wrapped.get(), 3);
    EXPECT_TRUE(wrapped.isEmpty());
}

TEST_F(OMRingQueueTest, ASizeBelowOneStillGivesAWorkingRing) {
    OMRingQueue<int> ring(true, 0);
    // The size is raised to 1, which leaves no usable place: the first put already grows the ring
    // to 3, and the second one fits.
    EXPECT_EQ(ring.getSize(), 1);
    EXPECT_TRUE(ring.put(4));
    EXPECT_TRUE(ring.put(5));
    EXPECT_EQ(ring.get(), 4);
    EXPECT_EQ(ring.get(), 5);
}

} // namespace
