// Deferred raises: the segment planner's state and its two passes, the
// plan at a segment's start and the application of what was counted at
// its end.
//
// Raising a path is most of the cost of a known symbol: each place reads a
// weight that the previous symbols may just have written. Yet the heavy
// internal nodes of a settled tree stand far apart in weight, and move
// only when a lighter neighbour catches up.
//
// Updates come in segments. At a segment's start each cached leaf whose
// internal ancestors stand far enough apart (below) is marked deferred and
// given a budget. Within the segment its updates raise the leaf itself,
// checked as ever, and only count the raise of its ancestors, applied at
// the segment's end, or first thing when the leaf has to move (its check
// failed). A leaf whose count reaches its budget has it applied then, and
// is not deferred for the rest of the segment. A segment ends after E
// updates that were not deferred, after L updates in all, or before a new
// symbol.
//
// Over a segment, then, a node grows by at most twice the budgets of the
// deferred leaves below it plus 2E, and no position's weight by more than
// 2L (the list is the weights in order, and an update adds at most 2 to
// any of them). A node that stands further than that, plus 2, from the
// node before it, and whose lighter neighbour stands as far below it,
// takes part in no exchange in the segment: it stays, and each of its
// raises is a plain +2. Budgets are set in proportion to the leaves'
// weights, so that a node's budgets add up to no more than a fixed share
// of its own weight, and the test needs only the weights at hand.
//
// Every other update runs as before, on stored weights that lag behind at
// those ancestors. Every comparison made there comes out as it would on
// the true weights, since those positions stand 2 or more from everything
// near them either way, and the stored weights stay in order.
//
// Invariants (check() tests them), while a segment is planned:
//   - the deferred-raise margin: every place that stood apart at planning
//     still stands 2 or more from both neighbours, in true weights;
//   - a deferred leaf's parent stood apart, and its count is below its
//     budget;
//   - counts wait only at places that stood apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "model/code_cache.hpp"
#include "model/code_tree.hpp"

namespace ahuff {

class segment_planner {
public:
    // Measured on the bench files, in instructions: 3072 took 4% off
    // the shared library against 2048 and 1% off text, both ways; 4096
    // was 1% better still on the library but worse on text and headers,
    // and 1024 and 8192 were worse on every file.
    static constexpr std::uint32_t default_horizon = 3072;

    // Segments whose scale is `horizon` (see segment_cap; 1 or more,
    // changed only by tests).
    explicit segment_planner(std::uint32_t horizon);

    // The invariants above; for tests.
    bool check(const code_tree& t, const code_cache& c) const;
    // What the deferred updates add to the weight of the node at p.
    std::uint64_t deferred_at(const code_tree& t, const code_cache& c, std::uint32_t p) const;

protected:
    // Sets the planner up for an alphabet of n symbols (small ones only).
    void enable(std::uint32_t n);

    // The shape of a segment, from the horizon H: at most L = 4H updates,
    // of which at most E = H/8 not deferred; budgets add up to 2H at the
    // root; a leaf whose budget would stay below least_budget is not worth
    // deferring (it would spend it at once, and the count's climb costs
    // more than the raises it saves). Measured: 4 and 2 alike, and below
    // 8 (the bound before) 1% fewer instructions on a shared library,
    // where most leaves that are not deferred are light ones.
    static std::uint32_t segment_cap(std::uint32_t h) { return 4 * h; }
    static std::uint32_t eager_limit(std::uint32_t h) { return std::max<std::uint32_t>(1, h / 8); }
    static std::uint32_t budget_scale(std::uint32_t h) { return 2 * h; }
    static std::uint32_t least_budget(std::uint32_t h) { return std::clamp<std::uint32_t>(h / 128, 1, 4); }

    // Marks the leaves deferred for the segment that starts now.
    template <class W>
    void plan_segment(const code_tree& t, code_cache& c, W* w);
    // Applies every count of the segment that ends now.
    template <class W>
    void apply_deferred(const code_tree& t, code_cache& c, W* w);
    // One raise of the place at position q (stood apart) and of every
    // place above it, left as a count by q: every place that stood
    // apart is in the planning queue, which the segment's end walks
    // anyway. (A list of the places with a count, kept as they came, cost
    // a branch on whether the place had one, as good as random: on PCM a
    // sixth of all the decoder's mispredicted branches.)
    template <class W>
    static void count_raise_at(W* w, std::uint32_t q) {
        w[code_tree::counts + q] += 2;
    }
    // The updates of leaf s whose ancestors' raise waits: 0 unless it is
    // deferred. Its own weight has taken them all.
    std::uint32_t pending(const code_tree& t, const code_cache& c, std::uint32_t s) const {
        if (c.codes_[s].kind != leaf_state::deferred) return 0;
        const std::uint32_t p = c.codes_[s].own;
        return (std::uint32_t(t.stored_weight(p)) - deferred_from_[s]) / 2;
    }
    // The cost of an eager raise in the decoder's and the training's loops:
    // out of reach where the weights may widen within the segment, which
    // those loops do not check. A segment that defers nothing is no reason:
    // where one leaf below the root takes nearly every symbol (a run of one
    // byte), the root never stands apart from it, no segment is planned,
    // and each symbol went through a call.
    std::size_t eager_in_loop() const {
        return deferred_count_ || narrow_segment_ ? eager_cost_ : std::size_t(1) << 40;
    }
    // A place's mark (see code_tree::marks): 1 while it stood apart at
    // planning, else 0.
    template <class W>
    static bool stood_apart(const W* w, std::uint32_t p) {
        return w[code_tree::marks + p] != 0;
    }
    static bool stood_apart(const code_tree& t, std::uint32_t p) { return t.stored_weight(code_tree::marks + p) != 0; }

    std::uint32_t horizon_;             // sets the scale of a segment (see segment_cap)
    std::uint32_t segment_left_;        // what is left of this one
    std::uint32_t eager_cost_;          // an update not deferred costs this much of it
    std::uint64_t deferred_done_ = 0;   // updates deferred in this segment
    // The eager raises past a cached path's chunk, where the place right
    // after it stood apart when the segment was planned (see
    // symbol_tree::raise_cached_head), are counted by that place (see
    // code_tree::counts) and applied at the segment's end, which clears
    // the counts and the marks.
    std::vector<std::uint16_t> deferred_leaves_;  // the leaves marked deferred
    std::vector<std::uint16_t> plan_queue_;       // pairs still to look at, in planning
    std::uint32_t apart_count_ = 0;               // entries of plan_queue_ in use
    std::vector<std::uint64_t> lift_;             // by position: what goes up from there, while applying
    std::vector<std::uint32_t> deferred_from_;    // by leaf: its weight's low 32 bits when marked
    std::uint32_t deferred_count_ = 0;  // how many; none while no segment is planned
    bool narrow_segment_ = false;       // no update of this segment can widen the weights
};

}  // namespace ahuff
