// The symbols not seen yet, and the short code that names a new one by its
// distance from the last symbol taken out.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "common/compiler.hpp"
#include "model/zeroed_table.hpp"

namespace ahuff {

// The live part is positions 0..n, where n = escape - N: exactly the
// unseen symbols. Taking one out moves the last live entry into its hole.
//
// Each table holds its entries XOR their index: the identity order that
// every run starts from is then all zeros, which a large pool gets without
// writing a word (see zeroed_table.hpp), and a run that meets few symbols
// touches few of its pages.
struct unseen_pool {
    zeroed_table<std::uint32_t> pool_symbol;    // by position
    zeroed_table<std::uint32_t> pool_position;  // by symbol
    std::uint32_t cursor = 0;                   // position of the last symbol taken out

    std::uint32_t symbol_at(std::uint32_t p) const { return pool_symbol[p] ^ p; }
    std::uint32_t position_of(std::uint32_t s) const { return pool_position[s] ^ s; }
    void set_symbol(std::uint32_t p, std::uint32_t s) { pool_symbol[p] = s ^ p; }
    void set_position(std::uint32_t s, std::uint32_t p) { pool_position[s] = p ^ s; }
};

// Every entry in identity order, cursor at 0.
void init_pool(unseen_pool& pool, std::uint32_t capacity);

// A pool code: the bits in the order sent, packed so that the first bit
// sent is the highest of `count`.
struct code_bits {
    std::uint64_t bits;
    unsigned count;
};

inline std::uint64_t reverse_bits(std::uint64_t v, unsigned count) {
    std::uint64_t r = 0;
    for (unsigned i = 0; i < count; ++i) r = (r << 1) | ((v >> i) & 1);
    return r;
}

// The code of new symbol s, with n + 1 symbols live; takes s out.
inline code_bits encode_unseen(std::uint32_t n, unseen_pool& pool, std::uint32_t s) {
    const std::uint32_t p = pool.position_of(s);
    const std::uint32_t m = pool.symbol_at(n);
    pool.set_position(m, p);
    pool.set_symbol(p, m);
    // Distance forward from the cursor, cyclic over the n+1 live positions.
    std::uint32_t v = p + n + 1 - pool.cursor;
    if (v > n) v -= n + 1;
    pool.cursor = p;
    const unsigned k = unsigned(std::bit_width(n));
    const std::uint32_t d = 1u << k;
    const std::uint32_t u = d - n - 1;  // values below u take k-1 bits
    const std::uint32_t h = d >> 1;
    // Bits go out least significant first; the long-code marker is last.
    if (v < u) return {reverse_bits(v, k - 1), k - 1};
    if (v < h) return {reverse_bits(v, k), k};
    return {reverse_bits(v + u, k), k};
}

// The longest pool code with n + 1 symbols live, in bits.
inline unsigned unseen_code_bits(std::uint32_t n) { return unsigned(std::bit_width(n)); }

// Takes the symbol at distance b forward from the cursor (n + 1 symbols
// live) out of the pool.
inline std::uint32_t take_unseen(std::uint32_t n, unseen_pool& pool, std::uint32_t b) {
    std::uint32_t p = b + pool.cursor;
    if (p > n) p -= n + 1;
    pool.cursor = p;
    const std::uint32_t s = pool.symbol_at(p);
    const std::uint32_t m = pool.symbol_at(n);
    pool.set_symbol(p, m);
    pool.set_position(m, p);
    return s;
}

// Reads a pool code (n + 1 symbols live) through in.get_code_bit() and
// takes the symbol it names out of the pool. Every bit pattern names a live
// position, so this cannot fail.
template <class Source>
std::uint32_t decode_unseen(std::uint32_t n, unseen_pool& pool, Source& in) {
    const unsigned k = unsigned(std::bit_width(n));
    const std::uint32_t d = 1u << k;
    const std::uint32_t u = d - n - 1;
    const std::uint32_t h = d >> 1;
    std::uint32_t b = 0;
    for (unsigned i = 0; i + 1 < k; ++i)
        if (in.get_code_bit()) b |= 1u << i;
    if (b >= u && n != 0 && in.get_code_bit()) b = b + h - u;
    return take_unseen(n, pool, b);
}

// The 64 bits of v in the opposite order.
inline std::uint64_t reversed64(std::uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
    v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
    v = ((v >> 4) & 0x0f0f0f0f0f0f0f0fu) | ((v & 0x0f0f0f0f0f0f0f0fu) << 4);
    return byteswap64(v);
}

// decode_unseen on the code at the top of `bits` (first bit highest), which
// holds all of it: the k - 1 bits at once, first one lowest. `count` takes
// the code's length.
inline std::uint32_t decode_unseen_at(std::uint32_t n, unseen_pool& pool, std::uint64_t bits, unsigned& count) {
    const unsigned k = unsigned(std::bit_width(n));
    const std::uint32_t d = 1u << k;
    const std::uint32_t u = d - n - 1;
    const std::uint32_t h = d >> 1;
    const unsigned short_bits = k ? k - 1 : 0;
    std::uint32_t b = std::uint32_t(reversed64(bits) & ((std::uint64_t(1) << short_bits) - 1));
    count = short_bits;
    if (b >= u && n != 0) {
        if ((bits << short_bits) >> 63) b = b + h - u;
        ++count;
    }
    return take_unseen(n, pool, b);
}

}  // namespace ahuff
