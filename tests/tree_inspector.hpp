// What only the tests read of the model: the node fields as the plain
// linked form of the tree would hold them, true weights (the deferred
// raises counted), and every part's invariants at once.
#pragma once

#include <cstdint>
#include <optional>

#include "model/symbol_tree.hpp"

namespace ahuff {

struct tree_inspector {
    const symbol_tree& t;

    // The order list: its length, the node at each position, and each
    // node's position.
    std::uint32_t list_length() const { return t.last_ + 1; }
    std::uint32_t node_at(std::uint32_t p) const { return t.node_[p]; }
    std::uint32_t position(std::uint32_t node) const { return t.where(node); }
    bool wide_weights() const { return t.wide_; }
    // Whether the caches stand down and the updates are bare ones.
    bool bare() const { return t.bare_; }
    // Whether the bare decoder climbs for now instead of raising on its
    // way down (see symbol_tree::decode_bare_raising).
    bool climbing() const { return t.climbs_left_ != 0; }
    // How many symbols the bare loops' memo has taken by recorded steps.
    std::uint64_t remembered() const { return t.memo_.taken(); }
    // How many leaves are cached near the root (see leaf_state::near_root).
    std::uint32_t near_root_leaves() const {
        std::uint32_t n = 0;
        for (std::uint32_t s = 0; s < t.alphabet_size && t.enabled(); ++s) n += t.near_root(s);
        return n;
    }
    // The cache state of the leaf at position 1 (the code 1), or nullopt
    // where an internal node stands there or nothing is cached.
    std::optional<leaf_state> top_leaf_state() const {
        if (!t.enabled() || t.last_ < 1 || t.node_[1] >= t.escape) return std::nullopt;
        return t.codes_[t.node_[1]].kind;
    }
    // A large alphabet's fixed top: how many nodes it holds, and how many
    // updates wait there as counts.
    std::uint32_t top_size() const { return t.top_size_; }
    // Where the segment stands: the part of it left, in the updates' costs.
    std::uint32_t segment_left() const { return t.segment_left_; }
    std::uint64_t top_counts() const {
        std::uint64_t sum = 0;
        for (std::uint32_t i = 0; i < t.top_size_; ++i) sum += t.top_count_[t.top_list_[i]];
        return sum;
    }

    std::uint32_t branch_bit(std::uint32_t n) const {
        if (!t.listed(n) || parent(n) == 0) return 0;
        return t.where(n) & 1;
    }
    std::uint32_t parent(std::uint32_t n) const {
        if (!t.listed(n)) return 0;
        const std::uint32_t p = t.where(n);
        if (p == 0) return 0;
        if (t.complete_ && n == t.escape) return 0;  // left the tree, still last in the list
        return t.parent_at(p);
    }
    std::uint32_t order_next(std::uint32_t n) const {
        if (!t.listed(n)) return 0;
        const std::uint32_t p = t.where(n);
        return p >= t.last_ ? 0 : t.node_[p + 1];
    }
    std::uint32_t order_prev(std::uint32_t n) const {
        if (!t.listed(n)) return 0;
        const std::uint32_t p = t.where(n);
        return p == 0 ? n : t.node_[p - 1];
    }
    std::uint32_t child0(std::uint32_t n) const { return (n > t.escape && n <= t.root()) ? t.child(n, 0) : 0; }
    std::uint32_t child1(std::uint32_t n) const { return (n > t.escape && n <= t.root()) ? t.child(n, 1) : 0; }
    // The weight the update goes by: the stored one and the raises that
    // wait for the segment's end.
    std::uint64_t weight(std::uint32_t n) const {
        if (!t.listed(n)) return 0;
        const std::uint32_t p = t.where(n);
        return t.stored_weight(p) + 2 * (t.deferred_at(t, t, p) + t.counted_at(t, p));
    }

    // Every part's invariants, and the true weights in order.
    bool consistent() const {
        if (!t.code_tree::check() || !t.code_cache::check(t) || !t.decode_table::check(t) ||
            !t.segment_planner::check(t, t) || !t.fixed_top::check(t))
            return false;
        // The bare update drops nothing and builds no group: while it is
        // on, no code may be cached and no table entry filled (small
        // alphabets), and a large alphabet's tree is still small.
        if (t.enabled()) {
            if (t.bare_ &&
                (!t.codes_budget_.standing_down() || (t.table_used_ && !t.table_budget_.standing_down())))
                return false;
        } else if (t.bare_ != t.small_tree()) {
            return false;
        }
        for (std::uint32_t p = 1; p <= t.last_; ++p)
            if (weight(t.node_[p]) > weight(t.node_[p - 1])) return false;
        return true;
    }
};

inline tree_inspector inspect(const symbol_tree& t) { return {t}; }

}  // namespace ahuff
