#include "model/symbol_tree.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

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

symbol_tree::symbol_tree(std::uint32_t n, std::uint64_t wide_weight_limit, std::uint32_t horizon)
    : escape(2 * n - 1),
      alphabet_size(n),
      node_(2 * std::size_t(n), none),
      pos_(2 * std::size_t(n), none),
      w32_(2 * std::size_t(n) + 2 * spares + 1, 0),
      wide_limit_(std::min<std::uint64_t>(wide_weight_limit, 0xfffffff8u)),
      horizon_(std::clamp<std::uint32_t>(horizon, 1, 1u << 15)),
      segment_left_(1),
      eager_cost_(segment_cap(horizon_) / eager_limit(horizon_)),
      table_(std::size_t(1) << table_bits, none),
      scratch_(std::size_t(n) + 1) {
    place(0, root());
    w32_[0] = 1;
    for (unsigned k = 0; k < spares; ++k) w32_[spare(k) - 1] = ~std::uint32_t(0);
    if (n <= cached_alphabet) {
        codes_.resize(cached_alphabet);
        stack_.resize(2 * std::size_t(n));
        deferred_leaves_.resize(n);
        plan_queue_.resize(n);
        lift_.resize(2 * std::size_t(n), 0);
        apart_stamp_.resize(2 * std::size_t(n), 0);
        pend_.resize(2 * std::size_t(n), 0);
        pend_at_.resize(2 * std::size_t(n));
        deferred_from_.resize(n);
    } else {
        segment_left_ = ~std::uint32_t(0);
        grouping_ = true;
        group_off_.resize(n);
        leader_hint_.resize(leader_hints, 0);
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
    return (wide_ ? w64_[p] : w32_[p]) + 2 * deferred_at(p);
}

std::uint64_t symbol_tree::deferred_at(std::uint32_t p) const {
    std::uint64_t sum = 0;
    // The raises counted at apart places, for p and the places below it.
    for (std::uint32_t i = 0; i < pend_count_; ++i) {
        for (std::uint32_t q = pend_at_[i]; q >= p; q = where(parent_at(q))) {
            if (q == p) {
                sum += pend_[pend_at_[i]] / 2;
                break;
            }
        }
    }
    if (!deferred_count_) return sum;
    for (std::uint32_t s = 0; s < alphabet_size; ++s) {
        const std::uint64_t k = pending(s);
        if (!k || pos_[s] == p) continue;
        // Positions fall along a path upward; the leaf's own is never behind.
        for (std::uint32_t q = pos_[s]; q >= p; q = where(parent_at(q))) {
            if (q == p) {
                sum += k;
                break;
            }
        }
    }
    return sum;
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
        seen& g = groups[pos_[x] & ~grouped];
        if (g.count == 0) {
            g.weight = weight(x);
        } else if (p != g.last + 1 || weight(x) != g.weight) {
            return false;
        }
        g.last = p;
        ++g.count;
    }
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (groups[g].count != 0 && groups[g].count != group_size_[g]) return false;
    return true;
}

// ---- caches --------------------------------------------------------------------

void symbol_tree::forget_entries_through(std::uint32_t p, std::uint32_t x) {
    // The code of position p, first bit highest. A cached leaf holds its
    // own (nothing has moved yet); others are climbed, their own bit
    // lowest. On a shared library nearly every exchange is between leaves.
    std::uint32_t code = 0;
    unsigned depth = 0;
    const std::uint32_t y = node_[p];
    if (y < alphabet_size && !codes_.empty() && codes_[y].kind) {
        const code_word& c = codes_[y].code;
        if (c.count > table_bits) return;
        code = std::uint32_t(c.bits());
        depth = c.count;
    } else {
        for (; p != 0; p = where(parent_at(p))) {
            if (depth == table_bits) return;  // deeper than any entry goes
            code |= (p & 1) << depth++;
        }
    }
    const unsigned free_bits = table_bits - depth;
    const std::uint32_t entry = x <= escape ? table_entry(x, depth) : none;
    std::fill_n(&table_[std::size_t(code) << free_bits], std::size_t(1) << free_bits, entry);
}

