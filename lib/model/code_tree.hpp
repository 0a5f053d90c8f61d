// The code tree over N symbols and an escape node, in position form: its
// nodes, their weights, the moves an update makes (exchanges, passing a
// block, leaders) and the groups of large alphabets. The caches and the
// deferred raises live beside it (code_cache.hpp, decode_table.hpp,
// segment_planner.hpp); symbol_tree.hpp combines them.
//
// Representation. The tree is kept in the form of its order list: an array
// of node numbers by position, root first, and an array of weights by
// position. Every exchange the update makes moves a node's place in the
// tree and in the order list together, and the list always holds the root
// at position 0 followed by sibling pairs at positions (1,2), (3,4), ... .
// From that follow the facts the model relies on:
//   - a node's branch bit is 1 at odd positions and 0 at even ones;
//   - the parent of the pair at positions (2k+1, 2k+2) is node 2N-1-k, so an
//     internal node x has child1 at position 2(2N-1-x)+1 and child0 right
//     after it;
//   - weights never increase along the list, so a block of equal weights is
//     a contiguous run of positions, and its leader is its first position.
// An exchange is then a swap of two array entries, passing a block of
// internal nodes one at a time is a rotation of a slice, and a leader is
// found by a galloping search back over the weights, in steps of 1, 2, 4,
// ... and then by halving: a few probes for the short blocks of a settled
// tree, and no more than about 2 log2(N) for the long blocks of leaves of
// equal count that large alphabets build. In large alphabets the blocks of
// internal nodes that leaves pass grow long too; those become groups whose
// positions move with one addition (see "groups" below).
//
// Weights are 32-bit while the root's weight (the largest) stays below a
// limit, 2^31 by default, and move to 64 bits when it passes it, far from
// overflow, so that runs of any length stay exact.
//
// Invariants (check() tests them):
//   - node_ and pos_ are inverse over the positions 0..last_, and every
//     other entry of pos_ is 0 (see listed());
//   - the stored weights never increase along the list;
//   - each group is one whole block: as many members as it counts, in a
//     row of positions, all of one stored weight.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/compiler.hpp"
#include "model/zeroed_table.hpp"

namespace ahuff {

class code_tree {
public:
    static constexpr std::uint32_t none = 0xffffffffu;
    static constexpr std::uint64_t default_wide_weight_limit = std::uint64_t(1) << 31;
    // Positions past the list that the code cache pads its short paths
    // with (see code_cache::chunk): pairs of a position of the largest
    // weight and a spare, then one slot more.
    static constexpr unsigned spares = 8;
    // Past the spares, in alphabets of up to 256 symbols, two slots for
    // each position at fixed distances from its weight, so that a raise
    // reaches them from the weights' own base with one instruction each:
    // the segment planner marks the places apart in the first and counts
    // the raises that wait at them in the second (see segment_planner.hpp).
    static constexpr std::uint32_t marks = 2 * 256 + 2 * spares + 1, counts = marks + 2 * 256;

    // The empty tree: the root, node 2N-1, is the escape node alone. The
    // weights move to 64 bits once the root's weight reaches
    // wide_weight_limit (at most 2^32 - 8; lowered only by tests). `grouping`
    // turns on the groups of large alphabets.
    code_tree(std::uint32_t n, std::uint64_t wide_weight_limit, bool grouping);

    std::uint32_t escape;         // node number of the escape node
    std::uint32_t alphabet_size;  // N

    std::uint32_t root() const { return 2 * alphabet_size - 1; }
    bool is_new(std::uint32_t s) const { return pos_[s] == 0; }
    // Whether node y is in the list. A node outside it has position 0 in
    // pos_, which only the root holds inside it: the tables then start as
    // zeros and cost nothing until used (see zeroed_table.hpp; writing a
    // wide coder's 1 MB of them was half its start-up).
    bool listed(std::uint32_t y) const { return y == root() || pos_[y] != 0; }

    // Longest code (path plus pool code) the next symbol can take, in bits.
    // A path passes at most every internal node once; a pool code is at
    // most 17 bits.
    std::uint64_t max_code_bits() const { return std::uint64_t(root() - escape) + 18; }

