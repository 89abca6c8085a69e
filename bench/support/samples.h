#pragma once
// Latency samples kept by one thread without allocating on the hot path:
// storage is reserved up front and samples past the capacity are dropped.
#include "measure.h"

#include <cstddef>
#include <vector>

namespace lumbench {

class Samples {
public:
    explicit Samples(std::size_t capacity = 1 << 20) { m_values.reserve(capacity); }

    void add(double value) {
        if (m_values.size() < m_values.capacity()) {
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
    double percentile(double p) {
        std::vector<double> copy = m_values;
        return lumbench::percentile(copy, p);
    }

private:
    std::vector<double> m_values;
};

} // namespace lumbench
