// The moves of an update that touch more than the tree: the exchanges,
// which drop what the caches held for the places they move, the general
// update, the segments' ends, and growth.
#include "model/symbol_tree.hpp"
#include "model/wide_update.hpp"

#include <algorithm>
#include <cstring>

namespace ahuff {

symbol_tree::symbol_tree(std::uint32_t n, std::uint64_t wide_weight_limit, std::uint32_t horizon)
    : code_tree(n, wide_weight_limit, n > cached_alphabet), segment_planner(horizon) {
    if (n <= cached_alphabet) {
        code_cache::enable(n);
        segment_planner::enable(n);
        limit_writes(decode_table::writes_per_update * eager_limit(horizon_));
    } else {
        // The first update plans the first segment (see next_top_segment).
        enable_top(n, horizon_);
        bare_ = small_tree();
    }
}

// ---- exchanges -------------------------------------------------------------

// Two leaves trade places, nearly every exchange on a shared library and
// on random bytes: each takes the other's code and path (neither is
// deferred any more), instead of both climbing again at their next
// symbol, and the table's ranges of both lead to the other.
AHUFF_FORCE_INLINE inline void symbol_tree::trade_leaf_places(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t na = node_[a], nb = node_[b];
    if (codes_[na].kind == leaf_state::deferred) flush_count(na);
    if (codes_[nb].kind == leaf_state::deferred) flush_count(nb);
    decode_table::trade_leaves(*this, *this, a, b, na, nb, codes_[na], codes_[nb]);
    trade_entries(codes_[na], codes_[nb]);
    // A cached alphabet has no groups: the places are written as they are.
    node_[a] = nb;
    pos_[nb] = a;
    node_[b] = na;
    pos_[na] = b;
}

void symbol_tree::swap_nodes(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t na = node_[a], nb = node_[b];
    if (na < alphabet_size && nb < alphabet_size && enabled()) {
        trade_leaf_places(a, b);
        return;
    }
    flush_leaf(na);
    flush_leaf(nb);
    // As moving(a, nb) and moving(b, na), the table's ranges first, with
    // one climb and the part of the other that is not shared (see
    // rotate_to for the order).
    decode_table::forget_pair_through(*this, *this, a, nb, b, na);
    if (enabled()) {
        if (a <= codes_watch_) forget_codes_below(*this, node_[a]);
        if (b <= codes_watch_) forget_codes_below(*this, node_[b]);
    }
    place(a, nb);
    place(b, na);
}

void symbol_tree::rotate_to(std::uint32_t a, std::uint32_t p) {
    const std::uint32_t x = node_[p];
    // A leaf lands at a: the table entries through a lead to it at once.
    // The table's ranges first, in one pass (see forget_entries_run), then
    // the codes below each node (a cached leaf's code gives its range as a
    // climb would, so the order changes nothing).
    forget_entries_run(*this, *this, a, p, x < alphabet_size ? x : none);
    if (enabled())
        for (std::uint32_t i = a; i <= p && i <= codes_watch_; ++i) forget_codes_below(*this, node_[i]);
    if (x < alphabet_size) {
        flush_leaf(x);
        pass_block(a, p);
        return;
    }
    // An internal node moving to the front of its own block: its members
    // here leave their group, if any, and move one by one.
    rotate_internal(a, p);
}

// ---- deferred raises -------------------------------------------------------

void symbol_tree::next_segment() {
    if (!enabled()) {
        next_top_segment();
        return;
    }
    const std::uint32_t cap = segment_cap(horizon_);
    const std::uint32_t used = cap - std::min(segment_left_, cap);
    segment_left_ = cap;
    apply_segment();
    // The caches' spending, against the updates of the segment.
    const std::uint64_t others = (used - std::min<std::uint64_t>(used, deferred_done_)) / eager_cost_;
    const std::uint64_t updates = std::max<std::uint64_t>(1, deferred_done_ + others);
    // A code cache that fills an entry again for more than a fifth of the
    // symbols (a short pattern repeated: a half on `abcd`, a quarter on
    // 8 symbols) costs more than the bare update without it; on the bench
    // files such segments are one in a hundred. Nor does one whose
    // updates are general ones for more than half of the symbols (a
    // decoder led by a stream of zero bytes to the lightest leaves, which
    // trade places at every symbol): the caches then write little, but
    // every move goes through their hooks and the table's rewrites, and
    // the cached raise they are kept for is not taken (condcoder decoding
    // such a stream: 43% fewer instructions bare). On the bench files
    // general updates are one in 15 to 250 symbols; a bar at a quarter
    // took the library's slice 3% fewer, but `cycle256` decoded three
    // times slower. The table is held to its writes alone: it starts
    // empty after standing down, and fills most of its entries once
    // before they serve.
    if (table_budget_.over(decode_table::writes_per_update * updates, ~std::uint64_t(0))) decode_table::stand_down();
    if (codes_budget_.over(code_cache::writes_per_update * updates, updates / 5, updates / 2)) code_cache::stand_down();
    if (table_used_) table_with_codes();
    bare_ = codes_budget_.standing_down();
    // Each update raises the root by 2, and a segment holds at most cap.
    narrow_segment_ = !wide_ && std::uint64_t(w32_[0]) + 2 * std::uint64_t(cap) < wide_limit_;
    // Every segment is planned, even where few updates can be deferred
    // (data whose statistics keep shifting): a plan also lets the eager
    // raises of long paths wait at a place apart (see raise_cached_head),
    // and since those counts take no branch (see count_raise_at) it pays
    // there too. Going unplanned for a while after a segment that deferred
    // less than a quarter of the others cost bytecoder's decoder 1.3% more
    // instructions on a shared library and 2.4% on PCM (condcoder's 2.3%
    // and 4.2%), and no shaped input gained by it. Which updates are
    // deferred changes nothing but the speed.
    deferred_done_ = 0;
    // With no code cached nothing can be deferred, and the bare update
    // (see bare()) counts no raise at a place apart.
    if (bare_) return;
    if (wide_)
        plan_segment(*this, *this, w64_.data());
    else
        plan_segment(*this, *this, w32_.data());
}

void symbol_tree::next_top_segment() {
    on_weights([&](auto* w) { apply_top(w); });
    // The bare update (see bare()) counts nothing at the top, and a small
    // tree needs no segments: its bare loops then run on without a stop
    // every segment (which cost patterns of a few pairs up to 1%), until
    // the tree leaves that state (see add_symbol).
    if (bare_) {
        segment_left_ = ~std::uint32_t(0);
        top_table_made_ = 0;  // the nodes move without a top
        return;
    }
    segment_left_ = top_length_ * eager_cost_;
    if (wide_)
        plan_top(*this, w64_.data());
    else
        plan_top(*this, w32_.data());
    if (table_wanted_) fill_top_table();
}

// Each way down through the top to its end, or to the table's depth,
// fills the entries of the codes that begin with it: a range for each
// child of a node of the top above that depth, found in the top's list.
void symbol_tree::fill_top_table() {
    // Read only while a segment is planned (see decode_wide_words), and
    // filled at every plan once a decoder's walk has run.
    //
    // The list holds parents before children, by depth: the nodes above
    // the table's depth come first, and they alone make the table. Where
    // they are the positions of the last fill's, in the same order, they
    // were in its top, so none of them has moved since (nor have their
    // codes or children): the table is as that fill left it. On text,
    // most segments' tops keep their first levels.
    const std::uint32_t* const list = top_list_.data();
    const std::uint64_t* const codes = top_code_.data();
    std::uint32_t n = 0;
    while (n < top_size_ && (codes[list[n]] >> code_shift) < top_table_bits) ++n;
    std::uint32_t* const made = top_table_from_.data();
    if (n == top_table_made_ && std::equal(list, list + n, made)) return;
    std::copy(list, list + n, made);
    top_table_made_ = n;
    std::uint64_t* const table = top_table_.data();
    const top_view fixed = top_here();
    const std::uint32_t top = root();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t q = list[i];
        const std::uint64_t code = codes[q];
        const std::uint32_t d = std::uint32_t(code >> code_shift) + 1;
        const std::uint32_t k = top - node_[q];
        for (std::uint32_t p = 2 * k + 1; p <= 2 * k + 2; ++p) {
            if (d < top_table_bits && fixed.has(p)) continue;
            const std::uint32_t shift = top_table_bits - d;
            const std::uint32_t from = std::uint32_t(((code & code_mask) << 1 | (p & 1)) << shift);
            const std::uint64_t e = std::uint64_t(q) << 32 | p << 6 | d;
            std::fill(table + from, table + from + (1u << shift), e);
        }
    }
}

