#pragma once
// Growable array; grows to count x factor + 1 elements. Storage comes from
// the memory manager in exact sizes; removal does not keep the order.
#include "oxf/OMContainer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

template <class T>
class OMArray : public OMContainer<T> {
public:
    static constexpr std::int32_t defaultCapacity = 20;

    explicit OMArray(std::int32_t capacity = defaultCapacity) { allocate(capacity); }
    OMArray(const OMArray&) = delete;
    OMArray& operator=(const OMArray&) = delete;
    ~OMArray() override { release(); }

    void add(const T& value) {
        if (m_count >= m_capacity) {
            T copy(value); // the value may live in the storage that moves
            grow(2);
            if (m_count < m_capacity) {
                append(copy);
            }
            return;
        }
        append(value);
    }

    // Replaces below count, appends at count while there is room, else nothing.
    void setAt(std::int32_t index, const T& value) {
        if (index < 0) {
            return;
        }
        if (index < m_count) {
            m_data[index] = value;
        } else if (index == m_count && m_count < m_capacity) {
            append(value);
        }
    }

    const T& getAt(std::int32_t index) const {
        return index >= 0 && index < m_count ? m_data[index] : omZeroElement<T>;
    }

    // New capacity count x factor + 1 (factor at least 1); the elements move
    // over. Without memory for it the array stays as it is.
    void grow(std::int32_t factor) {
        if (factor < 1) {
            factor = 1;
        }
        const std::int64_t wanted = static_cast<std::int64_t>(m_count) * factor + 1;
        if (wanted > maxCapacity()) {
            return;
        }
        const auto capacity = static_cast<std::int32_t>(wanted);
        T* data = takeStorage(capacity);
        if (data == nullptr) {
            return;
        }
        std::uninitialized_move_n(m_data, m_count, data);
        std::destroy_n(m_data, m_count);
        returnStorage(m_data, m_capacity);
        m_data = data;
        m_capacity = capacity;
    }

    // The last element moves into the hole.
    void removeAt(std::int32_t index) {
        if (index < 0 || index >= m_count) {
            return;
        }
        const std::int32_t last = m_count - 1;
        if (index != last) {
            m_data[index] = std::move(m_data[last]);
        }
        std::destroy_at(m_data + last);
        m_count = last;
    }

    void remove(const T& value) {
        for (std::int32_t i = 0; i < m_count; ++i) {
            if (m_data[i] == value) {
                removeAt(i);
                return;
            }
        }
    }

    // Empties the array and starts again with room for the default capacity.
    void removeAll() {
        release();
        allocate(defaultCapacity);
    }

    std::int32_t getCount() const { return m_count; }
    std::int32_t getCapacity() const { return m_capacity; }

    void getFirst(OMPosition& position) const override { position = 0; }
    void getNext(OMPosition& position) const override { ++position; }
    const T& getCurrent(OMPosition position) const override {
        return isValid(position) ? m_data[position] : omZeroElement<T>;
    }
    bool isValid(OMPosition position) const override { return position >= 0 && position < m_count; }

private:
    static constexpr std::int64_t maxCapacity() {
        return std::min<std::int64_t>(
            std::numeric_limits<std::int32_t>::max(),
            static_cast<std::int64_t>(std::numeric_limits<std::size_t>::max() / sizeof(T)));
    }

    static T* takeStorage(std::int32_t capacity) {
        return static_cast<T*>(
            OMMemoryManager::getMemoryManager()->getMemory(static_cast<std::size_t>(capacity) * sizeof(T)));
    }

    static void returnStorage(T* data, std::int32_t capacity) {
        if (data != nullptr) {
            OMMemoryManager::getMemoryManager()->returnMemory(data,
                                                              static_cast<std::size_t>(capacity) * sizeof(T));
        }
    }

    void allocate(std::int32_t capacity) {
        m_count = 0;
        m_data = capacity > 0 ? takeStorage(capacity) : nullptr;
        m_capacity = m_data == nullptr ? 0 : capacity;
    }

    void release() {
        std::destroy_n(m_data, m_count);
        returnStorage(m_data, m_capacity);
        m_data = nullptr;
        m_count = 0;
        m_capacity = 0;
    }

    void append(const T& value) {
        new (m_data + m_count) T(value);
        ++m_count;
    }

    T* m_data = nullptr;
    std::int32_t m_count = 0;
    std::int32_t m_capacity = 0;
};
