#include "model/symbol_tree.hpp"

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

symbol_tree::symbol_tree(std::uint32_t n)
    : escape(2 * n - 1),
      alphabet_size(n),
      pos_(2 * std::size_t(n) + 1, slot{0, none, none}),
      pos_of_(2 * std::size_t(n), none),
      first_(2 * std::size_t(n) + 1, 0) {
    free_blocks_.reserve(first_.size());
    for (std::uint32_t b = std::uint32_t(first_.size()); b-- > 0;) free_blocks_.push_back(b);
    place(0, root());
    pos_[0].weight = 1;
    new_block(0);
}

// ---- the linked form, derived ------------------------------------------

std::uint32_t symbol_tree::branch_bit(std::uint32_t n) const {
    const std::uint32_t p = pos_of_[n];
    return (p == none || parent(n) == 0) ? 0 : (p & 1);
}

std::uint32_t symbol_tree::parent(std::uint32_t n) const {
    const std::uint32_t p = pos_of_[n];
    if (p == none || p == 0) return 0;
    if (complete_ && n == escape) return 0;  // left the tree, still last in the list
    return parent_at(p);
}

std::uint32_t symbol_tree::order_next(std::uint32_t n) const {
    const std::uint32_t p = pos_of_[n];
    return (p == none || p >= last_) ? 0 : pos_[p + 1].node;
}

std::uint32_t symbol_tree::order_prev(std::uint32_t n) const {
    const std::uint32_t p = pos_of_[n];
    if (p == none) return 0;
    return p == 0 ? n : pos_[p - 1].node;
}

std::uint32_t symbol_tree::child0(std::uint32_t n) const {
    return (n > escape && n <= root()) ? child(n, 0) : 0;
}

std::uint32_t symbol_tree::child1(std::uint32_t n) const {
    return (n > escape && n <= root()) ? child(n, 1) : 0;
}

std::uint64_t symbol_tree::weight(std::uint32_t n) const {
    const std::uint32_t p = pos_of_[n];
    return p == none ? 0 : pos_[p].weight;
}

bool symbol_tree::consistent() const {
    std::vector<char> used(first_.size(), 0);
    for (std::uint32_t p = 0; p <= last_; ++p) {
        const slot& e = pos_[p];
        if (e.node == none || pos_of_[e.node] != p) return false;
        if (p > 0 && e.weight > pos_[p - 1].weight) return false;
        const bool starts = p == 0 || pos_[p - 1].weight != e.weight;
        if (starts && (first_[e.block] != p || used[e.block])) return false;
        if (!starts && e.block != pos_[p - 1].block) return false;
        used[e.block] = 1;
    }
    for (std::uint32_t b : free_blocks_)
        if (used[b]) return false;
    return pos_[last_ + 1].block == none;
}

// ---- blocks --------------------------------------------------------------

std::uint32_t symbol_tree::new_block(std::uint32_t p) {
    const std::uint32_t b = free_blocks_.back();
    free_blocks_.pop_back();
    first_[b] = p;
    pos_[p].block = b;
    return b;
}

void symbol_tree::leave_block(std::uint32_t p) {
    const std::uint32_t b = pos_[p].block;
    if (pos_[p + 1].block == b)
        first_[b] = p + 1;
    else
        free_block(b);
}

void symbol_tree::join_block(std::uint32_t p) {
    if (p > 0 && pos_[p - 1].weight == pos_[p].weight)
        pos_[p].block = pos_[p - 1].block;
    else
        new_block(p);
}

// Raises the node at p, the leader of its block, in place.
void symbol_tree::raise_leader(std::uint32_t p) {
    leave_block(p);
    pos_[p].weight += 2;
    join_block(p);
}

// ---- exchanges -------------------------------------------------------------

void symbol_tree::swap_nodes(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t na = pos_[a].node, nb = pos_[b].node;
    place(a, nb);
    place(b, na);
}

void symbol_tree::rotate_to(std::uint32_t a, std::uint32_t p) {
    const std::uint32_t x = pos_[p].node;
    for (std::uint32_t i = p; i > a; --i) place(i, pos_[i - 1].node);
    place(a, x);
}

// ---- growth and update -------------------------------------------------------

void symbol_tree::add_symbol(std::uint32_t s) {
    const std::uint32_t e = escape;
    const std::uint32_t l = last_;
    const std::uint32_t escape_block = pos_[l].block;
    if (e > alphabet_size) {
        // The escape node splits: node e becomes internal with child1 = s
        // and child0 = the new escape node e-1. The list ends e, s, e-1.
        escape = e - 1;
        place(l + 1, s);
        pos_[l + 1].weight = 0;
        place(l + 2, e - 1);
        pos_[l + 2].weight = 1;
        pos_[l + 2].block = escape_block;
        first_[escape_block] = l + 2;
        new_block(l);
        new_block(l + 1);
        last_ = l + 2;
    } else {
        // The last unseen symbol takes the escape node's place; the escape
        // node leaves the tree but stays last in the list, with weight 1.
        place(l, s);
        pos_[l].weight = 0;
        place(l + 1, e);
        pos_[l + 1].weight = 1;
        pos_[l + 1].block = escape_block;
        first_[escape_block] = l + 1;
        new_block(l);
        last_ = l + 1;
        complete_ = true;
    }
}

// The climb, from leaf q to the root. At each node x:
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
void symbol_tree::update_weights(std::uint32_t q) {
    std::uint32_t p = pos_of_[q];
    // A leaf that stands right behind its parent is raised at once; the
    // climb starts at the parent.
    if (p != 0 && pos_[p - 1].node == parent_at(p)) {
        raise_leader(p);
        --p;
    }
    while (p != 0) {
        const std::uint32_t x = pos_[p].node;
        const std::uint64_t w = pos_[p].weight;
        const bool leaf = x < alphabet_size;
        if (pos_[p - 1].weight == w) {
            const std::uint32_t l = first_[pos_[p].block];
            if (leaf)
                swap_nodes(l, p);
            else
                rotate_to(l, p);
            p = l;
        }
        std::uint32_t next = leaf ? 0 : parent_at(p);
        if (pos_[p - 1].weight == w + 1) {
            // Pass the block [a, p-1] of weight w+1; its range becomes
            // [a+1, p] and x lands at a.
            const std::uint32_t passed = pos_[p - 1].block;
            const std::uint32_t a = first_[passed];
            if (leaf)
                rotate_to(a, p);
            else
                swap_nodes(a, p);
            leave_block(p);
            first_[passed] = a + 1;
            pos_[p].block = passed;
            pos_[p].weight = w + 1;
            // A leaf raised early beside the escape node may stand right
            // after, with the passed block's weight: it belongs to it now.
            for (std::uint32_t j = p + 1; pos_[j].weight == w + 1 && pos_[j].block != passed; ++j) {
                if (first_[pos_[j].block] == j) free_block(pos_[j].block);
                pos_[j].block = passed;
            }
            pos_[a].weight = w + 2;
            join_block(a);
            p = a;
        } else {
            raise_leader(p);
        }
        if (leaf) next = parent_at(p);
        p = pos_of_[next];
    }
    // The root may share its weight with a child raised just before it.
    raise_leader(0);
}

}  // namespace ahuff