// Without the codes, a decoder's table goes too, for as long: the moves
// that make the codes useless are those near the root, which rewrite the
// table's ranges, and the bare loop needs neither.
void symbol_tree::table_with_codes() {
    if (!codes_budget_.standing_down()) return;
    if (!table_budget_.standing_down()) decode_table::stand_down();
    table_budget_.off = std::max(table_budget_.off, codes_budget_.off);
}

void symbol_tree::first_decoding() {
    table_used_ = true;
    // A model trained into the bare state (condcoder's training takes no
    // table) has its table stand down from here, as at a segment's end.
    if (enabled()) table_with_codes();
}

void symbol_tree::end_segment() {
    if (!enabled()) return;
    apply_segment();
    segment_left_ = 1;
}

void symbol_tree::apply_segment() {
    on_weights([&](auto* w) { apply_deferred(*this, *this, w); });
}

void symbol_tree::flush_count(std::uint32_t s) {
    const std::uint32_t k = pending(*this, *this, s);
    deferred_done_ += k;
    if (codes_[s].kind == leaf_state::deferred) codes_[s].kind = settled(codes_[s]);
    if (!k) return;
    const std::uint32_t parent = where(parent_at(pos_[s]));
    if (wide_)
        add_from(w64_.data(), parent, std::uint64_t(2) * k);
    else
        add_from(w32_.data(), parent, 2 * k);
}