    // Node number of the parent of the node at position p (p > 0).
    std::uint32_t parent_at(std::uint32_t p) const { return root() - ((p - 1) >> 1); }
    // The same node as (above - p) / 2, with above = above_root() = 2 root
    // + 2: one operation fewer on a climb's chain of loads, where the loop
    // holds `above`.
    std::uint32_t above_root() const { return 2 * root() + 2; }
    static std::uint32_t parent_above(std::uint32_t above, std::uint32_t p) { return (above - p) >> 1; }
    // Child reached from internal node x by code bit b.
    std::uint32_t child(std::uint32_t x, unsigned b) const { return node_[2 * (root() - x) + 2 - b]; }

    // The invariants above; for tests.
    bool check() const;

protected:
    // ---- groups, for large alphabets ----
    //
    // Passing a block of internal nodes moves each of them one place on,
    // and in a large alphabet such blocks grow to thousands (on binary
    // data about 170 nodes are passed per symbol). A block of at least
    // group_min internal nodes that a leaf passes becomes a group: its
    // members keep an offset, the group a base, and the next pass moves
    // them all with one addition. A group stays one block: the node of
    // an internal block that is raised is always the first (it leaves the
    // group), and a node raised to the block's weight lands at its end (it
    // joins). A pass checks that its block is one whole group (every
    // member of a group has the block's weight, so a group of the block's
    // size is the block) and builds the group afresh otherwise. From 16
    // nodes on a group costs less than giving each node its place at each
    // pass: at 32, blocks of 16 to 31 took the loop of single places (on
    // PCM one pass in forty); at 8 or 12 the library's compression gains
    // nothing and groups come and go more.
    //
    // A member's entry of pos_ holds the mark, its group and its offset in
    // the group together, so that its place is one load, of the group's
    // base: grouped | g << group_shift | offset. An offset is below the
    // count of internal nodes, at most 65535 (alphabets of up to 65536
    // symbols), and takes the low 16 bits; the group takes the 15 above,
    // so that up to 32768 groups live at once. Past that a block is given
    // its places one by one, as a short one is. Every live group holds a
    // member, so more than 32768 would take groups of one or two members
    // over the whole tree; the 20 MB bench files keep at most 51 (headers)
    // to 501 (PCM) live while compressing.
    static constexpr std::uint32_t grouped = 0x80000000u;
    static constexpr std::uint32_t group_min = 16;
    static constexpr unsigned group_shift = 16;
    static constexpr std::uint32_t group_offsets = 0xffffu;  // the offset's bits
    static constexpr std::uint32_t max_groups = 1u << (31 - group_shift);
    static std::uint32_t group_of(std::uint32_t r) { return (r & ~grouped) >> group_shift; }
    static std::uint32_t member(std::uint32_t g, std::uint32_t offset) { return grouped | g << group_shift | offset; }
    // The place of a member whose entry of pos_ is r, from the groups' bases.
    static std::uint32_t member_place(const std::uint32_t* base, std::uint32_t r) {
        return base[group_of(r)] + (r & group_offsets);
    }

    // Position of a node in the tree.
    std::uint32_t where(std::uint32_t y) const {
        const std::uint32_t p = pos_[y];
        if (p & grouped) [[unlikely]]
            return member_place(group_base_.data(), p);
        return p;
    }

    template <class W>
    W* weights();
    template <class W>
    const W* weights() const;
    // f(weights) on the weights in use; the narrow ones widen afterwards
    // once the root's weight has reached the limit.
    template <class F>
    AHUFF_FORCE_INLINE void on_weights(F&& f) {
        if (wide_) {
            f(w64_.data());
        } else {
            f(w32_.data());
            if (w32_[0] >= wide_limit_) widen();
        }
    }
    // The stored weight at position p (deferred raises not counted).
    std::uint64_t stored_weight(std::uint32_t p) const { return wide_ ? w64_[p] : w32_[p]; }
    void widen();

    // Past the list: pairs of a position of the largest weight and a
    // spare, one for each place the code cache pads.
    std::uint32_t spare(unsigned k) const { return 2 * alphabet_size + 2 * k + 1; }
    // After them, the slot a cached leaf without a shortcut has for `first`.
    std::uint32_t no_shortcut() const { return 2 * alphabet_size + 2 * spares; }

