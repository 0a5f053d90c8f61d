// The wide coding's input side: bytes into pair symbols, the two tail flags
// and the last symbol they call for. Kept in one place because the encoder
// and the framed encoder's exactness check must see the same symbols.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ahuff::detail {

constexpr std::uint32_t closing_symbol = 0x0080;
constexpr std::uint32_t odd_zero_mark = 0x8000;

// 0x00 (or 0x0000) sets the flag, 0x80 (or 0x0080) keeps it, anything else
// clears it.
inline void update_tail(int& flag, std::uint32_t value) {
    if (value == 0)
        flag = 1;
    else if (value != 0x80)
        flag = 0;
}

struct byte_pairing {
    int byte_zero_tail = 0;
    int pair_zero_tail = 0;
    std::uint8_t first = 0;  // a pair may be split between two calls: its first byte waits here
    bool has_first = false;

    // Hands each complete pair to on_pair(symbol, index in data of its
    // second byte).
    template <class OnPair>
    void feed(const std::uint8_t* data, std::size_t n, OnPair&& on_pair) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = data[i];
            update_tail(byte_zero_tail, b);
            if (!has_first) {
                first = b;
                has_first = true;
                continue;
            }
            has_first = false;
            const std::uint32_t pair = first + 256u * b;
            update_tail(pair_zero_tail, pair);
            on_pair(pair, i);
        }
    }

    // The flags after m whole pairs at b, as feed would leave them, for a
    // caller that codes the pairs itself. Each flag is set by the last value
    // that is not 0x80 (0x80 keeps it), so a scan back from the end finds it.
    void skip_pairs(const std::uint8_t* b, std::size_t m) {
        for (std::size_t k = 2 * m; k-- > 0;) {
            if (b[k] != 0x80) {
                byte_zero_tail = b[k] == 0;
                break;
            }
        }
        for (std::size_t k = m; k-- > 0;) {
            const std::uint32_t pair = b[2 * k] + 256u * b[2 * k + 1];
            if (pair != 0x80) {
                pair_zero_tail = pair == 0;
                break;
            }
        }
    }

    // The symbol that ends the input, if one is due: the odd-byte symbol
    // after an odd length, the closing symbol after an even input that ends
    // in 00 (80)* without ending in 0x0000 (0x0080)*.
    bool last_symbol(std::uint32_t& s) const {
        if (has_first) {
            s = first + (byte_zero_tail ? odd_zero_mark : 0);
            return true;
        }
        if (byte_zero_tail && !pair_zero_tail) {
            s = closing_symbol;
            return true;
        }
        return false;
    }
};

}  // namespace ahuff::detail
