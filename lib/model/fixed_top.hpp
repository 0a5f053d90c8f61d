// The fixed top of a large alphabet's tree: the internal nodes near the
// root that no update of a segment can move, their raises counted at the
// first of them an update meets and applied at the segment's end, and
// their codes from the root, which the climbs and walks of the segment
// take instead of going through them level by level.
//
// Large alphabets have no per-leaf cache (see code_cache.hpp), so the
// deferred raises of small ones, planned per leaf, do not apply. Yet the
// heavy internal nodes of a settled tree stand far apart in weight there
// too. Updates come in segments of L (segment_length) updates, every one
// counted, new symbols included. The weight at any position grows by at
// most 2 per update (the list is the weights in order, an update adds 2 to
// the nodes of one path, and a new leaf and escape node come in at the end
// with the lightest weights), so by at most 2L in a segment. An internal
// node that stands 2L+2 or more from the node before it and from the node
// after it then stands 2 or more from both all through the segment: no
// update compares its weight equal to a neighbour's, or one above it, so
// it takes part in no exchange and keeps its place. Those whose ancestors
// all stand so apart form the top: a subtree, from the root down, that
// does not move in the segment.
//
// An update then raises the nodes below the top as ever and stops at the
// first node of the top on its way up, whose count takes the raise of it
// and of everything above. Every other node's stored weight is its true
// weight (nothing below it waits), and a node of the top stores its weight
// at the segment's start, which stands 2 or more from its neighbours'
// stored weights as from their true ones, and the stored weights stay in
// order: every comparison the updates make, and every leader search, comes
// out as on the true weights. A direct raise of a node of the top (the
// rare paths that raise a whole path) only brings its stored weight closer
// to the true one, which the same argument allows.
//
// Since the top does not move, the code of each of its nodes is fixed for
// the segment, taken at planning: the encoder's climb stops at the top and
// puts the node's code in front of the bits it climbed, and the decoder
// looks the first bits of a code up in a table of the top's ways down.
//
// Invariants (check() tests them), while a segment is planned:
//   - the margin: every node of the top stands 2 or more from both
//     neighbours, in true weights and in stored ones;
//   - every node of the top has its parent in it (the root is first);
//   - a node's stored code is its path from the root;
//   - counts wait only at nodes of the top.
#pragma once

#include <cstdint>

#include "model/code_tree.hpp"
#include "model/zeroed_table.hpp"

namespace ahuff {

class fixed_top {
public:
    // The invariants above; for tests.
    bool check(const code_tree& t) const;
    // What the counts add to the weight of the node at p: the raises
    // counted at it and at the nodes of the top below it.
    std::uint64_t counted_at(const code_tree& t, std::uint32_t p) const;

protected:
    // Segments of L updates, from the model's horizon: 384 by default
    // (measured against 256 and 512: the encoder within 0.5%, the decoder
    // 0.4 to 1% fewer instructions; 128 and 64 cost 2 to 70% more, in
    // planning and in the decoder's table).
    static std::uint32_t segment_length(std::uint32_t horizon) { return horizon / 8 ? horizon / 8 : 1; }

    // Sets the top up for an alphabet of n symbols (large ones only).
    void enable_top(std::uint32_t n, std::uint32_t horizon);
    bool top_enabled() const { return !top_stamp_.empty(); }
    // Finds the top for the segment that starts now (none while the root
    // would not stand apart, and near the switch to wide weights).
    template <class W>
    void plan_top(const code_tree& t, const W* w);
    // Applies the counts of the segment that ends now; the top is gone.
    template <class W>
    void apply_top(W* w);

    // Whether the node at position p is in the top; always false while no
    // segment is planned.
    bool in_top(std::uint32_t p) const { return p < top_end_ && top_stamp_[p] == top_epoch_; }
    // in_top from locals, for the loops: their stores could be these
    // members as far as the compiler knows.
    struct top_view {
        const std::uint32_t* stamp;
        std::uint32_t epoch, end;
        bool has(std::uint32_t q) const { return q < end && stamp[q] == epoch; }
    };
    top_view top_here() const { return {top_stamp_.data(), top_epoch_, top_end_}; }
    // One update stopped at the node of the top at p.
    void count_at(std::uint32_t p) { ++top_count_[p]; }
    // The code of the node of the top at p, root first, in the low bits,
    // and its length from code_shift up.
    static constexpr unsigned code_shift = 58;
    static constexpr std::uint64_t code_mask = (std::uint64_t(1) << code_shift) - 1;
    // The deepest node the top holds: its code leaves room in a word.
    static constexpr std::uint32_t deepest = 48;

    // The decoder's table on the first top_table_bits bits of a code: the
    // position of the first node below the top that the way down reaches
    // (or the top's own at the table's depth) times 64, plus the bits it
    // takes to get there; in the high half, the position of the node of
    // the top above it.
    static constexpr unsigned top_table_bits = 8;

    std::uint32_t top_length_ = 1;          // L
    std::uint32_t top_end_ = 0;             // every position in the top is below it
    std::uint32_t top_epoch_ = 1;           // a position's stamp is this while it is in the top
    std::uint32_t top_size_ = 0;            // positions in top_list_
    zeroed_table<std::uint32_t> top_stamp_;  // by position
    zeroed_table<std::uint32_t> top_count_;  // by position: updates that stopped there
    zeroed_table<std::uint64_t> top_code_;   // by position, for the top: code and length
    zeroed_table<std::uint32_t> top_list_;   // the top's positions, parents before children
    zeroed_table<std::uint32_t> top_up_;     // by entry of top_list_: the parent's entry
    zeroed_table<std::uint64_t> top_table_;  // the decoder's, filled at planning once used
    // The top's nodes above the table's depth that its last fill had, in
    // the list's order (at most one for each entry): a fill from the same
    // ones would write what is there.
    zeroed_table<std::uint32_t> top_table_from_;
    std::uint32_t top_table_made_ = 0;
    bool table_wanted_ = false;             // a decoder's walk has run
};

}  // namespace ahuff