void symbol_tree::forget_codes_below(std::uint32_t x) {
    std::size_t n = 0;
    stack_[n++] = x;
    while (n) {
        const std::uint32_t y = stack_[--n];
        if (y < alphabet_size) {
            codes_[y].kind = not_cached;
        } else if (y > escape) {
            const std::uint32_t p = 2 * (root() - y) + 1;
            stack_[n++] = node_[p];
            stack_[n++] = node_[p + 1];
        }
    }
}

bool symbol_tree::remember(leaf_code& c, std::uint32_t n) {
    if (n == 0 || n > cached_edges) return false;
    // On data whose statistics keep moving, exchanges drop codes often and
    // this runs for some symbols in thirty: one loop, no branch per place.
    const std::uint32_t* const climbed = scratch_.data();
    c.kind = cached;
    const bool shortcut = climbed_shortcut(n);
    c.first = std::uint16_t(shortcut ? climbed[0] : no_shortcut());
    const std::uint32_t levels = n - shortcut;
    c.levels = std::uint8_t(levels);
    // The code, the leaf's own bit lowest, and the path in the same pass.
    const std::uint32_t* const places = climbed + shortcut;
    std::uint64_t bits = climbed[0] & 1;
    for (std::uint32_t i = 0; i < levels; ++i) {
        c.path[i] = std::uint16_t(places[i]);
        bits |= std::uint64_t(places[i] & 1) << (i + shortcut);
    }
    c.code.make(bits, n);
    // The chunk's places past the path are spares; entries past both are
    // never read.
    for (std::uint32_t i = levels; i < chunk; ++i) c.path[i] = std::uint16_t(spare(i));
    // Parents stand before their children: the leaf's place is the deepest.
    codes_watch_ = std::max(codes_watch_, climbed[0]);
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
    table_[i] = table_entry(x, length);
    return {x, length};
}

// ---- exchanges -------------------------------------------------------------

void symbol_tree::swap_nodes(std::uint32_t a, std::uint32_t b) {
    flush_leaf(node_[a]);
    flush_leaf(node_[b]);
    const std::uint32_t na = node_[a], nb = node_[b];
    if (na < alphabet_size && nb < alphabet_size && !codes_.empty()) {
        // Two leaves trade places, nearly every exchange on a shared
        // library: each takes the other's code and path (neither is
        // deferred any more), instead of both climbing again at their
        // next symbol.
        forget_entries(a, nb);
        forget_entries(b, na);
        std::swap(codes_[na], codes_[nb]);
        place(a, nb);
        place(b, na);
        return;
    }
    moving(a, nb);
    moving(b, na);
    place(a, nb);
    place(b, na);
}