    void place(std::uint32_t p, std::uint32_t node) {
        if (pos_[node] & grouped) leave_group(node);
        node_[p] = node;
        pos_[node] = p;
    }
    // The new leaf s takes the escape node's place (see symbol_tree::add_symbol).
    void grow(std::uint32_t s);
    void leave_group(std::uint32_t y);
    AHUFF_NO_INLINE void free_group(std::uint32_t g);  // its last member has left
    // Internal node x at p has just been raised; joins: the node before it
    // has its new weight.
    void settle_group(std::uint32_t x, std::uint32_t p, bool joins) { settle_group(x, pos_[x], p, joins); }
    // The same with x's entry of pos_, r, in hand: the climbs read it on
    // their way up, and this way read nothing more unless x joins.
    void settle_group(std::uint32_t x, std::uint32_t r, std::uint32_t p, bool joins) {
        if (r & grouped) leave_group(x);
        if (!joins) return;
        const std::uint32_t z = node_[p - 1];
        if (pos_[z] & grouped) join_group(x, p, group_of(pos_[z]));
    }
    // x, at p, joins group g, which ends right before it.
    void join_group(std::uint32_t x, std::uint32_t p, std::uint32_t g) {
        pos_[x] = member(g, p - group_base_[g]);
        ++group_size_[g];
    }
    void pass_block(std::uint32_t a, std::uint32_t p);  // the nodes at a..p-1, a block, move one place on
    AHUFF_NO_INLINE void pass_block_apart(std::uint32_t a, std::uint32_t p);  // the same, where groups are built or broken
    // Internal node at p to a, the nodes at a..p-1 one place on, each
    // leaving its group.
    void rotate_internal(std::uint32_t a, std::uint32_t p);
    // The leader of the block that holds p. In large alphabets the long
    // blocks are far from the node that joins or leaves them, and the
    // search starts from where the last one of the same weight ended
    // (see leader_hint_).
    template <class W>
    std::uint32_t leader(const W* w, std::uint32_t p);
    // The same in a tree with groups, the common case inline: a block's
    // leader moves one place on at each pass of it, and on PCM nine
    // searches in ten find it right after the hint (the hint heavier, the
    // place after it of the block's weight). The searches for the rest
    // take up from what the test found, out of line.
    template <class W>
    AHUFF_FORCE_INLINE std::uint32_t grouped_leader(const W* w, std::uint32_t p) {
        const W v = w[p];
        std::uint32_t* const hint = &leader_hint_[std::size_t(v) % leader_hints];
        const std::uint32_t h = *hint;
        std::uint32_t l;
        if (h != 0 && h < p && w[h] != v) [[likely]] {
            l = h + 1;
            if (w[l] != v) [[unlikely]]
                l = leader_forward(w, l, p);
        } else {
            l = leader_back(w, p, h);
        }
        *hint = l;
        return l;
    }
    // The leader of the block of weight v that ends right before p, which
    // the node at p passes. A block of one node, as the lightest leaf of a
    // deep tree passes on nearly every symbol of some inputs, is told by
    // its neighbour: by the hint, the search galloped forward from where
    // the weight's last block began (on the library half the searches past
    // the hint ended at p - 1 itself).
    template <class W>
    AHUFF_FORCE_INLINE std::uint32_t block_before(const W* w, std::uint32_t p, W v) {
        if (p >= 2 && w[p - 2] != v) return p - 1;
        return grouped_leader(w, p - 1);
    }
    // The leader of p's block from a place lo before it that is heavier:
    // a gallop forward, then halving.
    template <class W>
    static std::uint32_t leader_forward(const W* w, std::uint32_t lo, std::uint32_t p);
    // From a hint h that says nothing (0, or not before p) or is in p's
    // block: a gallop back from p or from h, then halving.
    template <class W>
    static std::uint32_t leader_back(const W* w, std::uint32_t p, std::uint32_t h);
    // The same in a tree without groups, for the short blocks of small
    // alphabets: up to 8 positions back in one compare of the weights
    // (see equal_before), the search below past that. On random bytes
    // nearly every symbol's leaf meets a block of 3 to 10 leaves, and the
    // call and search took 53 instructions.
    template <class W>
    AHUFF_FORCE_INLINE static std::uint32_t short_leader(const W* w, std::uint32_t p) {
        if constexpr (sizeof(W) == 4) {
            if (p >= 8) {
                const unsigned n = equal_before(w, p);
                return n < 8 ? p - n : block_leader(w, p - 8);
            }
        }
        return block_leader(w, p);
    }
    // The same with no hint: a galloping search back from p, then halving
    // (by leader_halving where `halving`).
    template <class W, bool halving = false>
    AHUFF_FORCE_INLINE static std::uint32_t block_leader(const W* w, std::uint32_t p);
    // The first position with hi's weight after lo, which is heavier.
    template <class W>
    AHUFF_FORCE_INLINE static std::uint32_t leader_between(const W* w, std::uint32_t lo, std::uint32_t hi);
    // The same for large alphabets, whose blocks are long.
    template <class W>
    AHUFF_FORCE_INLINE static std::uint32_t leader_halving(const W* w, std::uint32_t lo, std::uint32_t hi);

