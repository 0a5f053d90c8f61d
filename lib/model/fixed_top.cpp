#include "model/fixed_top.hpp"

#include <algorithm>
#include <vector>

namespace ahuff {

void fixed_top::enable_top(std::uint32_t n, std::uint32_t horizon) {
    top_length_ = segment_length(horizon);
    top_stamp_.resize(2 * std::size_t(n));
    top_count_.resize(2 * std::size_t(n));
    top_code_.resize(2 * std::size_t(n));
    top_list_.resize(n);
    top_up_.resize(n);
    top_table_.resize(std::size_t(1) << top_table_bits);
    top_table_from_.resize(std::size_t(1) << top_table_bits);
}

// Down from the root through the internal nodes that stand apart, each
// found from its parent, so that only the children of the top are looked
// at. A node's code is its parent's and its own branch bit.
template <class W>
void fixed_top::plan_top(const code_tree& t, const W* w) {
    top_size_ = 0;
    top_end_ = 0;
    if (++top_epoch_ == 0) {
        std::fill(top_stamp_.begin(), top_stamp_.end(), 0);
        top_epoch_ = 1;
    }
    if (t.last_ < 3) return;
    const std::uint64_t length = top_length_;
    // Near the switch to wide weights the root is kept exact, so that the
    // switch comes at the update that crosses the limit.
    if (!t.wide_ && std::uint64_t(w[0]) + 2 * length >= t.wide_limit_) return;
    const W margin = W(2 * length + 2);
    if (w[0] - w[1] < margin) return;
    const std::uint32_t* const node = t.node_.data();
    std::uint32_t* const stamp = top_stamp_.data();
    std::uint64_t* const code = top_code_.data();
    std::uint32_t* const list = top_list_.data();
    std::uint32_t* const up = top_up_.data();
    const std::uint32_t esc = t.escape, top = t.root(), epoch = top_epoch_;
    stamp[0] = epoch;
    code[0] = 0;
    list[0] = 0;
    up[0] = 0;
    std::uint32_t size = 1, end = 1;
    for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint32_t q = list[i];
        const std::uint64_t c = code[q];
        if ((c >> code_shift) == deepest) continue;
        const std::uint32_t k = top - node[q];
        for (std::uint32_t p = 2 * k + 1; p <= 2 * k + 2; ++p) {
            // An internal node's children follow it in the list, so p + 1
            // is in the list.
            if (node[p] <= esc || w[p - 1] - w[p] < margin || w[p] - w[p + 1] < margin) continue;
            stamp[p] = epoch;
            code[p] = (c & ~code_mask) + (std::uint64_t(1) << code_shift) + ((c & code_mask) << 1 | (p & 1));
            list[size] = p;
            up[size] = i;
            ++size;
            end = std::max(end, p + 1);
        }
    }
    top_size_ = size;
    top_end_ = end;
}

template <class W>
void fixed_top::apply_top(W* w) {
    std::uint32_t* const count = top_count_.data();
    const std::uint32_t* const list = top_list_.data();
    const std::uint32_t* const up = top_up_.data();
    // Children after parents in the list: each count goes up once.
    for (std::uint32_t i = top_size_; i-- > 1;) {
        const std::uint32_t p = list[i], c = count[p];
        count[p] = 0;
        w[p] += W(2) * c;
        count[list[up[i]]] += c;
    }
    w[0] += W(2) * count[0];
    count[0] = 0;
    top_size_ = 0;
    top_end_ = 0;
}

template void fixed_top::plan_top(const code_tree&, const std::uint32_t*);
template void fixed_top::plan_top(const code_tree&, const std::uint64_t*);
template void fixed_top::apply_top(std::uint32_t*);
template void fixed_top::apply_top(std::uint64_t*);

std::uint64_t fixed_top::counted_at(const code_tree& t, std::uint32_t p) const {
    if (!in_top(p)) return 0;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < top_size_; ++i) {
        // Positions fall along a path upward.
        for (std::uint32_t q = top_list_[i];; q = t.where(t.parent_at(q))) {
            if (q == p) {
                sum += top_count_[top_list_[i]];
                break;
            }
            if (q < p || q == 0) break;
        }
    }
    return sum;
}

bool fixed_top::check(const code_tree& t) const {
    if (!top_enabled()) return true;
    std::vector<std::uint64_t> w(t.last_ + 1);
    for (std::uint32_t p = 0; p <= t.last_; ++p) w[p] = t.stored_weight(p) + 2 * counted_at(t, p);
    for (std::uint32_t p = 0; p <= t.last_; ++p) {
        if (!in_top(p)) {
            if (top_count_[p] != 0) return false;
            continue;
        }
        if (p > t.last_ || t.node_[p] <= t.escape) return false;
        if (p > 0 && !in_top(t.where(t.parent_at(p)))) return false;
        // The code, root first, against the climb.
        std::uint64_t bits = 0;
        std::uint32_t n = 0;
        for (std::uint32_t q = p; q != 0; q = t.where(t.parent_at(q))) bits |= std::uint64_t(q & 1) << n++;
        if (top_code_[p] != (std::uint64_t(n) << code_shift | bits)) return false;
        const std::uint64_t stored = t.stored_weight(p);
        if (p > 0 && (w[p - 1] < w[p] + 2 || t.stored_weight(p - 1) < stored + 2)) return false;
        if (w[p] < w[p + 1] + 2 || stored < t.stored_weight(p + 1) + 2) return false;
    }
    return true;
}

}  // namespace ahuff