void symbol_tree::rotate_to(std::uint32_t a, std::uint32_t p) {
    const std::uint32_t x = node_[p];
    // A leaf lands at a: the table entries through a lead to it at once.
    const std::uint32_t watch = std::max(table_watch_, codes_watch_);
    if (x < alphabet_size && a <= watch) moving(a, x);
    for (std::uint32_t i = a + (x < alphabet_size); i <= p && i <= watch; ++i) moving(i);
    if (x < alphabet_size) {
        flush_leaf(x);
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
std::uint32_t symbol_tree::leader(const W* w, std::uint32_t p) {
    const W v = w[p];
    std::uint32_t hi = p;  // weight v
    std::uint32_t lo = 0;  // heavier
    std::uint32_t* hint = nullptr;
    if (grouping_) {
        hint = &leader_hint_[std::size_t(v) % leader_hints];
        const std::uint32_t h = *hint;
        // A hint past p, or at the root, says nothing. One before p that is
        // heavier bounds the search from below: gallop forward from it.
        if (h != 0 && h < p && w[h] != v) {
            lo = h;
            for (std::uint32_t step = 1; lo + step < hi; step <<= 1) {
                if (w[lo + step] == v) {
                    hi = lo + step;
                    break;
                }
                lo += step;
            }
        } else if (h != 0 && h < p) {
            hi = h;
        }
    }
    if (lo == 0) {
        for (std::uint32_t step = 1; step < hi; step <<= 1) {
            if (w[hi - step] != v) {
                lo = hi - step;
                break;
            }
            hi -= step;
        }
    }
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (w[mid] == v)
            hi = mid;
        else
            lo = mid;
    }
    if (hint) *hint = hi;
    return hi;
}

void symbol_tree::widen() {
    w64_.assign(w32_.begin(), w32_.end());
    for (unsigned k = 0; k < spares; ++k) w64_[spare(k) - 1] = ~std::uint64_t(0);
    std::vector<std::uint32_t>().swap(w32_);
    wide_ = true;
}

// ---- deferred raises -------------------------------------------------------

void symbol_tree::next_segment() {
    if (codes_.empty()) {
        segment_left_ = ~std::uint32_t(0);
        return;
    }
    const bool planned = deferred_count_ != 0;
    const std::uint32_t cap = segment_cap(horizon_);
    const std::uint32_t used = cap - std::min(segment_left_, cap);
    segment_left_ = cap;
    apply_segment();
    // Where nearly no update can be deferred (data whose statistics keep
    // changing), planning costs more than it saves: after such a segment
    // the next ones go unplanned, twice as many each time it happens again.
    // A plan also shortens the eager raises (see raise_cached), so it
    // pays even where deferred updates are a fifth of all: the test is
    // against a quarter of the others (measured: a half, a quarter and an
    // eighth were within 0.5% on the bench files; never leaving segments
    // unplanned cost random data 3.7%). Which updates are deferred changes
    // nothing but the speed.
    if (planned) {
        const std::uint64_t deferred_updates = deferred_done_;
        const std::uint64_t others = (used - std::min<std::uint64_t>(used, deferred_updates)) / eager_cost_;
        if (4 * deferred_updates < others) {
            unplanned_ = unplanned_run_ = std::min<std::uint32_t>(2 * unplanned_run_ + 1, 63);
        } else {
            unplanned_run_ = 0;
        }
    }
    deferred_done_ = 0;
    if (unplanned_) {
        --unplanned_;
        return;
    }
    if (wide_)
        plan_segment(w64_.data());
    else
        plan_segment(w32_.data());
}

void symbol_tree::end_segment() {
    if (codes_.empty()) return;
    apply_segment();
    segment_left_ = 1;
}

void symbol_tree::apply_segment() {
    on_weights([&](auto* w) { apply_deferred(w); });
}

void symbol_tree::settle() {
    next_segment();
}

// The counts of the segment go up the tree in one pass over the places
// that stood apart, children before parents, each carrying what it has
// gathered to its parent: every deferred leaf's parent and every place
// with a count is one of them. Adding each count along its own path did
// the same work a leaf at a time, and the places near the root took
// nearly every one of those additions, one after another.
template <class W>
void symbol_tree::apply_deferred(W* w) {
    std::uint64_t* const lift = lift_.data();
    leaf_code* const codes = codes_.data();
    const std::uint16_t* const marked = deferred_leaves_.data();
    const std::uint32_t* const from = deferred_from_.data();
    const std::uint32_t* const pos = pos_.data();
    const std::uint32_t top = root();
    // The position of the parent of the node at p.
    auto above = [pos, top](std::uint32_t p) { return pos[top - ((p - 1) >> 1)]; };
    const std::uint32_t count = deferred_count_;
    for (std::uint32_t i = 0; i < count; ++i) {
        leaf_code& c = codes[marked[i]];
        // A leaf that moved, or spent its budget, has had its count applied.
        if (c.kind != deferred) continue;
        c.kind = cached;
        const std::uint32_t add = std::uint32_t(w[c.own]) - from[marked[i]];
        deferred_done_ += add / 2;
        lift[above(c.own)] += add;
    }
    deferred_count_ = 0;
    for (std::uint32_t i = 0; i < pend_count_; ++i) {
        const std::uint32_t q = pend_at_[i];
        lift[q] += pend_[q];
        pend_[q] = 0;
    }
    pend_count_ = 0;
    // The planning queue: after the root's pair, the pairs below the
    // places apart, parents before children.
    const std::uint16_t* const queue = plan_queue_.data();
    for (std::uint32_t i = apart_count_; i-- > 1;) {
        const std::uint32_t p = pos[top - queue[i]];
        const std::uint64_t v = lift[p];
        lift[p] = 0;
        w[p] += W(v);
        lift[above(p)] += v;
    }
    apart_count_ = 0;
    w[0] += W(lift[0]);
    lift[0] = 0;
    // The flags of the plan that ends here are no longer this segment's.
    if (++plan_epoch_ == 0) {
        std::fill(apart_stamp_.begin(), apart_stamp_.end(), 0);
        plan_epoch_ = 1;
    }
}

void symbol_tree::flush_count(std::uint32_t s) {
    const std::uint32_t k = pending(s);
    deferred_done_ += k;
    if (codes_[s].kind == deferred) codes_[s].kind = cached;
    if (!k) return;
    const std::uint32_t parent = where(parent_at(pos_[s]));
    if (wide_)
        add_from(w64_.data(), parent, std::uint64_t(2) * k);
    else
        add_from(w32_.data(), parent, 2 * k);
}

// Marks deferred the cached leaves whose internal ancestors all stand
// apart (see the header), each with its budget. With weights v, the
// budget of a leaf is share(v), and a node's growth in the segment is
// bounded by 2 share(v) + 2E (its budgets: the leaves' weights add up to
// less than its own) and by 2L. The mark goes down the tree from the
// root through a queue of pairs: only the children of a place apart can
// stand apart or be deferred, and on a shared library they are two in
// three of the places the list holds before its last such child.
template <class W>
void symbol_tree::plan_segment(const W* w) {
    const std::uint32_t last = last_;
    if (last < 3) return;
    const std::uint64_t cap = segment_cap(horizon_), eager = eager_limit(horizon_);
    // Near the switch to wide weights the root is kept exact, so that the
    // switch comes at the update that crosses the limit.
    if (!wide_ && std::uint64_t(w[0]) + 2 * cap >= wide_limit_) return;
    // share(v) = budget_scale * v / w[0] in 32.32 fixed point; no product
    // overflows, as no weight passes the root's.
    const std::uint64_t scale = (std::uint64_t(budget_scale(horizon_)) << 32) / std::uint64_t(w[0]);
    auto share = [scale](W v) { return (std::uint64_t(v) * scale) >> 32; };
    // The margin 2 min(L, share(v) + E) + 2, rounded up a little: twice
    // the share is taken from the product with twice the scale, which is
    // at least as large and two operations fewer.
    const std::uint64_t scale2 = 2 * scale, cap2 = 2 * cap + 2, eager2 = 2 * eager + 2;
    auto margin = [=](W v) { return W(std::min(cap2, ((std::uint64_t(v) * scale2) >> 32) + eager2)); };
    const std::uint64_t least = least_budget(horizon_);
    // A place stands apart in this plan when its stamp is this plan's
    // epoch; places the plan does not reach keep an older one.
    std::uint32_t* const stamp = apart_stamp_.data();
    const std::uint32_t epoch = plan_epoch_;
    if (!(w[0] - w[1] >= margin(w[1]))) return;
    stamp[0] = epoch;
    std::uint32_t n = 0;
    // Everything in locals: a byte store (a leaf's kind) could be any
    // member as far as the compiler knows.
    const std::uint32_t* const node = node_.data();
    leaf_code* const codes = codes_.data();
    std::uint16_t* const marked = deferred_leaves_.data();
    std::uint32_t* const from = deferred_from_.data();
    std::uint16_t* const queue = plan_queue_.data();
    const std::uint32_t esc = escape, size = alphabet_size, top = root();
    // The pairs of the nodes found apart, in the order found; the queue
    // is kept for the segment's end (see apply_deferred). The tests and
    // the stamp take no branch: whether a node stands apart is as good
    // as random, and planning spent more on its mispredicted branches
    // than on its instructions. A stamp of 0 is no plan's.
    std::uint32_t head = 0, tail = 0;
    queue[tail++] = 0;
    while (head < tail) {
        const std::uint32_t k = queue[head++];
        for (std::uint32_t p = 2 * k + 1; p <= 2 * k + 2; ++p) {
            const std::uint32_t x = node[p];
            if (x > esc) {
                const bool a = (w[p - 1] - w[p] >= margin(w[p])) & (w[p] - w[p + 1] >= margin(w[p + 1]));
                stamp[p] = a ? epoch : 0;
                queue[tail] = std::uint16_t(top - x);
                tail += a;
            } else if (x < size && codes[x].kind == cached) {
                const std::uint64_t budget = share(w[p]);
                if (budget < least) continue;
                codes[x].kind = deferred;
                codes[x].own = std::uint16_t(p);
                from[x] = std::uint32_t(w[p]);
                codes[x].limit = std::uint32_t(w[p]) + 2 * std::uint32_t(std::min<std::uint64_t>(budget, 0xffff));
                marked[n++] = std::uint16_t(x);
            }
        }
    }
    deferred_count_ = n;
    apart_count_ = tail;
}

// ---- growth and update -------------------------------------------------------

void symbol_tree::add_symbol(std::uint32_t s) {
    end_segment();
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
template <class W, bool counted>
void symbol_tree::update_from_in(W* w, std::uint32_t p) {
    const std::uint32_t* const stamp = apart_stamp_.data();
    const std::uint32_t epoch = plan_epoch_;
    // In locals: the weights' stores could be these members as far as
    // the compiler knows. Groups come and go only in the exchanges, after
    // which `groups` is read again.
    const std::uint32_t size = alphabet_size, top = root();
    bool groups = live_groups_ != 0;
    auto parent_of = [top](std::uint32_t q) { return top - ((q - 1) >> 1); };
    while (p != 0) {
        if (counted && stamp[p] == epoch) {
            count_raise_at(p);
            return;
        }
        const std::uint32_t x = node_[p];
        const W wt = w[p];
        const bool leaf = x < size;
        if (w[p - 1] == wt) {
            const std::uint32_t l = leader(w, p);
            if (leaf)
                swap_nodes(l, p);
            else
                rotate_to(l, p);
            p = l;
            groups = live_groups_ != 0;
        }
        std::uint32_t next = leaf ? 0 : parent_of(p);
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
            groups = live_groups_ != 0;
        } else {
            w[p] = wt + 2;
        }
        if (groups && !leaf) settle_group(x, p, w[p - 1] == w[p]);
        if (leaf) next = parent_of(p);
        p = where(next);
    }
    w[0] += 2;
}

template <class W>
void symbol_tree::update_from(W* w, std::uint32_t p) {
    // From a place that stood apart at planning up, nothing can take part
    // in an exchange before the segment ends: the raise waits there as a
    // count (see raise_cached). Large alphabets plan no segments, and their
    // loop stays without the check.
    if constexpr (sizeof(W) == 4) {
        if (!codes_.empty()) {
            update_from_in<W, true>(w, p);
            return;
        }
    }
    update_from_in<W, false>(w, p);
}

template void symbol_tree::update_from<std::uint32_t>(std::uint32_t*, std::uint32_t);
template void symbol_tree::update_from<std::uint64_t>(std::uint64_t*, std::uint32_t);

void symbol_tree::update_weights(std::uint32_t q) {
    std::uint32_t p = pos_[q];
    // A leaf that stands right behind its parent is raised at once; the
    // climb starts at the parent.
    const bool shortcut = p != 0 && node_[p - 1] == parent_at(p);
    on_weights([&](auto* w) {
        if (shortcut) w[p--] += 2;
        update_from(w, p);
    });
    tick(eager_cost_);
}

}  // namespace ahuff
