#include "model/segment_planner.hpp"

namespace ahuff {

segment_planner::segment_planner(std::uint32_t horizon)
    : horizon_(std::clamp<std::uint32_t>(horizon, 1, 1u << 15)),
      segment_left_(1),
      eager_cost_(segment_cap(horizon_) / eager_limit(horizon_)) {}

void segment_planner::enable(std::uint32_t n) {
    deferred_leaves_.resize(n);
    plan_queue_.resize(n);
    lift_.resize(2 * std::size_t(n), 0);
    deferred_from_.resize(n);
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
void segment_planner::plan_segment(const code_tree& t, code_cache& c, W* w) {
    const std::uint32_t last = t.last_;
    if (last < 3) return;
    const std::uint64_t cap = segment_cap(horizon_), eager = eager_limit(horizon_);
    // Near the switch to wide weights the root is kept exact, so that the
    // switch comes at the update that crosses the limit.
    if (!t.wide_ && std::uint64_t(w[0]) + 2 * cap >= t.wide_limit_) return;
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
    // A place stands apart while it has a mark (see stood_apart); the
    // marks are all 0 between segments.
    W* const mark = w + code_tree::marks;
    if (!(w[0] - w[1] >= margin(w[1]))) return;
    mark[0] = 1;
    std::uint32_t n = 0;
    // Everything in locals: a byte store (a leaf's kind) could be any
    // member as far as the compiler knows.
    const std::uint32_t* const node = t.node_.data();
    code_cache::leaf_code* const codes = c.codes_.data();
    std::uint16_t* const marked = deferred_leaves_.data();
    std::uint32_t* const from = deferred_from_.data();
    std::uint16_t* const queue = plan_queue_.data();
    const std::uint32_t esc = t.escape, size = t.alphabet_size, top = t.root();
    // The pairs of the nodes found apart, in the order found; the queue
    // is kept for the segment's end (see apply_deferred). The tests and
    // the mark take no branch: whether a node stands apart is as good
    // as random, and planning spent more on its mispredicted branches
    // than on its instructions.
    std::uint32_t head = 0, tail = 0;
    queue[tail++] = 0;
    while (head < tail) {
        const std::uint32_t k = queue[head++];
        for (std::uint32_t p = 2 * k + 1; p <= 2 * k + 2; ++p) {
            const std::uint32_t x = node[p];
            if (x > esc) {
                // Both tests, with no branch between them (see above).
                const bool a = (int(w[p - 1] - w[p] >= margin(w[p])) & int(w[p] - w[p + 1] >= margin(w[p + 1]))) != 0;
                mark[p] = W(a);
                queue[tail] = std::uint16_t(top - x);
                tail += a;
            } else if (x < size && codes[x].kind != leaf_state::not_cached) {  // cached or near_root
                const std::uint64_t budget = share(w[p]);
                if (budget < least) continue;
                codes[x].kind = leaf_state::deferred;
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

// The counts of the segment go up the tree in one pass over the places
// that stood apart, children before parents, each carrying what it has
// gathered to its parent: every deferred leaf's parent and every place
// with a count is one of them. Adding each count along its own path did
// the same work a leaf at a time, and the places near the root took
// nearly every one of those additions, one after another.
template <class W>
void segment_planner::apply_deferred(const code_tree& t, code_cache& c, W* w) {
    std::uint64_t* const lift = lift_.data();
    code_cache::leaf_code* const codes = c.codes_.data();
    const std::uint16_t* const marked = deferred_leaves_.data();
    const std::uint32_t* const from = deferred_from_.data();
    const std::uint32_t* const pos = t.pos_.data();
    const std::uint32_t top = t.root();
    // The position of the parent of the node at p.
    auto above = [pos, top](std::uint32_t p) { return pos[top - ((p - 1) >> 1)]; };
    const std::uint32_t count = deferred_count_;
    for (std::uint32_t i = 0; i < count; ++i) {
        code_cache::leaf_code& l = codes[marked[i]];
        // A leaf that moved, or spent its budget, has had its count applied.
        if (l.kind != leaf_state::deferred) continue;
        l.kind = code_cache::settled(l);
        const std::uint32_t add = std::uint32_t(w[l.own]) - from[marked[i]];
        deferred_done_ += add / 2;
        lift[above(l.own)] += add;
    }
    deferred_count_ = 0;
    // The planning queue: after the root's pair, the pairs below the
    // places apart, parents before children.
    // The raises counted at the places apart join them, and those places'
    // counts and marks are cleared on the way.
    const std::uint16_t* const queue = plan_queue_.data();
    W* const mark = w + code_tree::marks;
    W* const counted = w + code_tree::counts;
    for (std::uint32_t i = apart_count_; i-- > 1;) {
        const std::uint32_t p = pos[top - queue[i]];
        const std::uint64_t v = lift[p] + counted[p];
        lift[p] = 0;
        counted[p] = 0;
        mark[p] = 0;
        w[p] += W(v);
        lift[above(p)] += v;
    }
    apart_count_ = 0;
    w[0] += W(lift[0] + counted[0]);
    lift[0] = 0;
    counted[0] = 0;
    mark[0] = 0;
}

template void segment_planner::plan_segment(const code_tree&, code_cache&, std::uint32_t*);
template void segment_planner::plan_segment(const code_tree&, code_cache&, std::uint64_t*);
template void segment_planner::apply_deferred(const code_tree&, code_cache&, std::uint32_t*);
template void segment_planner::apply_deferred(const code_tree&, code_cache&, std::uint64_t*);

std::uint64_t segment_planner::deferred_at(const code_tree& t, const code_cache& c, std::uint32_t p) const {
    std::uint64_t sum = 0;
    // The raises counted at apart places, for p and the places below it.
    for (std::uint32_t r = p; !lift_.empty() && r <= t.last_; ++r) {
        const std::uint64_t counted = t.stored_weight(code_tree::counts + r) / 2;
        if (!counted) continue;
        for (std::uint32_t q = r; q >= p; q = t.where(t.parent_at(q))) {
            if (q == p) {
                sum += counted;
                break;
            }
        }
    }
    if (!deferred_count_) return sum;
    for (std::uint32_t s = 0; s < t.alphabet_size; ++s) {
        const std::uint64_t k = pending(t, c, s);
        if (!k || t.pos_[s] == p) continue;
        // Positions fall along a path upward; the leaf's own is never behind.
        for (std::uint32_t q = t.pos_[s]; q >= p; q = t.where(t.parent_at(q))) {
            if (q == p) {
                sum += k;
                break;
            }
        }
    }
    return sum;
}

bool segment_planner::check(const code_tree& t, const code_cache& c) const {
    if (lift_.empty()) return true;  // large alphabets plan nothing
    // The true weights by position: the stored ones, with every count
    // carried up its path (deferred_at, for all places at once).
    std::vector<std::uint64_t> w(t.last_ + 1);
    for (std::uint32_t p = 0; p <= t.last_; ++p) w[p] = t.stored_weight(p);
    auto carry = [&](std::uint32_t q, std::uint64_t add) {
        for (;; q = t.where(t.parent_at(q))) {
            w[q] += add;
            if (q == 0) break;
        }
    };
    auto counted = [&](std::uint32_t q) { return t.stored_weight(code_tree::counts + q); };
    for (std::uint32_t q = 0; q <= t.last_; ++q)
        if (counted(q)) carry(q, counted(q));
    for (std::uint32_t s = 0; s < t.alphabet_size; ++s)
        if (const std::uint32_t k = pending(t, c, s)) carry(t.where(t.parent_at(t.pos_[s])), 2 * std::uint64_t(k));
    auto weight = [&](std::uint32_t p) { return w[p]; };
    // The margin: nothing that stood apart can meet a neighbour yet.
    for (std::uint32_t p = 1; p <= t.last_; ++p) {
        if (!stood_apart(t, p)) continue;
        const std::uint64_t v = weight(p);
        if (weight(p - 1) < v + 2) return false;
        if (p < t.last_ && v < weight(p + 1) + 2) return false;
    }
    for (std::uint32_t i = 0; i < deferred_count_; ++i) {
        const std::uint32_t s = deferred_leaves_[i];
        const code_cache::leaf_code& l = c.codes_[s];
        if (l.kind != leaf_state::deferred) continue;
        if (!stood_apart(t, t.where(t.parent_at(l.own)))) return false;
        if (std::int32_t(std::uint32_t(t.stored_weight(l.own)) - l.limit) >= 0) return false;
    }
    for (std::uint32_t q = 0; q <= t.last_; ++q)
        if (counted(q) && !stood_apart(t, q)) return false;
    return true;
}

}  // namespace ahuff
