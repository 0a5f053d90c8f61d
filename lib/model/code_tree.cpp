#include "model/code_tree.hpp"

#include <algorithm>
#include <cstring>

namespace ahuff {

code_tree::code_tree(std::uint32_t n, std::uint64_t wide_weight_limit, bool grouping)
    : escape(2 * n - 1),
      alphabet_size(n),
      node_(2 * std::size_t(n)),
      pos_(2 * std::size_t(n)),
      w32_(grouping ? 2 * std::size_t(n) + 2 * spares + 1 : counts + 2 * std::size_t(n)),
      wide_limit_(std::min<std::uint64_t>(wide_weight_limit, 0xfffffff8u)),
      scratch_(std::max(std::size_t(n) + 1, scratch_min)),
      grouping_(grouping) {
    place(0, root());
    w32_[0] = 1;
    for (unsigned k = 0; k < spares; ++k) w32_[spare(k) - 1] = ~std::uint32_t(0);
    if (grouping) leader_hint_.resize(leader_hints);
}

bool code_tree::check() const {
    std::uint32_t in_list = 0;
    for (std::uint32_t x = 0; x < pos_.size(); ++x) in_list += listed(x);
    if (in_list != last_ + 1 || node_[0] != root()) return false;
    for (std::uint32_t p = 0; p <= last_; ++p) {
        const std::uint32_t x = node_[p];
        if (x >= pos_.size() || !listed(x) || where(x) != p) return false;
        if (p > 0 && stored_weight(p) > stored_weight(p - 1)) return false;
    }
    // Each group is one block: as many members as it counts, in a row of
    // positions, all of one weight.
    struct seen {
        std::uint32_t count = 0, last = 0;
        std::uint64_t weight = 0;
    };
    std::vector<seen> groups(group_size_.size());
    for (std::uint32_t p = 0; p <= last_; ++p) {
        const std::uint32_t x = node_[p];
        if (!(pos_[x] & grouped)) continue;
        seen& g = groups[group_of(pos_[x])];
        if (g.count == 0) {
            g.weight = stored_weight(p);
        } else if (p != g.last + 1 || stored_weight(p) != g.weight) {
            return false;
        }
        g.last = p;
        ++g.count;
    }
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (groups[g].count != 0 && groups[g].count != group_size_[g]) return false;
    return true;
}

void code_tree::widen() {
    w64_.assign(w32_.begin(), w32_.end());
    for (unsigned k = 0; k < spares; ++k) w64_[spare(k) - 1] = ~std::uint64_t(0);
    decltype(w32_)().swap(w32_);
    wide_ = true;
}

void code_tree::grow(std::uint32_t s) {
    const std::uint32_t e = escape;
    const std::uint32_t l = last_;
    auto set = [this](std::uint32_t p, std::uint32_t v) {
        if (wide_)
            w64_[p] = v;
        else
            w32_[p] = v;
    };
    if (e > alphabet_size) {
        // The escape node splits: node e becomes internal with child1 = s
        // and child0 = the new escape node e-1. The list ends e, s, e-1.
        escape = e - 1;
        place(l + 1, s);
        set(l + 1, 0);
        place(l + 2, e - 1);
        set(l + 2, 1);
        last_ = l + 2;
    } else {
        // The last unseen symbol takes the escape node's place; the escape
        // node leaves the tree but stays last in the list, with weight 1.
        place(l, s);
        set(l, 0);
        place(l + 1, e);
        set(l + 1, 1);
        last_ = l + 1;
        complete_ = true;
    }
}

void code_tree::rotate_internal(std::uint32_t a, std::uint32_t p) {
    const std::uint32_t x = node_[p];
    for (std::uint32_t i = a; i <= p; ++i)
        if (pos_[node_[i]] & grouped) leave_group(node_[i]);
    std::memmove(&node_[a + 1], &node_[a], (p - a) * sizeof(std::uint32_t));
    node_[a] = x;
    for (std::uint32_t i = a; i <= p; ++i) pos_[node_[i]] = i;
}

void code_tree::leave_group(std::uint32_t y) {
    // A member: its place by the group's base, without where()'s test.
    const std::uint32_t r = pos_[y];
    const std::uint32_t g = group_of(r);
    pos_[y] = group_base_[g] + (r & group_offsets);
    // The group's last member frees it apart: the vector's growth there
    // cost the common case six registers saved and restored, 16 of its 38
    // instructions on PCM.
    if (--group_size_[g] == 0) [[unlikely]]
        free_group(g);
}

void code_tree::free_group(std::uint32_t g) {
    free_groups_.push_back(g);
    --live_groups_;
}

// Leaf x at p passes the block of internal nodes at a..p-1: it lands at a,
// and every node of the block one place on. The two common cases first,
// with nothing kept across a call but the memmove's (on PCM, two passes in
// three move a whole group and one in three a single node); the rest,
// where a group is built or broken up, apart.
void code_tree::pass_block(std::uint32_t a, std::uint32_t p) {
    const std::uint32_t first = node_[a];
    const std::uint32_t r = pos_[first];
    const std::uint32_t x = node_[p];
    if (r & grouped) {
        // Every member of a group has the block's weight, so a group of
        // the block's size is the block: one addition moves it.
        const std::uint32_t g = group_of(r);
        if (group_size_[g] == p - a) {
            ++group_base_[g];
            pos_[x] = a;
            std::memmove(&node_[a + 1], &node_[a], (p - a) * sizeof(std::uint32_t));
            node_[a] = x;
            return;
        }
    } else if (p == a + 1) {
        // A block of one node, as the lightest leaf of a deep tree passes
        // on nearly every symbol of some inputs: an exchange.
        node_[a] = x;
        node_[p] = first;
        pos_[x] = a;
        pos_[first] = p;
        return;
    }
    pass_block_apart(a, p);
}

void code_tree::pass_block_apart(std::uint32_t a, std::uint32_t p) {
    const std::uint32_t x = node_[p];
    std::memmove(&node_[a + 1], &node_[a], (p - a) * sizeof(std::uint32_t));
    node_[a] = x;
    pos_[x] = a;
    if (!grouping_ || p - a < group_min || (free_groups_.empty() && group_base_.size() == max_groups)) {
        for (std::uint32_t i = a + 1; i <= p; ++i) {
            const std::uint32_t y = node_[i];
            if (pos_[y] & grouped) leave_group(y);
            pos_[y] = i;
        }
        return;
    }
    // The block becomes one group, placed at a+1.
    std::uint32_t g;
    if (free_groups_.empty()) {
        g = std::uint32_t(group_base_.size());
        group_base_.push_back(0);
        group_size_.push_back(0);
    } else {
        g = free_groups_.back();
        free_groups_.pop_back();
    }
    for (std::uint32_t i = a + 1; i <= p; ++i) {
        const std::uint32_t y = node_[i];
        if (pos_[y] & grouped) leave_group(y);  // before its new group takes it
    }
    group_base_[g] = a + 1;
    group_size_[g] = p - a;
    ++live_groups_;
    for (std::uint32_t i = a + 1; i <= p; ++i) {
        const std::uint32_t y = node_[i];
        pos_[y] = member(g, i - (a + 1));
    }
}

}  // namespace ahuff