    // Climbs from position p into scratch_ (p first); returns the number of
    // edges. For the encoder (with_bits), the code's last 64 bits are
    // gathered on the way into climbed_bits_ (a node's branch bit is its
    // position's lowest bit).
    // Everything it reads is a local: its stores could be any member as
    // far as the compiler knows, and a large alphabet's paths are long.
    template <bool with_bits = false>
    std::uint32_t climb(std::uint32_t p) {
        return climb_on<with_bits>(p, 0, 0);
    }
    // The same, going on from position p with n edges (and their bits)
    // climbed already.
    template <bool with_bits>
    std::uint32_t climb_on(std::uint32_t p, std::uint32_t n, std::uint64_t bits) {
        std::uint32_t* const out = scratch_.data();
        const climber c = climber_here();
        std::uint32_t y;
        while (p != 0) {
            out[n] = p;
            if constexpr (with_bits) bits |= std::uint64_t(p & 1) << (n & 63);
            ++n;
            p = c.up(p, y);
        }
        if constexpr (with_bits) climbed_bits_ = bits;
        return n;
    }
    // The same for a tree without groups (every alphabet that has a code
    // cache): a parent's position is its entry of pos_, without the test
    // of the group bit at every level.
    std::uint32_t climb_ungrouped(std::uint32_t p) {
        std::uint32_t* const out = scratch_.data();
        const std::uint32_t* const pos = pos_.data();
        const std::uint32_t above = above_root();
        std::uint32_t* at = out;
        while (p != 0) {
            *at++ = p;
            p = pos[parent_above(above, p)];
        }
        return std::uint32_t(at - out);
    }
    // One level of a climb from locals: the position of the parent of the
    // node at position q (as where(parent_at(q))), whose number goes to y.
    struct climber {
        const std::uint32_t* pos;
        const std::uint32_t* base;
        std::uint32_t top;
        std::uint32_t up(std::uint32_t q, std::uint32_t& y) const {
            std::uint32_t r;
            return up(q, y, r);
        }
        // The same, with y's entry of pos_ to r.
        std::uint32_t up(std::uint32_t q, std::uint32_t& y, std::uint32_t& r) const {
            y = top - ((q - 1) >> 1);
            r = pos[y];
            if (r & grouped) [[unlikely]]
                return member_place(base, r);
            return r;
        }
    };
    climber climber_here() const { return {pos_.data(), group_base_.data(), root()}; }
    // Whether the leaf just climbed from stands right behind its parent.
    bool climbed_shortcut(std::uint32_t n) const { return (n >= 2 ? scratch_[1] : 0) + 1 == scratch_[0]; }

    zeroed_table<std::uint32_t> node_;  // by position; 0 past the list
    zeroed_table<std::uint32_t> pos_;   // by node; 0 while outside the tree (but the root)
    zeroed_table<std::uint32_t> w32_;   // weights by position, while narrow
    std::vector<std::uint64_t> w64_;    // weights by position, once wide
    bool wide_ = false;
    std::uint64_t wide_limit_;
    std::uint32_t last_ = 0;            // position of the escape node
    bool complete_ = false;             // every symbol has its leaf
    zeroed_table<std::uint32_t> scratch_;  // a path being climbed
    // scratch_ holds at least this many entries: the code cache reads a
    // climb's first places as whole vectors, the stale ones past its end
    // too (see code_cache::remember).
    static constexpr std::size_t scratch_min = 24;
    std::uint64_t climbed_bits_ = 0;      // the last 64 bits of its code