// ---- growth and update -------------------------------------------------------

void symbol_tree::add_symbol(std::uint32_t s) {
    end_segment();
    // Only the escape node's place changes hands.
    moving(last_);
    grow(s);
    memo_.tree_grew(wide_ ? w64_[0] : w32_[0], last_ + 1);
    // A large alphabet's tree takes the bare loops while it is small (see
    // small_tree): it leaves that state only as it grows, since groups
    // come only from the update of a tree that is not small.
    if (grouping_) {
        bare_ = small_tree();
        if (!bare_ && segment_left_ > top_length_ * eager_cost_) segment_left_ = 1;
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
    // In locals: the weights' stores could be these members as far as
    // the compiler knows. Groups come and go only in the exchanges, after
    // which `groups` is read again.
    const std::uint32_t size = alphabet_size, top = root();
    bool groups = live_groups_ != 0;
    auto parent_of = [top](std::uint32_t q) { return top - ((q - 1) >> 1); };
    // The tables' contents change in the exchanges, never their places.
    // A cached alphabet's tree (the one that counts at places apart) has
    // no groups: a node's place is its entry of pos_.
    const std::uint32_t* const node = node_.data();
    const std::uint32_t* const pos = pos_.data();
    auto place_of = [&](std::uint32_t y) {
        if constexpr (counted)
            return pos[y];
        else
            return where(y);
    };
    while (p != 0) {
        if (counted && stood_apart(w, p)) {
            count_raise_at(w, p);
            return;
        }
        const std::uint32_t x = node[p];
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
        p = place_of(next);
    }
    w[0] += 2;
}

// The same moves for a large alphabet (see wide_update.hpp, whose parts
// the wide decoder's loop also takes inline).
template <class W>
void symbol_tree::update_wide(W* w, std::uint32_t p) {
    const wide_end e = wide_end_here();
    if (wide_ends_at(w, e, p)) return;
    const std::uint32_t x = node_[p];
    if (x < alphabet_size)
        update_wide_leaf(w, e, p, x);
    else
        update_wide_above(w, e, p, x);
}

template <class W>
void symbol_tree::update_bare_call(W* w, std::uint32_t p) {
    bare_here(w).update(p);
}

template <class W>
void symbol_tree::update_from(W* w, std::uint32_t p) {
    // A large alphabet's tree is bare only while it is small (see
    // add_symbol): its test goes first, as the wide decoder's every failed
    // check comes here.
    if (grouping_ && !bare()) {
        update_wide(w, p);
        return;
    }
    // No cache to tell and no group to keep (see bare()); out of line, so
    // that this function stays small for the other updates (inline here,
    // it cost widecoder's encoder 1%).
    if (bare()) {
        update_bare_call(w, p);
        return;
    }
    // From a place that stood apart at planning up, nothing can take part
    // in an exchange before the segment ends: the raise waits there as a
    // count (see raise_cached). Large alphabets plan no segments, and their
    // loop stays without the check.
    if constexpr (sizeof(W) == 4) {
        if (enabled()) {
            ++codes_budget_.moves;  // see next_segment
            update_from_in<W, true>(w, p);
            return;
        }
    }
    update_from_in<W, false>(w, p);
}

template <class W>
void symbol_tree::update_failed(W* w, const leaf_code& c, unsigned i) {
    if (i != 0) {
        update_from(w, c.path[i]);
        return;
    }
    update_failed_in(w, c, c.path[0]);
}

template <class W>
void symbol_tree::update_failed_leaf(W* w, const leaf_code& c) {
    update_failed_in(w, c, c.path[0]);
}

template <class W>
AHUFF_FORCE_INLINE inline void symbol_tree::update_failed_in(W* w, const leaf_code& c, std::uint32_t p) {
    const W wt = w[p];
    const std::uint32_t no_cut = no_shortcut();
    if (c.first != no_cut || w[p - 1] != wt) {
        update_from(w, p);
        return;
    }
    const std::uint32_t l = short_leader(w, p);
    if constexpr (sizeof(W) == 4) {
        // The trade of two leaves whose entries are neither deferred nor
        // empty (the states with the low bit), the leader's without a
        // shortcut, so that after the trade the leaf's own check is known
        // to pass too: the node before l is 2 or more heavier, unless the
        // leaf now passes internal nodes (then the general update goes on
        // from l). Random bytes trade so at 56% of their symbols, leaves 8
        // bits deep, whose ranges in the table trade places inline. Every
        // other trade takes trade_failed.
        // The tables in locals: the stores of the swaps could be any
        // member as far as the compiler knows.
        std::uint32_t* const node = node_.data();
        leaf_code* const codes = codes_.data();
        const std::uint32_t x = node[l];
        if (x < alphabet_size) {
            leaf_code& lead = codes[x];
            // Where the table's ranges take the call, trade_failed too:
            // nothing here is kept across a call.
            const std::uint32_t s = node[p];  // c is its entry
            if ((unsigned(lead.kind) & unsigned(c.kind) & 1) && lead.first == no_cut && w[l - 1] != wt + 1 &&
                (l > table_watch_ || trade_cached_leaves(p, x, s, lead.code, c.code))) {
                std::uint32_t* const pos = pos_.data();
                trade_entries(lead, codes[s]);
                node[l] = s;
                pos[s] = l;
                node[p] = x;
                pos[x] = p;
                if (const unsigned left = raise_cached_head<true>(w, c)) raise_cached_rest(w, c, left);
                return;
            }
        }
    }
    trade_failed(w, c, l, p);
}

template <class W>
void symbol_tree::trade_failed(W* w, const leaf_code& c, std::uint32_t l, std::uint32_t p) {
    const W wt = w[p];
    const std::uint32_t s = std::uint32_t(&c - codes_.data());
    if (node_[l] < alphabet_size)
        trade_leaf_places(l, p);
    else
        swap_nodes(l, p);
    // As above: unless the leaf now passes internal nodes, l's check passes.
    if (w[l - 1] != wt + 1 && codes_[s].kind != leaf_state::not_cached)
        raise_cached(w, codes_[s]);
    else
        update_from(w, l);
}

template void symbol_tree::update_failed<std::uint32_t>(std::uint32_t*, const leaf_code&, unsigned);
template void symbol_tree::update_failed<std::uint64_t>(std::uint64_t*, const leaf_code&, unsigned);
template void symbol_tree::update_failed_leaf<std::uint32_t>(std::uint32_t*, const leaf_code&);
template void symbol_tree::update_from<std::uint32_t>(std::uint32_t*, std::uint32_t);
template void symbol_tree::update_wide<std::uint32_t>(std::uint32_t*, std::uint32_t);
template void symbol_tree::update_wide<std::uint64_t>(std::uint64_t*, std::uint32_t);
template void symbol_tree::update_from<std::uint64_t>(std::uint64_t*, std::uint32_t);

void symbol_tree::raise_bare(std::uint32_t p) {
    on_weights([&](auto* w) {
        const auto t = bare_here(w);
        if (p != 0)
            t.update_leaf(p, where(parent_at(p)));
        else
            t.update(p);
    });
    tick(eager_cost_);
}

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
