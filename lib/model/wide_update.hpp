// Large alphabets' general update, in the parts that its callers take
// inline: update_wide (symbol_tree.cpp), for the rare callers, the
// encoder's loop over a small tree and its failed internal nodes, and the
// loops of both directions from a failed leaf (code_climbing in
// code_wide_front over a large tree, wide_loops.hpp; decode_wide_in,
// run_loops.hpp), where a call cost more than the leaf's moves (saving
// and restoring the registers, the tree's tables loaded again, the loop's
// own values spilled around it): nearly every symbol of a PCM stream
// fails its leaf's check.
//
// Nearly all of its levels neither meet the node before them nor pass a
// block (on text, eight in ten of those the general update climbs
// through): those go by a loop of their own, as tight as code_climbing's,
// with the node carried from the climb instead of read again. With no
// caches there is nothing to drop either, so the exchanges are the tree's
// own.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/compiler.hpp"
#include "model/symbol_tree.hpp"

namespace ahuff {

// Whether the update ends at place q: the fixed top's node there counts it
// (see fixed_top.hpp; nothing is in the top while no segment is planned),
// or q is the root's, raised. Only places below `stop`, the top's end (at
// least 1), can: one compare tells most of them apart.
template <class W>
AHUFF_FORCE_INLINE inline bool symbol_tree::wide_ends_at(W* w, const wide_end& e, std::uint32_t q) {
    if (q >= e.stop) [[likely]]
        return false;
    if (e.fixed.has(q)) {
        count_at(q);
        return true;
    }
    if (q != 0) return false;
    w[0] += 2;
    return true;
}

// The weights once the node of weight wt at p, raised, has gone to a ahead
// of the block a..p-1 of weight wt + 1 (passed, or traded with its leader):
// wt + 2 at a, and wt + 1 at p, where a node of the block now stands.
// Returns a.
template <class W>
AHUFF_FORCE_INLINE inline std::uint32_t raised_past(W* w, std::uint32_t a, std::uint32_t p, W wt) {
    w[a] = wt + 2;
    w[p] = wt + 1;
    return a;
}

// From leaf x at p, whose raise the update does not end at: where nearly
// every call starts (a check that failed at the bottom of a climb or a
// walk; on PCM all but 2%). Its moves are the exchange with its block's
// leader and the pass of a block of internal nodes, here apart from the
// loop's, which then meets internal nodes only. A leaf is in no group: only
// the nodes it trades with or passes may be.
template <class W>
AHUFF_FORCE_INLINE inline void symbol_tree::update_wide_leaf(W* w, const wide_end& e, std::uint32_t p, std::uint32_t x) {
    const W wt = w[p];
    if (w[p - 1] == wt) {
        const std::uint32_t l = grouped_leader(w, p);
        const std::uint32_t y = node_[l];
        node_[l] = x;
        pos_[x] = l;
        place(p, y);
        p = l;
    }
    if (w[p - 1] == wt + 1) {
        const std::uint32_t a = block_before(w, p, wt + 1);
        pass_block(a, p);
        p = raised_past(w, a, p, wt);
    } else {
        w[p] = wt + 2;
    }
    x = parent_above(above_root(), p);
    p = where(x);
    if (wide_ends_at(w, e, p)) return;
    update_wide_above(w, e, p, x);
}

// From internal node x at p, whose raise the update does not end at.
template <class W>
AHUFF_FORCE_INLINE inline void symbol_tree::update_wide_above(W* w, const wide_end& e, std::uint32_t p, std::uint32_t x) {
    const std::uint32_t above = above_root();
    auto parent_of = [above](std::uint32_t q) { return parent_above(above, q); };
    W wt = w[p];
    std::uint32_t r = pos_[x];  // x's entry, read once for its position and its group
    // Each round starts at a place that meets the node before it or
    // passes a block of leaves (the moves first), then raises the plain
    // places above it.
    for (;;) {
        if (w[p - 1] <= wt + 1) {
            if (w[p - 1] == wt) {
                const std::uint32_t l = grouped_leader(w, p);
                rotate_internal(l, p);
                p = l;
            }
            const std::uint32_t next = parent_of(p);
            if (w[p - 1] == wt + 1) {
                const std::uint32_t a = block_before(w, p, wt + 1);
                const std::uint32_t y = node_[a];
                place(a, x);
                place(p, y);
                p = raised_past(w, a, p, wt);
            } else {
                w[p] = wt + 2;
            }
            if (live_groups_ != 0) settle_group(x, p, w[p - 1] == w[p]);
            x = next;
            r = pos_[x];
            p = where(x);
            if (wide_ends_at(w, e, p)) return;
            wt = w[p];
        }
        // Groups and their arrays change only in the moves above.
        const climber c = climber_here();
        const std::uint32_t* const node = node_.data();
        for (;;) {
            // Indexed by a 64-bit place, the weight before is one load with
            // an offset, where a 32-bit p - 1 took four instructions.
            const W before = w[std::size_t(p) - 1], raised = wt + 2;
            // As settle_group, with no test of whether any group is live:
            // while none is, no entry is marked and no join finds one. Every
            // node here is internal (a leaf went first, above). The join is
            // told by the compare that ends the loop.
            if (before <= raised) [[unlikely]] {
                if (before < raised) break;
                w[p] = raised;
                if (r & grouped) leave_group(x);
                // settle_group's join, with the tables from locals.
                const std::uint32_t z = node[std::size_t(p) - 1];
                if (c.pos[z] & grouped) join_group(x, p, group_of(c.pos[z]));
            } else {
                w[p] = raised;
                if (r & grouped) [[unlikely]]
                    leave_group(x);
            }
            x = parent_of(p);
            r = c.pos[x];
            p = r;
            if (r & grouped) [[unlikely]]
                p = member_place(c.base, r);
            if (wide_ends_at(w, e, p)) return;
            wt = w[p];
        }
    }
}

}  // namespace ahuff
