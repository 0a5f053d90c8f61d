// The bare loops' memo (see pattern_memo.hpp): one loop per direction, run
// at the start of the bare loops while the tree is small. A symbol whose
// step from the current state is recorded costs its code, its weight
// changes and its watches; one that is not runs the bare update on the
// tree, written back to the state first, and is recorded. Each loop ends
// where the bare loop would (a new symbol, a long code, the limits), or
// where the memo gives up, and leaves the tree's nodes and positions as
// those of the state it ends in.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "model/symbol_tree.hpp"

namespace ahuff {

inline void symbol_tree::memo_write_back(std::uint32_t s) {
    memo_synced_ = s;
    const std::uint32_t* const from = memo_.nodes(s);
    std::uint32_t* const node = node_.data();
    std::uint32_t* const pos = pos_.data();
    for (std::uint32_t p = 0, n = memo_.places(); p < n; ++p) {
        node[p] = from[p];
        pos[from[p]] = p;
    }
}

// A recorded step: its weight changes, and the root's; false when one of
// its watches fails (the next state is then to be looked up by its key).
AHUFF_FORCE_INLINE inline bool memo_apply(std::uint32_t* w, const pattern_memo::view& m, const pattern_memo::step& t) {
    const pattern_memo::change* c = m.changes + t.first;
    for (const pattern_memo::change* const e = c + t.raised; c != e; ++c) w[c->place] += c->value;
    w[0] += 2;
    bool sure = true;
    for (const pattern_memo::change* const e = c + t.watched; c != e; ++c)
        sure &= pattern_memo::difference(w, c->place) == c->value;
    return sure;
}

// A step that loops (see pattern_memo::step), taken `count` times: its
// changes as many times over. Kept apart from memo_apply: memo_apply as
// this with a count of 1 cost the patterns' decoders 2 to 4% more
// instructions (`abcdefgh` 57.8M against 59.9M), from the code around it.
inline void memo_apply_run(std::uint32_t* w, const pattern_memo::view& m, const pattern_memo::step& t,
                           std::uint32_t count) {
    const pattern_memo::change* c = m.changes + t.first;
    for (const pattern_memo::change* const e = c + t.raised; c != e; ++c) w[c->place] += c->value * count;
    w[0] += 2 * count;
}

// The state that follows step t whose watch failed (see
// pattern_memo::rekey); none where the memo gives up (the tree is then the
// one that follows).
AHUFF_NO_INLINE inline std::uint32_t symbol_tree::memo_rekey(const pattern_memo::step& t) {
    const std::uint32_t like = t.next;
    const std::uint32_t next = memo_.rekey(std::size_t(&t - memo_.here().steps), w32_.data());
    if (next == pattern_memo::none) memo_write_back(like);
    return next;
}

// Symbol x from state s where its step is not recorded: the bare update
// makes it on the tree, and the memo records it. `hits`: the symbols the
// loop took since its last call. Returns the next state, or none where the
// memo gives up (the tree is then the one that follows).
AHUFF_NO_INLINE inline std::uint32_t symbol_tree::memo_miss(std::uint32_t s, std::uint32_t x, std::size_t hits) {
    std::uint32_t* const w = w32_.data();
    memo_.hits(hits);
    if (memo_synced_ != s) memo_write_back(s);
    std::uint32_t before[pattern_memo::max_places];
    std::memcpy(before, w, memo_.places() * sizeof *w);
    const bare_tree<std::uint32_t> tree = bare_here(w);
    const std::uint32_t p = pos_[x];
    tree.update_leaf(p, pos_[tree.parent_of(p)]);
    const std::uint32_t next = memo_.learn(s, memo_.leaf_of(x), before, node_.data(), w);
    memo_synced_ = next;
    return next;
}

// Where a memo loop ends: the tree's nodes as those of its last state.
inline void symbol_tree::memo_leave(std::uint32_t s) {
    if (s != pattern_memo::none && memo_synced_ != s) memo_write_back(s);
}

template <class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_memo_words(const std::uint8_t* input, std::uint64_t& pos_io,
                                                           std::uint64_t last, int& state_io, std::size_t k,
                                                           std::size_t limit, Put& put) {
    std::uint32_t* const w = w32_.data();
    memo_.decoding();
    std::uint32_t s = memo_.enter(node_.data(), w, last_ + 1, alphabet_size, root());
    if (s == pattern_memo::none) return k;
    memo_synced_ = s;
    constexpr unsigned word = run_word;
    std::uint64_t pos = pos_io;
    int needs_stop = state_io;
    const std::uint32_t esc = escape, top = root();
    const std::size_t start = k;
    std::size_t hits = 0;
    pattern_memo::view m = memo_.here();
    auto stop_at = [&](std::size_t from) { return run_stop(from, limit, pos, last); };
    std::size_t stop = stop_at(k);
    for (;;) {
        if (k >= stop) [[unlikely]] {
            stop = stop_at(k);
            if (k >= stop) break;
        }
        const std::uint64_t bits = load_bits_at(input, pos);
        const std::uint32_t e = m.table[std::size_t(s) << pattern_memo::table_bits | bits >> (64 - pattern_memo::table_bits)];
        std::uint32_t x;
        unsigned length;
        const pattern_memo::step* tp;
        if (e) [[likely]] {
            tp = m.steps + (e >> 8);
            x = tp->symbol;
            length = e & 0xff;
        } else {
            // A code longer than the table's, the escape node's, a state
            // met for the first time or while coding (which has no table):
            // the walk.
            if (!m.tabled[s]) {
                memo_.fill_table(s);
                m = memo_.here();
            }
            const std::uint32_t* const node = m.nodes_of(s);
            std::uint64_t rest = bits;
            x = top;
            length = 0;
            while (x > esc && length < word) {
                // child1 of x stands at 2(top - x) + 1, child0 after it
                x = node[2 * (top - x) + 2 - unsigned(rest >> 63)];
                rest <<= 1;
                ++length;
            }
            if (x >= esc) break;
            tp = &m.step_of(s, x);
        }
        const pattern_memo::step& t = *tp;
        // The state's code for x, recorded step or not: its flags give the
        // stop-bit state after it (after a run of it too).
        needs_stop = (needs_stop & t.code.keep_stop) | t.code.set_stop;
        if (t.next != pattern_memo::none) [[likely]] {
            ++hits;
            const bool sure = memo_apply(w, m, t);
            s = t.next;
            if (!sure) [[unlikely]] {
                s = memo_rekey(t);
                m = memo_.here();
            }
        } else if (t.loops) {
            // A run of the leaf right below the root: as many as the bits
            // that repeat its code, within the bounds (each symbol starts
            // by `last`). A longer code that loops is taken once.
            std::size_t n = 1;
            if (length == 1) {
                const std::uint64_t same = t.code.lead_bits ? bits : ~bits;
                n = std::min<std::size_t>(
                    {std::size_t(std::countl_one(same)), word, limit - k, std::size_t(last - pos) + 1});
            }
            memo_apply_run(w, m, t, std::uint32_t(n));
            hits += n;
            for (std::size_t j = 0; j < n; ++j) put(k + j, x);
            pos += n * length;
            k += n;
            stop = stop_at(k);
            continue;
        } else {
            s = memo_miss(s, x, hits);
            hits = 0;
            m = memo_.here();
        }
        pos += length;
        put(k, x);
        ++k;
        if (s == pattern_memo::none) [[unlikely]]
            break;
    }
    memo_leave(s);
    memo_.hits(hits);
    segment_left_ -= std::uint32_t(k - start) * eager_cost_;
    pos_io = pos;
    state_io = needs_stop;
    return k;
}

// A decoder's probe before a try (see pattern_memo::probe): the climbing
// loop one symbol at a time, each tree after it handed to the probe; where
// a key comes back, the try. Bounds as decode_memo_words'.
template <class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_memo_probe(const std::uint8_t* input, std::uint64_t& pos_io,
                                                           std::uint64_t last, int& state_io, std::size_t k,
                                                           std::size_t limit, Put& put) {
    if (root() <= escape) return k;
    const bool shallow = last_ <= 2 * run_word;
    const std::size_t start = k;
    bool goes_on = true;
    while (goes_on && k < limit) {
        const std::size_t was = k;
        k = shallow ? decode_bare_climbing<true>(input, pos_io, last, state_io, k, k + 1, put)
                    : decode_bare_climbing<false>(input, pos_io, last, state_io, k, k + 1, put);
        if (k == was) break;
        goes_on = memo_.probe(node_.data(), w32_.data(), last_ + 1);
    }
    segment_left_ -= std::uint32_t(k - start) * eager_cost_;
    return goes_on ? k : decode_memo_words(input, pos_io, last, state_io, k, limit, put);
}

// code_memo_run on a burst of its own, whose state then stays in registers.
template <class Of>
AHUFF_NO_INLINE std::size_t symbol_tree::code_memo_front(code_bit_writer& writer, std::size_t i, std::size_t n,
                                                         Of& symbols) {
    code_bit_writer::burst out(writer);
    // A copy: behind the caller's reference, the output's stores could
    // change it as far as the compiler knows.
    std::remove_cvref_t<Of> of = symbols;
    return code_memo_run(out, i, n, of);
}

template <class Burst, class Of>
AHUFF_FORCE_INLINE inline std::size_t symbol_tree::code_memo_run(Burst& out, std::size_t i, std::size_t n, Of& of) {
    std::uint32_t* const w = w32_.data();
    const std::size_t end = i + std::min(n - i, bare_room());
    if (end == i) return i;
    std::uint32_t s = memo_.enter(node_.data(), w, last_ + 1, alphabet_size, root());
    if (s == pattern_memo::none) return i;
    memo_synced_ = s;
    const std::uint32_t size = alphabet_size;
    std::size_t hits = 0, k = i;
    pattern_memo::view m = memo_.here();
    while (k < end) {
        std::uint32_t x = of(k);
        if (x >= size) x = 0;
        // Only the leaves of the tree have an index: a new symbol has none.
        const std::uint32_t leaf = m.leaf[x];
        if (leaf == 0) break;
        ++k;
        // Every state knows every leaf's code, recorded step or not.
        const pattern_memo::step& t = m.at(s, leaf - 1);
        out.begin_symbol_out();
        out.put_code_word(t.code);
        if (t.next != pattern_memo::none) [[likely]] {
            ++hits;
            const bool sure = memo_apply(w, m, t);
            s = t.next;
            if (sure) [[likely]]
                continue;
            s = memo_rekey(t);
        } else if (t.loops) {
            // A run of x: its other codes, then its changes once for all.
            std::size_t j = k;
            while (j < end && (of(j) < size ? of(j) : 0) == x) ++j;
            const std::size_t more = j - k;
            if (t.code.count == 1 && t.code.lead_bits == 1) {
                out.put_ones(more);
            } else {
                for (std::size_t r = 0; r < more; ++r) {
                    out.begin_symbol_out();
                    out.put_code_word(t.code);
                }
            }
            memo_apply_run(w, m, t, std::uint32_t(more + 1));
            hits += more + 1;
            k = j;
            continue;
        } else {
            s = memo_miss(s, x, hits);
            hits = 0;
        }
        m = memo_.here();
        if (s == pattern_memo::none) [[unlikely]]
            break;
    }
    memo_leave(s);
    memo_.hits(hits);
    segment_left_ -= std::uint32_t(k - i) * eager_cost_;
    return k;
}

}  // namespace ahuff
