// The decoder's table on the first table_bits bits of a code: filled
// lazily, it gives the node those bits lead to from the root, and how many
// bits that takes. The entries that went through a position are those whose
// index starts with the position's code, one range of the table; an
// exchange drops that range for each position it touches within table_bits
// of the root (see symbol_tree::moving).
//
// Invariants (check() tests them):
//   - every filled entry is what a fresh walk from the root gives;
//   - no filled entry's walk went through a position past table_watch_;
//   - while the table stands down (see code_cache.hpp), no entry is filled.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "model/code_cache.hpp"
#include "model/code_tree.hpp"

namespace ahuff {

class decode_table {
public:
    static constexpr unsigned table_bits = 10;
    // An entry: the code's length in the low byte, the node above it, and
    // the top bit set for the decoder's rare cases: the escape node, an
    // internal one, and none (not filled, all ones). A leaf's entry is then
    // told by its sign alone, and its length is ready as a shift count.
    static constexpr std::uint32_t none = code_tree::none;
    static constexpr unsigned node_shift = 8;
    static constexpr std::uint32_t rare_flag = 1u << 31, node_bits = (rare_flag >> node_shift) - 1;
    static std::uint32_t make_entry(std::uint32_t x, unsigned length, std::uint32_t escape) {
        return length | x << node_shift | (x >= escape ? rare_flag : 0);
    }
    static unsigned entry_length(std::uint32_t e) { return e & ((1u << node_shift) - 1); }

    decode_table() : table_(std::size_t(1) << table_bits, none) {}

    // The invariants above, against the tree; for tests.
    bool check(const code_tree& t) const;

    // Entries written per update that a segment may spend.
    static constexpr std::uint64_t writes_per_update = 32;

protected:
    // Fills entry i (and every other of the same code): the node its bits
    // lead to and how many bits that takes, as an entry. While the table
    // stands down, the entry is only returned.
    std::uint32_t fill_entry(const code_tree& t, std::uint32_t i);
    // The node at position p is about to move; x, when not none, is the
    // leaf (or escape node) that takes its place, so that the entries
    // through p lead to x at once (see symbol_tree::moving).
    void forget_entries(const code_tree& t, const code_cache& cache, std::uint32_t p, std::uint32_t x = none) {
        if (p <= table_watch_) forget_entries_through(t, cache, p, x);
    }
    void forget_entries_through(const code_tree& t, const code_cache& cache, std::uint32_t p, std::uint32_t x);
    // The leaves at positions a < b are about to trade places: the entries
    // through each then lead to the other, in one call for both (on PCM
    // one symbol in nine trades two leaves).
    void trade_leaves(const code_tree& t, const code_cache& cache, std::uint32_t a, std::uint32_t b) {
        if (a <= table_watch_) trade_leaf_entries(t, cache, a, b);
    }
    void trade_leaf_entries(const code_tree& t, const code_cache& cache, std::uint32_t a, std::uint32_t b);
    static bool table_range(const code_tree& t, const code_cache& cache, std::uint32_t p, std::uint32_t& code,
                            unsigned& depth);
    bool rewrite_range(std::uint32_t code, unsigned depth, std::uint32_t entry);
    // Empties the table and fills nothing until the budget lets it again.
    void stand_down();
    // The table does not wait for the segment's end once its writes pass
    // what the shortest segment may spend (set by the owner): a segment of
    // deferred updates may be long, and one with the table back on trial
    // would write for all of it.
    void limit_writes(std::uint64_t most) { write_cap_ = most; }

    std::vector<std::uint32_t> table_;  // by index: make_entry, or none while not filled
    std::uint32_t table_watch_ = 0;     // no entry went through a position after this one
    cache_budget table_budget_;
    std::uint64_t write_cap_ = ~std::uint64_t(0);  // writes in one segment that stand it down at once
};

}  // namespace ahuff
