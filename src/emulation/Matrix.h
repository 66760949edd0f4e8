#pragma once

#include <cstdint>
#include <vector>

namespace QX::SignalTestKit {

// Real matrix stored column by column: element (r, c) lies at r + c * rows.
struct Matrix {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<double> data;

    Matrix() = default;
    Matrix(int32_t r, int32_t c) { resize(r, c); }

    // Zero-fills; previous contents are dropped.
    void resize(int32_t r, int32_t c)
    {
        rows = r;
        cols = c;
        data.assign(static_cast<size_t>(r) * static_cast<size_t>(c), 0.0);
    }

    double& operator()(int32_t r, int32_t c) { return data[r + static_cast<size_t>(c) * rows]; }
    double operator()(int32_t r, int32_t c) const { return data[r + static_cast<size_t>(c) * rows]; }
};

} // namespace QX::SignalTestKit
