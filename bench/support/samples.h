#pragma once
// Latency samples kept by one thread without allocating on the hot path:
// storage is reserved up front and samples past the capacity are dropped.
#include "measure.h"

#include <cstddef>
#include <vector>

namespace lumbench {

class Samples {
public:
    explicit Samples(std::size_t capacity = 1 << 20) : m_capacity(capacity) { m_values.reserve(capacity); }
    // A copy reserves its own storage (a vector's copy would not).
    Samples(const Samples& other) : m_capacity(other.m_capacity) {
        m_values.reserve(m_capacity);
        m_values = other.m_values;
    }
    Samples& operator=(const Samples&) = delete;

    void add(double value) {
        if (m_values.size() < m_capacity) {
            m_values.push_back(value);
        }
    }
    void clear() { m_values.clear(); }
    void append(const Samples& other) {
        for (double v : other.m_values) {
            add(v);
        }
    }
    std::size_t size() const { return m_values.size(); }
    // Share of the samples in [low, high], 0 for none.
    double fractionWithin(double low, double high) const {
        if (m_values.empty()) {
            return 0;
        }
        std::size_t n = 0;
        for (double v : m_values) {
            n += (v >= low && v <= high) ? 1 : 0;
        }
        return static_cast<double>(n) / static_cast<double>(m_values.size());
    }
    double percentile(double p) {
        std::vector<double> copy = m_values;
        return lumbench::percentile(copy, p);
    }

private:
    std::size_t m_capacity;
    std::vector<double> m_values;
};

} // namespace lumbench
