#pragma once
// Ring queue on an OMArray. The elements lie from head up to (not including)
// tail, wrapping at the storage capacity; head == tail means empty. A fixed
// ring holds at most capacity - 1 elements; a dynamic ring grows its storage
// instead of becoming full and keeps the order of its elements.
#include "oxf/OMArray.h"
#include "oxf/OMList.h"

#include <cstdint>

template <class T>
class OMRingQueue : public OMContainer<T> {
public:
    // A ring needs one slot at least.
    OMRingQueue(bool dynamic, std::int32_t size) : m_dynamic(dynamic), m_storage(size < 1 ? 1 : size) {}

    bool isEmpty() const { return m_head == m_tail; }

    bool isFull() const {
        if (m_dynamic) {
            return false;
        }
        return m_tail + 1 == m_head || (m_tail + 1 == capacity() && m_head == 0);
    }

    std::int32_t getSize() const { return capacity(); }

    // False when a fixed ring is full (or a dynamic one found no memory to grow).
    bool put(const T& value) {
        if (isFull()) {
            return false;
        }
        m_storage.setAt(m_tail, value);
        return advanceTail();
    }

    // The oldest element, or the zero element when empty.
    T get() {
        if (isEmpty()) {
            return omZeroElement<T>;
        }
        T value = m_storage.getAt(m_head);
        ++m_head;
        if (m_head == capacity()) {
            m_head = 0;
        }
        return value;
    }

    // Empties the list and appends the elements, oldest first.
    void getMessageList(OMList<T>& list) const {
        list.removeAll();
        for (std::int32_t i = m_head; i != m_tail; i = following(i)) {
            list.add(m_storage.getAt(i));
        }
    }

    // Empties the list and appends the elements, newest first.
    void getMessageListNewestFirst(OMList<T>& list) const {
        list.removeAll();
        for (std::int32_t i = m_tail; i != m_head;) {
            i = preceding(i);
            list.add(m_storage.getAt(i));
        }
    }

    // Positions are storage indexes, walked from the oldest element.
    void getFirst(OMPosition& position) const override { position = isEmpty() ? -1 : m_head; }
    void getNext(OMPosition& position) const override {
        if (isValid(position)) {
            const std::int32_t next = following(static_cast<std::int32_t>(position));
            position = next == m_tail ? -1 : next;
        }
    }
    const T& getCurrent(OMPosition position) const override {
        return isValid(position) ? m_storage.getAt(static_cast<std::int32_t>(position)) : omZeroElement<T>;
    }
    bool isValid(OMPosition position) const override {
        if (position < 0 || position >= capacity()) {
            return false;
        }
        return m_head <= m_tail ? position >= m_head && position < m_tail
                                : position >= m_head || position < m_tail;
    }

private:
    std::int32_t capacity() const { return m_storage.getCapacity(); }
    std::int32_t following(std::int32_t i) const { return i + 1 == capacity() ? 0 : i + 1; }
    std::int32_t preceding(std::int32_t i) const { return i == 0 ? capacity() - 1 : i - 1; }

    // Moves the tail past the element just stored at it. False when the
    // element could not be kept (the tail is then back where it was).
    bool advanceTail() {
        const std::int32_t oldCapacity = capacity();
        ++m_tail;
        if (m_tail > m_head) {
            if (m_tail != oldCapacity) {
                return true;
            }
            if (m_head > 0) {
                m_tail = 0;
                return true;
            }
            if (m_dynamic) {
                // Elements fill 0 .. capacity-1: grow and append at the old end.
                m_storage.grow(2);
                if (capacity() != oldCapacity) {
                    return true;
                }
            }
            --m_tail;
            return false;
        }
        if (m_tail == m_head) {
            // Wrapped onto the oldest element.
            if (m_dynamic) {
                m_tail = oldCapacity;
                m_storage.grow(2);
                if (capacity() != oldCapacity) {
                    // Move the wrapped part behind the old end, so the elements
                    // lie in order from head to tail again.
                    for (std::int32_t i = 0; i < m_head; ++i) {
                        m_storage.setAt(m_tail, m_storage.getAt(i));
                        ++m_tail;
                    }
                    return true;
                }
                m_tail = m_head;
            }
            --m_tail;
            return false;
        }
        return true;
    }

    std::int32_t m_head = 0;
    std::int32_t m_tail = 0;
    bool m_dynamic;
    OMArray<T> m_storage;
};
