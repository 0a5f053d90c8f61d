// The condition of the conditioned coding's fuzz targets.
#pragma once

#include <array>
#include <optional>
#include <utility>

#include "fuzz_support.hpp"

namespace ahuff::fuzz {

inline std::size_t distinct(std::span<const std::uint8_t> s) {
    std::array<bool, 256> seen{};
    std::size_t n = 0;
    for (const std::uint8_t b : s) n += !std::exchange(seen[b], true);
    return n;
}

// The condition's length (two bytes, low first), then its bytes. None when
// it has fewer than 3 distinct byte values, which the coding must refuse.
inline std::optional<coding> condition_coding(input& in) {
    const auto cond = in.take(in.u16());
    if (distinct(cond) < 3) {
        bool refused = false;
        try {
            (void)coding::conditioned(bytes(cond.begin(), cond.end()));
        } catch (const error& e) {
            refused = e.code() == error::kind::bad_condition;
        }
        FUZZ_CHECK(refused);
        return std::nullopt;
    }
    const coding c = coding::conditioned(bytes(cond.begin(), cond.end()));
    FUZZ_CHECK(c.alphabet_size() == distinct(cond));
    return c;
}

}  // namespace ahuff::fuzz