    bool grouping_;                         // large alphabets
    std::vector<std::uint32_t> group_base_;
    std::vector<std::uint32_t> group_size_;
    std::vector<std::uint32_t> free_groups_;
    std::uint32_t live_groups_ = 0;         // while none, there is nothing to settle
    // By weight, modulo its size: the leader last found for a block of that
    // weight. Only a place to start: a block's leader moves a few places
    // between two searches, while its updates come from all over the block.
    static constexpr std::uint32_t leader_hints = 4096;
    zeroed_table<std::uint32_t> leader_hint_;

    // The other parts read the tree's state to follow it; only symbol_tree
    // changes it (the planner adds its counts through the weights it is
    // handed).
    friend class code_cache;
    friend class decode_table;
    friend class segment_planner;
    friend class fixed_top;
    friend struct tree_inspector;
};

template <>
inline std::uint32_t* code_tree::weights<std::uint32_t>() { return w32_.data(); }
template <>
inline std::uint64_t* code_tree::weights<std::uint64_t>() { return w64_.data(); }
template <>
inline const std::uint32_t* code_tree::weights<std::uint32_t>() const { return w32_.data(); }
template <>
inline const std::uint64_t* code_tree::weights<std::uint64_t>() const { return w64_.data(); }

// The first position of the block that ends at p or holds it: the first
// position with p's weight. Weights never increase along the list, and the
// root is heavier than any other node.
template <class W>
std::uint32_t code_tree::leader(const W* w, std::uint32_t p) {
    if (grouping_) return grouped_leader(w, p);
    return block_leader(w, p);
}

template <class W>
std::uint32_t code_tree::leader_forward(const W* w, std::uint32_t lo, std::uint32_t p) {
    const W v = w[p];
    if constexpr (sizeof(W) == 4) {
        // Nineteen searches in twenty that miss the hint, on PCM and the library,
        // end in the 8 places after lo, where the gallop's exit went either
        // way. The 8 are in the array: lo < p, and the spares follow the
        // list. Where none has weight v, all are heavier, as p is past them.
        const unsigned n = first_equal_of_8(w + lo + 1, v);
        if (n < 8) return lo + 1 + n;
        lo += 8;
    }
    std::uint32_t hi = p;  // weight v
    for (std::uint32_t step = 1; lo + step < hi; step <<= 1) {
        if (w[lo + step] == v) {
            hi = lo + step;
            break;
        }
        lo += step;
    }
    return leader_halving(w, lo, hi);
}

template <class W>
std::uint32_t code_tree::leader_back(const W* w, std::uint32_t p, std::uint32_t h) {
    return block_leader<W, true>(w, h != 0 && h < p ? h : p);
}

template <class W, bool halving>
AHUFF_FORCE_INLINE inline std::uint32_t code_tree::block_leader(const W* w, std::uint32_t p) {
    const W v = w[p];
    std::uint32_t hi = p, lo = 0;
    for (std::uint32_t step = 1; step < hi; step <<= 1) {
        if (w[hi - step] != v) {
            lo = hi - step;
            break;
        }
        hi -= step;
    }
    return halving ? leader_halving(w, lo, hi) : leader_between(w, lo, hi);
}

template <class W>
AHUFF_FORCE_INLINE inline std::uint32_t code_tree::leader_between(const W* w, std::uint32_t lo, std::uint32_t hi) {
    const W v = w[hi];
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (w[mid] == v)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

template <class W>
AHUFF_FORCE_INLINE inline std::uint32_t code_tree::leader_halving(const W* w, std::uint32_t lo, std::uint32_t hi) {
    const W v = w[hi];
    // The leader is in (lo, lo + n], and w[lo] is heavier. The steps run a
    // count fixed by n, with no branch on where the leader falls; on short
    // blocks, as the small trees' updates meet, the loop above is shorter.
    std::uint32_t n = hi - lo;
    while (n > 1) {
        const std::uint32_t half = n / 2;
        lo = w[lo + half] != v ? lo + half : lo;
        n -= half;
    }
    return lo + 1;
}

}  // namespace ahuff
