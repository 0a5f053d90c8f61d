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
#include <cstring>
#include <utility>
#include <vector>

#include "model/code_cache.hpp"
#include "model/code_tree.hpp"

namespace ahuff {

class decode_table {
public:
    static constexpr unsigned table_bits = 10;
    // How deep every leaf of a byte alphabet of near-equal counts is.
    static constexpr unsigned byte_depth = 8;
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
    // The same for the nodes at positions a to b, which are about to move
    // one place on each (a block rotated); x, when not none, takes a's
    // place. A node whose new place is as deep as its old one takes its
    // entries with it (see forget_run_through). The positions' codes are
    // climbed one after another, each climb ending where it meets the one
    // before: neighbours in a block share most of their ancestors (bytes
    // of one value nine times in ten: a leaf passes seven internal nodes,
    // eight levels deep, at a time).
    void forget_entries_run(const code_tree& t, const code_cache& cache, std::uint32_t a, std::uint32_t b,
                            std::uint32_t x) {
        if (a <= table_watch_) forget_run_through(t, cache, a, b, x);
    }
    void forget_run_through(const code_tree& t, const code_cache& cache, std::uint32_t a, std::uint32_t b,
                            std::uint32_t x);
    // The same for two nodes, at a and then b, about to trade places (xa
    // and xb taking them, as x above): the second climb ends where it
    // meets the first, and an internal node coming to a takes its entries
    // with it where the depth stays.
    void forget_pair_through(const code_tree& t, const code_cache& cache, std::uint32_t a, std::uint32_t xa,
                             std::uint32_t b, std::uint32_t xb);
    // The last climb of a pass: the positions it went through, from its
    // start upward (seen[j] j levels above it; n of them, none while it is
    // unknown), and its code and depth. A climb that stands at seen[j]
    // after j levels shares everything above with it, bits and depth.
    struct climb_memo {
        std::uint32_t seen[table_bits];
        unsigned n = 0, depth = 0;
        std::uint32_t code = 0;
    };
    static bool shared_range(const code_tree& t, const code_cache& cache, climb_memo& m, std::uint32_t q,
                             std::uint32_t& code, unsigned& depth);
    // The leaves at positions a < b are about to trade places: the entries
    // through each then lead to the other, in one call for both (on PCM
    // one symbol in nine trades two leaves).
    // na and nb are the leaves at a and b, ca and cb their cache entries.
    AHUFF_FORCE_INLINE void trade_leaves(const code_tree& t, const code_cache& cache, std::uint32_t a, std::uint32_t b,
                                         std::uint32_t na, std::uint32_t nb, const code_cache::leaf_code& ca,
                                         const code_cache::leaf_code& cb) {
        if (a > table_watch_) return;
        if (ca.kind != leaf_state::not_cached && cb.kind != leaf_state::not_cached &&
            trade_cached_leaves(b, na, nb, ca.code, cb.code))
            return;
        trade_leaf_entries(t, cache, a, b);
    }
    // The same for two cached leaves of codes ca and cb, a within the
    // watch: where both are within the table and as deep, as in a tree of
    // near-equal counts, their codes give both ranges, of one size, with
    // one check of the budget, inline (half of decoding random bytes had
    // been trade_leaf_entries). False, with nothing done, where the call
    // is needed.
    AHUFF_FORCE_INLINE bool trade_cached_leaves(std::uint32_t b, std::uint32_t na, std::uint32_t nb,
                                                const code_word& ca, const code_word& cb) {
        const unsigned depth = ca.count;
        if (b > table_watch_ || depth > table_bits || cb.count != depth) return false;
        // The leaves of 256 near-equal counts are all 8 bits deep, four
        // entries each: with the depth known, the budget's step is a
        // constant and each range one 16-byte load and store. Every entry
        // of a leaf's range is that leaf's or not filled (a fresh walk
        // from the root stops at the leaf), so the two ranges trade places
        // as the leaves do, with no entry built; the budget counts the
        // writes of the fills this stands for.
        if (depth == byte_depth) {
            static_assert(table_bits - byte_depth == 2, "four entries, 16 bytes a range");
            const std::uint64_t writes = table_budget_.writes + 2 * 4;
            if (writes > write_cap_) [[unlikely]]
                return false;
            table_budget_.writes = writes;
            swap_16_bytes(range_of(ca), range_of(cb));
            return true;
        }
        return fill_pair(table_bits - depth, ca, cb, na, nb);
    }
    // Both ranges of trade_leaves, codes ca and cb of one depth (free_bits
    // short of the table's), if the budget allows the writes.
    AHUFF_FORCE_INLINE bool fill_pair(unsigned free_bits, const code_word& ca, const code_word& cb, std::uint32_t na,
                                      std::uint32_t nb) {
        const std::uint64_t writes = table_budget_.writes + (std::size_t(2) << free_bits);
        if (writes > write_cap_) [[unlikely]]
            return false;
        table_budget_.writes = writes;
        const unsigned depth = table_bits - free_bits;
        fill_code(ca, free_bits, depth | nb << node_shift);
        fill_code(cb, free_bits, depth | na << node_shift);
        return true;
    }
    // The first entry of code c (at most table_bits bits). The code is
    // its lead followed by zeros: lead << (table_bits - lead_bits) is its
    // first index (a code without a 1 has lead 0).
    std::uint32_t* range_of(const code_word& c) {
        return &table_[std::size_t(c.lead) << (table_bits - c.lead_bits)];
    }
    // The entries of code c (at most table_bits bits, free_bits fewer), all
    // set to `entry`.
    AHUFF_FORCE_INLINE void fill_code(const code_word& c, unsigned free_bits, std::uint32_t entry) {
        std::uint32_t* const at = range_of(c);
        const std::size_t n = std::size_t(1) << free_bits;
        if (n < 4) {
            at[0] = entry;
            at[n - 1] = entry;
            return;
        }
        // Four at a time: a leaf 8 bits deep has four.
        fill_words_by_4(at, n, entry);
    }
    void trade_leaf_entries(const code_tree& t, const code_cache& cache, std::uint32_t a, std::uint32_t b);
    static bool table_range(const code_tree& t, const code_cache& cache, std::uint32_t p, std::uint32_t& code,
                            unsigned& depth);
    bool rewrite_range(std::uint32_t code, unsigned depth, std::uint32_t entry);
    bool copy_range(std::uint32_t from, std::uint32_t code, unsigned depth);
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
