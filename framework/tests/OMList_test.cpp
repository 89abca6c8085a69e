/*
 * Exercises OMList, a linked list with one allocated node for an element, through adding,
 * removing, copying and iterating. Small helpers build lists from values and turn them back into
 * vectors, so the checks compare whole contents in order. Pointer and OMString elements show who
 * owns what: the list owns its nodes and its texts, not the objects that pointers refer to. Block
 * counts and armed allocation failures come from the memory-checking fixture.
 */
#include "oxf/OMList.h"
#include "oxf/OMString.h"

#include "MemoryCheckedTest.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using OMListTest = MemoryCheckedTest;

template <class T>
std::vector<T> contents(const OMList<T>& list) {
    std::vector<T> values;
    for (OMContainerIterator<T> it(list); it.isValid(); ++it) {
        values.push_back(*it);
    }
    return values;
}

// Returns the list by value, so callers rely on the list's copy or move leaving them with nodes of
// their own.
OMList<int> listOf(std::initializer_list<int> values) {
    OMList<int> list;
    for (int v : values) {
        list.add(v);
    }
    return list;
}

TEST_F(OMListTest, AddAppendsAndGetAtWalksFromTheHead) {
    OMList<int> list = listOf({4, 5, 6});
    EXPECT_EQ(list.getCount(), 3);
    EXPECT_EQ(contents(list), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(list.getAt(0), 4);
    EXPECT_EQ(list.getAt(2), 6);
    EXPECT_EQ(newBlocks(), 3u); // one node each
}

TEST_F(OMListTest, IndexAtOrBeyondTheEndGivesTheZeroElement) {
    int a = 1, b = 2;
    OMList<int*> pointers;
    pointers.add(&a);
    pointers.add(&b);
    EXPECT_EQ(pointers.getAt(1), &b);
    // Index 2 equals the count and is already outside. The result is a zero value of the element
    // type, so with pointers a stored null looks the same as a bad index.
    EXPECT_EQ(pointers.getAt(2), nullptr);
    EXPECT_EQ(pointers.getAt(50), nullptr);
    EXPECT_EQ(pointers.getAt(-1), nullptr);

    OMList<OMString> texts;
    texts.add("x");
    EXPECT_STREQ(texts.getAt(1), "");
    EXPECT_EQ(listOf({7}).getAt(1), 0);
    OMList<double> empty;
    EXPECT_EQ(empty.getAt(0), 0.0);
}

TEST_F(OMListTest, RemoveFirstEmptiesToANullTail) {
    OMList<int> list = listOf({1, 2});
    list.removeFirst();
    EXPECT_EQ(contents(list), (std::vector<int>{2}));
    list.removeFirst();
    EXPECT_EQ(list.getCount(), 0);
    // Starts at a nonzero value so that the check fails if getLast leaves the position untouched
    // on an empty list.
    OMPosition last = 1;
    list.getLast(last);
    EXPECT_FALSE(list.isValid(last));
    list.removeFirst(); // nothing on an empty list
    EXPECT_EQ(list.getCount(), 0);
    // An add after the list ran empty must set the head again as well as the tail.
    list.add(3);
    EXPECT_EQ(contents(list), (std::vector<int>{3}));
}

TEST_F(OMListTest, RemoveTakesOutTheFirstMatchAndKeepsTheTail) {
    struct Case {
        std::vector<int> before;
        int removed;
        // Removal keeps the order of the rest, and of two equal values the later one stays: {5, 6,
        // 5} without 5 is {6, 5}.
        std::vector<int> after;
    } cases[] = {
        {{1, 2, 3}, 1, {2, 3}},
        {{1, 2, 3}, 2, {1, 3}},
        {{1, 2, 3}, 3, {1, 2}},
        {{1, 2, 3}, 9, {1, 2, 3}},
        {{5, 6, 5}, 5, {6, 5}},
        {{8}, 8, {}},
        {{}, 1, {}},
    };
    for (const Case& c : cases) {
        OMList<int> list;
        for (int v : c.before) {
            list.add(v);
        }
        list.remove(c.removed);
        EXPECT_EQ(contents(list), c.after) << "removing " << c.removed;
        EXPECT_EQ(list.getCount(), static_cast<int>(c.after.size()));
        // The tail is right: the next add lands at the end.
        list.add(100);
        std::vector<int> expected = c.after;
        expected.push_back(100);
        EXPECT_EQ(contents(list), expected);
        // getLast must reach the added 100 even when the removed element was the former tail, as
        // in {1, 2, 3} without 3, or the sole one, as in {8}.
        OMPosition last = 0;
        list.getLast(last);
        EXPECT_EQ(list.getCurrent(last), 100);
    }
}

TEST_F(OMListTest, RemoveOfAnElementsOwnValueIsSafe) {
    OMList<OMString> list;
    list.add("a");
    list.add("b");
    // The value to remove is taken from the node that goes away, so the removal must not depend on
    // that node's text once it is freed.
    list.remove(list.getAt(0));
    ASSERT_EQ(list.getCount(), 1);
    EXPECT_STREQ(list.getAt(0), "b");
}

TEST_F(OMListTest, CopiesOwnTheirNodesAndTexts) {
    OMList<OMString> original;
    original.add("BC01");
    original.add("BC02");
    {
        OMList<OMString> copy(original);
        ASSERT_EQ(copy.getCount(), 2);
        EXPECT_NE(copy.getAt(0).getBuffer(), original.getAt(0).getBuffer());
        copy.add("BC03");
        // Changing the copy must not touch the original, and the copy's destruction at the end of
        // this block must not free the original's nodes or texts.
        copy.removeFirst();
        EXPECT_EQ(original.getCount(), 2);
    }
    EXPECT_STREQ(original.getAt(0), "BC01");
    EXPECT_STREQ(original.getAt(1), "BC02");

    OMList<OMString> assigned;
    assigned.add("old");
    // Assignment replaces the contents: "old" goes, and the count is 2, not 3.
    assigned = original;
    ASSERT_EQ(assigned.getCount(), 2);
    EXPECT_STREQ(assigned.getAt(0), "BC01");
    // Self-assignment must not empty the list before copying from it.
    assigned = assigned;
    EXPECT_EQ(assigned.getCount(), 2);
    // Emptying the source afterwards shows that the assigned list holds its own nodes and texts.
    original.removeAll();
    EXPECT_STREQ(assigned.getAt(1), "BC02");
}

OMList<OMString> barcodes() {
    OMList<OMString> list;
    list.add("1234-A");
    return list;
}

TEST_F(OMListTest, ListsPassByValue) {
    OMList<OMString> received = barcodes();
    EXPECT_STREQ(received.getAt(0), "1234-A");
}

TEST_F(OMListTest, NeverFreesWhatPointersPointTo) {
    std::vector<int> values{1, 2, 3};
    {
        OMList<int*> list;
        for (int& v : values) {
            list.add(&v);
        }
        // Elements are compared as pointers here, and what goes back to the memory manager is the
        // node, not the int it refers to.
        list.remove(&values[1]);
        list.removeAll();
    }
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
}

TEST_F(OMListTest, NoMemoryForANodeAddsNothing) {
    OMList<int> list = listOf({1});
    memory().failNextAllocations(1);
    // The node for 2 cannot be allocated, so the list stays {1}; the next add must still link 3
    // behind the old tail.
    list.add(2);
    list.add(3);
    EXPECT_EQ(contents(list), (std::vector<int>{1, 3}));
}

TEST_F(OMListTest, IteratorWalksAndResets) {
    OMList<int> list = listOf({9, 8});
    OMContainerIterator<int> it(list);
    EXPECT_EQ(*it, 9);
    ++it;
    EXPECT_EQ(*it, 8);
    ++it;
    EXPECT_FALSE(it.isValid());
    // Reading past the end gives the zero element instead of following a null node.
    EXPECT_EQ(*it, 0);
    ++it; // stays at the end
    EXPECT_FALSE(it.isValid());
    it.reset();
    EXPECT_EQ(*it, 9);
}

} // namespace
