#include "model/symbol_tree.hpp"

#include <algorithm>
#include <cstring>

namespace ahuff {

void init_pool(unseen_pool& pool, std::uint32_t capacity) {
    pool.pool_symbol.resize(capacity);
    pool.pool_position.resize(capacity);
    for (std::uint32_t i = 0; i < capacity; ++i) {
        pool.pool_symbol[i] = i;
        pool.pool_position[i] = i;
    }
    pool.cursor = 0;
}

symbol_tree::symbol_tree(std::uint32_t n, std::uint64_t wide_weight_limit)
    : escape(2 * n - 1),
      alphabet_size(n),
      node_(2 * std::size_t(n), none),
      pos_(2 * std::size_t(n), none),
      w32_(2 * std::size_t(n) + 2 * spares, 0),
      wide_limit_(std::min<std::uint64_t>(wide_weight_limit, 0xfffffff8u)),
      table_(std::size_t(1) << table_bits, none),
      scratch_(std::size_t(n) + 1) {
    place(0, root());
    w32_[0] = 1;
    for (unsigned k = 0; k < spares; ++k) w32_[spare(k) - 1] = ~std::uint32_t(0);
    if (n <= cached_alphabet) {
        codes_.resize(n);
        stack_.resize(2 * std::size_t(n));
    } else {
        grouping_ = true;
        group_off_.resize(n);
    }
}

// ---- the linked form, derived ------------------------------------------

std::uint32_t symbol_tree::branch_bit(std::uint32_t n) const {
    if (pos_[n] == none || parent(n) == 0) return 0;
    return where(n) & 1;
}

std::uint32_t symbol_tree::parent(std::uint32_t n) const {
    if (pos_[n] == none) return 0;
    const std::uint32_t p = where(n);
    if (p == 0) return 0;
    if (complete_ && n == escape) return 0;  // left the tree, still last in the list
    return parent_at(p);
}

std::uint32_t symbol_tree::order_next(std::uint32_t n) const {
    if (pos_[n] == none) return 0;
    const std::uint32_t p = where(n);
    return p >= last_ ? 0 : node_[p + 1];
}

std::uint32_t symbol_tree::order_prev(std::uint32_t n) const {
    if (pos_[n] == none) return 0;
    const std::uint32_t p = where(n);
    return p == 0 ? n : node_[p - 1];
}

std::uint32_t symbol_tree::child0(std::uint32_t n) const {
    return (n > escape && n <= root()) ? child(n, 0) : 0;
}

std::uint32_t symbol_tree::child1(std::uint32_t n) const {
    return (n > escape && n <= root()) ? child(n, 1) : 0;
}

std::uint64_t symbol_tree::weight(std::uint32_t n) const {
    if (pos_[n] == none) return 0;
    const std::uint32_t p = where(n);
    return wide_ ? w64_[p] : w32_[p];
}

bool symbol_tree::consistent() const {
    std::uint32_t listed = 0;
    for (std::uint32_t x = 0; x < pos_.size(); ++x) listed += pos_[x] != none;
    if (listed != last_ + 1) return false;
    for (std::uint32_t p = 0; p <= last_; ++p) {
        const std::uint32_t x = node_[p];
        if (x == none || pos_[x] == none || where(x) != p) return false;
        if (p > 0 && weight(x) > weight(node_[p - 1])) return false;
    }
    return true;
}

// ---- caches --------------------------------------------------------------------

void symbol_tree::forget_entries_through(std::uint32_t p) {
    // The code of position p, gathered upward: its own bit lowest.
    std::uint32_t code = 0;
    unsigned depth = 0;
    for (; p != 0; p = where(parent_at(p))) {
        if (depth == table_bits) return;  // deeper than any entry goes
        code |= (p & 1) << depth++;
    }
    const unsigned free_bits = table_bits - depth;
    std::fill_n(&table_[std::size_t(code) << free_bits], std::size_t(1) << free_bits, none);
}

void symbol_tree::forget_codes_below(std::uint32_t x) {
    std::size_t n = 0;
    stack_[n++] = x;
    while (n) {
        const std::uint32_t y = stack_[--n];
        if (y < alphabet_size) {
            codes_[y].valid = false;
        } else if (y > escape) {
            const std::uint32_t p = 2 * (root() - y) + 1;
            stack_[n++] = node_[p];
            stack_[n++] = node_[p + 1];
        }
    }
}

bool symbol_tree::remember(leaf_code& c, std::uint32_t n) {
    if (n == 0 || n > cached_edges) return false;
    c.valid = true;
    std::uint64_t bits = 0;
    std::uint32_t deepest = 0;
    for (std::uint32_t i = n; i-- > 0;) {
        const std::uint32_t p = scratch_[i];
        bits = (bits << 1) | (p & 1);
        deepest = std::max(deepest, p);
    }
    c.code.make(bits, n);
    const bool shortcut = climbed_shortcut(n);
    c.first = std::uint16_t(shortcut ? scratch_[0] : 0);
    c.levels = std::uint8_t(n - shortcut);
    for (std::uint32_t i = 0; i < cached_edges; ++i)
        c.path[i] = std::uint16_t(i < c.levels ? scratch_[i + shortcut] : spare(i < chunk ? i : 0));
    codes_watch_ = std::max(codes_watch_, deepest);
    return true;
}

std::pair<std::uint32_t, unsigned> symbol_tree::fill_entry(std::uint32_t i) {
    std::uint32_t x = root();
    unsigned length = 0;
    std::uint32_t deepest = 0;
    while (x > escape && length < table_bits) {
        const unsigned b = (i >> (table_bits - 1 - length)) & 1;
        const std::uint32_t p = 2 * (root() - x) + 2 - b;
        x = node_[p];
        deepest = std::max(deepest, p);
        ++length;
    }
    table_watch_ = std::max(table_watch_, deepest);
    table_[i] = x | length << 24;
    return {x, length};
}

// ---- exchanges -------------------------------------------------------------

void symbol_tree::swap_nodes(std::uint32_t a, std::uint32_t b) {
    moving(a);
    moving(b);
    const std::uint32_t na = node_[a], nb = node_[b];
    place(a, nb);
    place(b, na);
}

void symbol_tree::rotate_to(std::uint32_t a, std::uint32_t p) {
    for (std::uint32_t i = a; i <= p && i <= std::max(table_watch_, codes_watch_); ++i) moving(i);
    const std::uint32_t x = node_[p];
    if (x < alphabet_size) {
        pass_block(a, p);
        return;
    }
    // An internal node moving to the front of its own block: its members
    // here leave their group, if any, and move one by one.
    for (std::uint32_t i = a; i <= p; ++i)
        if (pos_[node_[i]] & grouped) leave_group(node_[i]);
    std::memmove(&node_[a + 1], &node_[a], (p - a) * sizeof(std::uint32_t));
    node_[a] = x;
    for (std::uint32_t i = a; i <= p; ++i) pos_[node_[i]] = i;
}

void symbol_tree::leave_group(std::uint32_t y) {
    const std::uint32_t g = pos_[y] & ~grouped;
    pos_[y] = where(y);
    if (--group_size_[g] == 0) {
        free_groups_.push_back(g);
        --live_groups_;
    }
}

// Leaf x at p passes the block of internal nodes at a..p-1: it lands at a,
// and every node of the block one place on.
void symbol_tree::pass_block(std::uint32_t a, std::uint32_t p) {
    const std::uint32_t x = node_[p];
    const std::uint32_t first = node_[a];
    std::memmove(&node_[a + 1], &node_[a], (p - a) * sizeof(std::uint32_t));
    node_[a] = x;
    pos_[x] = a;
    if (pos_[first] & grouped) {
        const std::uint32_t g = pos_[first] & ~grouped;
        if (group_size_[g] == p - a) {
            ++group_base_[g];
            return;
        }
    }
    if (!grouping_ || p - a < group_min) {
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
        pos_[y] = grouped | g;
        group_off_[root() - y] = i - (a + 1);
    }
}

// The first position of the block that ends at p or holds it: the first
// position with p's weight. Weights never increase along the list, and the
// root is heavier than any other node.
template <class W>
std::uint32_t symbol_tree::leader(const W* w, std::uint32_t p) const {
    const W v = w[p];
    std::uint32_t hi = p;  // weight v
    std::uint32_t lo = 0;  // heavier
    for (std::uint32_t step = 1; step < hi; step <<= 1) {
        if (w[hi - step] != v) {
            lo = hi - step;
            break;
        }
        hi -= step;
    }
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (w[mid] == v)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

void symbol_tree::widen() {
    w64_.assign(w32_.begin(), w32_.end());
    for (unsigned k = 0; k < spares; ++k) w64_[spare(k) - 1] = ~std::uint64_t(0);
    std::vector<std::uint32_t>().swap(w32_);
    wide_ = true;
}

// ---- growth and update -------------------------------------------------------

void symbol_tree::add_symbol(std::uint32_t s) {
    const std::uint32_t e = escape;
    const std::uint32_t l = last_;
    // Only the escape node's place changes hands.
    moving(l);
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

// The climb, from the node at position p to the root. At each node x:
//   1. x moves to the front of its block: a leaf by one exchange with the
//      leader, an internal node by passing the block's nodes one at a time;
//   2. x is raised by 2 and passes the nodes now one below its weight (of
//      the other kind): an internal node by one exchange with the leader of
//      that block of leaves, a leaf by passing the internal nodes one at a
//      time;
//   3. the climb goes on from the parent an internal node had before step 2,
//      or the parent a leaf has after it.
// The choice of exchange partner is part of the code: other choices build
// other trees.
template <class W>
void symbol_tree::update_from(W* w, std::uint32_t p) {
    while (p != 0) {
        const std::uint32_t x = node_[p];
        const W wt = w[p];
        const bool leaf = x < alphabet_size;
        if (w[p - 1] == wt) {
            const std::uint32_t l = leader(w, p);
            if (leaf)
                swap_nodes(l, p);
            else
                rotate_to(l, p);
            p = l;
        }
        std::uint32_t next = leaf ? 0 : parent_at(p);
        if (w[p - 1] == wt + 1) {
            // Pass the block [a, p-1] of weight wt+1: x lands at a, the
            // block's range becomes [a+1, p].
            const std::uint32_t a = leader(w, p - 1);
            if (leaf)
                rotate_to(a, p);
            else
                swap_nodes(a, p);
            w[a] = wt + 2;
            w[p] = wt + 1;
            p = a;
        } else {
            w[p] = wt + 2;
        }
        if (live_groups_ && !leaf) settle_group(x, p, w[p - 1] == w[p]);
        if (leaf) next = parent_at(p);
        p = where(next);
    }
    w[0] += 2;
}

template void symbol_tree::update_from<std::uint32_t>(std::uint32_t*, std::uint32_t);
template void symbol_tree::update_from<std::uint64_t>(std::uint64_t*, std::uint32_t);

void symbol_tree::update_weights(std::uint32_t q) {
    std::uint32_t p = pos_[q];
    // A leaf that stands right behind its parent is raised at once; the
    // climb starts at the parent.
    const bool shortcut = p != 0 && node_[p - 1] == parent_at(p);
    if (wide_) {
        if (shortcut) w64_[p--] += 2;
        update_from(w64_.data(), p);
    } else {
        if (shortcut) w32_[p--] += 2;
        update_from(w32_.data(), p);
        if (w32_[0] >= wide_limit_) widen();
    }
}

}  // namespace ahuff
