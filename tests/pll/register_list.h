// Test helpers: run the planner and read a register list back into divider
// values, independently of the planner's own encoding code.
#ifndef BERTDRIVE_TESTS_PLL_REGISTER_LIST_H
#define BERTDRIVE_TESTS_PLL_REGISTER_LIST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bertdrive.h"

namespace plltest {

inline std::pair<uint16_t, uint16_t> Pair(uint16_t address, uint16_t value)
{
    return {address, value};
}

struct Plan {
    std::vector<uint16_t> addresses;
    std::vector<uint16_t> values;
    double finA = 0, foutA = 0, finB = 0, foutB = 0;

    size_t size() const { return addresses.size(); }
    std::pair<uint16_t, uint16_t> row(size_t i) const { return {addresses.at(i), values.at(i)}; }

    // Every row writing `address`, in list order.
    std::vector<uint16_t> writes(uint16_t address) const
    {
        std::vector<uint16_t> out;
        for (size_t i = 0; i < addresses.size(); ++i) {
            if (addresses[i] == address) {
                out.push_back(values[i]);
            }
        }
        return out;
    }

    // The byte a register holds; the register must be written exactly once.
    uint16_t at(uint16_t address) const
    {
        const std::vector<uint16_t> w = writes(address);
        EXPECT_EQ(w.size(), 1u) << "register 0x" << std::hex << address;
        return w.empty() ? 0xFFFF : w.front();
    }

    // Consecutive registers read least significant byte first.
    uint64_t field(uint16_t first, int width) const
    {
        uint64_t value = 0;
        for (int k = width - 1; k >= 0; --k) {
            value = (value << 8) | at(static_cast<uint16_t>(first + k));
        }
        return value;
    }

    // Row index (0-based) of the first write of `address`, or -1.
    int indexOf(uint16_t address) const
    {
        for (size_t i = 0; i < addresses.size(); ++i) {
            if (addresses[i] == address) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

// One qxpll_Calculate call, as the device core makes it, with the three frequencies it
// does not read holding whatever the caller left there.
inline Plan PlanThroughC(double foutA, int board, int variant = -1, double finA = 1.0, double finB = 2.0,
                         double foutB = 3.0)
{
    Plan plan;
    plan.finA = finA;
    plan.foutA = foutA;
    plan.finB = finB;
    plan.foutB = foutB;
    std::vector<uint16_t> addresses(504, 0xEEEE), values(504, 0xEEEE);
    int count = -1;
    void* planner = qxpll_CreateInstance();
    qxpll_Calculate(planner, &plan.finA, &plan.foutA, &plan.finB, &plan.foutB, addresses.data(), values.data(),
                    &count, board, variant);
    qxpll_DestroyInstance(planner);
    EXPECT_GE(count, 0);
    addresses.resize(static_cast<size_t>(count < 0 ? 0 : count));
    values.resize(addresses.size());
    plan.addresses = addresses;
    plan.values = values;
    return plan;
}

// An exact positive rational; frequencies are given as decimal text.
struct Rational {
    unsigned __int128 num;
    unsigned __int128 den;
};

inline Rational Exact(const std::string& text)
{
    Rational r{0, 1};
    bool fraction = false;
    for (char c : text) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        r.num = r.num * 10 + static_cast<unsigned>(c - '0');
        if (fraction) {
            r.den *= 10;
        }
    }
    return r;
}

// Relative distance of fin / P * (mNum / mDen) / R from f, from exact
// integer products.
inline long double FeedbackPathError(Rational fin, uint64_t pNum, uint64_t pDen, uint64_t mNum, uint64_t mDen,
                                     uint64_t R, Rational f)
{
    const unsigned __int128 reached = fin.num * pDen * mNum * f.den;
    const unsigned __int128 wanted = f.num * fin.den * pNum * mDen * R;
    if (wanted == 0) {
        return reached == 0 ? 0.0L : 1.0L;
    }
    const unsigned __int128 diff = reached > wanted ? reached - wanted : wanted - reached;
    return static_cast<long double>(diff) / static_cast<long double>(wanted);
}

// 14200 / (nNum / nDen) / R, the output reached through the N divider.
inline long double NPathOutput(uint64_t nNum, uint64_t nDen, uint64_t R)
{
    return 14200.0L * static_cast<long double>(nDen) / static_cast<long double>(nNum) / static_cast<long double>(R);
}

}  // namespace plltest

#endif
