// The run loops: the model's fast paths combined with the bit stream, one
// loop per direction (and one for training), each a function of its own so
// that its state stays in registers. The encoder's is cached_words, the
// decoder's decode_words (decode_wide_words for large alphabets), the
// training's raise_known_run. Everything they do one symbol at a time is
// in symbol_tree.hpp; what they leave (new symbols, long codes, the end of
// the input) goes through symbol_coder.hpp's plain paths.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "bitstream/code_bits.hpp"
#include "common/compiler.hpp"
#include "model/symbol_tree.hpp"
#include "model/wide_update.hpp"

namespace ahuff {

template <class Burst, class Of>
AHUFF_FORCE_INLINE inline std::size_t symbol_tree::code_deferred_run(Burst& out, std::size_t i, std::size_t n,
                                                                        Of&& of) {
    if (!deferred_count_ || wide_) {
        // Nothing is deferred while the caches stand down: the bare loop
        // then, tested here, where the cached symbols that are not deferred
        // already branch off (tested in the caller's loop, it cost each of
        // them 5 instructions).
        if (bare_) [[unlikely]]
            out.through_front([&](code_bit_writer& w) { i = code_bare_front(w, i, n, of); });
        return i;
    }
    const std::size_t k = out.run_words([&](word_run& r) { return cached_words(r, i, n, Of(of)); });
    return i + k;
}

// code_bare_run on a burst of its own, out of the caller's loop: inlined
// there, it cost the other symbols registers.
template <class Of>
AHUFF_NO_INLINE std::size_t symbol_tree::code_bare_front(code_bit_writer& w, std::size_t i, std::size_t n, Of& of) {
    if (memo_fits() && memo_.may_enter(w32_[0])) i = code_memo_front(w, i, n, of);
    code_bit_writer::burst out(w);
    return code_bare_run(out, i, n, of);
}

// A leaf at position 1 has the code 1 and stands right behind the root:
// its raise passes nothing, and the eager raise of its cached path is
// w[1] += 2, the chunk's spares (whose weights nothing reads) and
// w[0] += 2. For a run, those are one addition each; the segment is
// charged for every symbol, and the run stops before the segment's end and
// before the weights would widen, which the symbol-by-symbol path then
// makes as always.
template <class Burst, class Of>
AHUFF_FORCE_INLINE inline std::size_t symbol_tree::code_top_run(Burst& out, std::size_t i, std::size_t n,
                                                                std::uint32_t s, Of&& of) {
    if (wide_) return i;
    const std::uint32_t eager = eager_cost_;
    std::uint32_t* const w = w32_.data();
    const std::size_t end = i + std::min(n - i, bare_room());
    std::size_t k = i;
    while (k < end && of(k) == s) ++k;
    // Its code is 1: the first as any code, the others as 1 bits.
    if (k > i) {
        out.begin_symbol_out();
        out.put_code_word(codes_[s].code);
        out.put_ones(k - i - 1);
    }
    const std::uint32_t raised = std::uint32_t(2 * (k - i));
    w[1] += raised;
    w[0] += raised;
    segment_left_ -= std::uint32_t(k - i) * eager;
    return k;
}

// Leaves near the root are raised eagerly, nothing being deferred for
// them, and their raise is the places of raise_near_head: coded here, one
// by one, from such a leaf on, for as long as each symbol is a cached
// leaf that is not deferred (those of longer paths with the chunk: a run
// that ended at each of them cost patterns of 5 symbols, a few of them
// near the root, 2.6% more), and the same limits as code_top_run's hold
// (the raise passes nothing that could widen the weights past them, and
// a failed check's update makes no tick). The loop is code_near_front, on
// a burst of its own, out of the caller's loop, as code_bare_front:
// inlined there, it cost the other symbols registers (few16 3% more).
template <class Burst, class Of>
AHUFF_FORCE_INLINE inline std::size_t symbol_tree::code_near_run(Burst& out, std::size_t i, std::size_t n,
                                                                 std::uint32_t s, Of&& of) {
    // The leaf at position 1 in its own loop, on the caller's burst (out
    // of line, its codes cost 16% more: the burst's state in memory).
    if (codes_[s].levels == 0) return code_top_run(out, i, n, s, of);
    // One alone is left to code_known: the loop's own entry and exit cost
    // more than its raise saves (fib16 2.4% more).
    if (i + 1 >= n) return i;
    if (const std::uint32_t t = of(i + 1); t >= cached_alphabet || !(unsigned(codes_[t].kind) & 1)) return i;
    out.through_front([&](code_bit_writer& w) { i = code_near_front(w, i, n, of); });
    return i;
}

template <class Of>
AHUFF_NO_INLINE std::size_t symbol_tree::code_near_front(code_bit_writer& writer, std::size_t i, std::size_t n,
                                                         Of& symbols) {
    if (wide_) return i;
    code_bit_writer::burst out(writer);
    // A copy: behind the caller's reference, the output's stores could
    // change it as far as the compiler knows.
    std::remove_cvref_t<Of> of = symbols;
    leaf_code* const codes = codes_.data();
    const std::uint32_t eager = eager_cost_;
    std::uint32_t* const w = w32_.data();
    const std::size_t end = i + std::min(n - i, bare_room());  // the same limits
    std::size_t k = i;
    while (k < end) {
        const std::uint32_t t = of(k);
        if (t >= cached_alphabet) break;
        const leaf_code& c = codes[t];
        const leaf_state kind = c.kind;
        if (!(unsigned(kind) & 1)) break;
        out.begin_symbol_out();
        out.put_code_word(c.code);
        ++k;
        if (const unsigned left = kind == leaf_state::near_root ? raise_near_head(w, c) : raise_cached_head(w, c))
            [[unlikely]]
            raise_cached_rest_call(t, left);
    }
    segment_left_ -= std::uint32_t(k - i) * eager;
    return k;
}

// The loop of code_deferred_run, a function of its own so that its state
// stays in registers; everything it reads and writes is a local copy or
// behind a pointer held in one. It takes the cached leaves that are not
// deferred as well (their raise is a call), so that a run ends only where
// a symbol needs more: a climb, a new leaf, a long code, the segment's end.
template <class Of>
AHUFF_NO_INLINE std::size_t symbol_tree::cached_words(word_run& io, std::size_t i, std::size_t end, Of of) {
    // Field by field: a copy of the whole would be made with wide loads
    // and stores that the narrow ones just written cannot forward to.
    word_run r;
    r.cur.acc = io.cur.acc;
    r.cur.end = io.cur.end;
    r.cur.pending = io.cur.pending;
    r.zeros = io.zeros;
    r.full = io.full;
    r.stop = io.stop;
    static_assert(cached_edges <= word_run::longest, "a cached code goes out in one word");
    word_run::loop out;
    if (!r.begin(out)) return 0;
    leaf_code* const codes = codes_.data();
    std::uint32_t* const w = w32_.data();
    const std::uint32_t eager = eager_cost_;
    // Three limits, folded into one index for the deferred leaves: the
    // input's end; the segment's, as the index at which it would have
    // nothing left (a deferred leaf costs it 1 and must leave it more than
    // 1); and the buffer's, as a code advances the output by at most 7
    // bytes and may be put while the output stands before `full`.
    //
    // The three are kept in memory, out of the loop's registers: only the
    // rare paths read them, and the writer's state needs the registers.
    //
    // The writer's stop flag and held zeros are read from the codes put,
    // from `from` on (see word_run::end), where the loop ends and before
    // a raise that may trade codes. Both start and from are kept there too.
    struct {
        std::size_t end, segment, room, start, from;
    } at_most{end, i + segment_left_, 0, i, i};
    word_run::loop parked;
    keep_in_memory(at_most, parked);
    auto settle_codes = [&](const word_run::loop& l) {
        const std::size_t from = at_most.from;
        r.end(l, i - from, [&](std::size_t k) -> const code_word& { return codes[of(from + k)].code; });
        at_most.from = i;
    };
    auto room = [full = r.full](const std::uint8_t* at) -> std::size_t {
        return at < full ? std::size_t(full - at - 1) / 7 + 1 : 0;
    };
    at_most.room = i + room(out.end);
    std::size_t limit = std::min({at_most.end, at_most.segment - 1, at_most.room});
    for (;;) {
        if (i >= limit) [[unlikely]] {
            if (i >= at_most.end || i + 1 >= at_most.segment || r.wants_drain(out)) break;
            at_most.room = i + room(out.end);
            limit = std::min({at_most.end, at_most.segment - 1, at_most.room});
            continue;
        }
        const std::uint32_t s = of(i);
        // codes_ covers every byte value; those past N are never cached.
        if (s >= cached_alphabet) break;
        leaf_code& c = codes[s];
        if (c.kind == leaf_state::deferred) [[likely]] {
            if (!defer_update(w, c)) break;
            ++i;
            if (!out.put(c.code)) break;
        } else {
            // Cached or near_root (see the decoder's loop): in a planned
            // segment, a leaf near the root takes the chunk as any other.
            if (!(unsigned(c.kind) & 1) || at_most.segment - i <= eager) break;
            at_most.segment -= eager - 1;  // and 1 as it passes
            limit = std::min({at_most.end, at_most.segment - 1, at_most.room});
            ++i;
            const bool more = out.put(c.code);
            // No widening here: a segment is planned only where none can
            // come. The writer's state waits in memory over the rare call,
            // so that the registers kept over it are not the loop's.
            if (const unsigned left = raise_cached_head(w, c)) [[unlikely]] {
                // An exchange may make two leaves trade their codes, and
                // with them the words already put.
                parked = out;
                settle_codes(parked);
                raise_cached_rest_call(s, left);
                out = parked;
            }
            if (!more) break;
        }
    }
    segment_left_ = std::uint32_t(at_most.segment - i);
    // The words put since are as they were put: no raise inside the loop
    // that could trade them has come since.
    settle_codes(out);
    io.cur.acc = r.cur.acc;
    io.cur.end = r.cur.end;
    io.cur.pending = r.cur.pending;
    io.zeros = r.zeros;
    io.stop = r.stop;
    return i - at_most.start;
}

// The decoders' loops read the 57 bits or more from a position on as one
// word (one load and one shift; the bits past them are 0), and take no
// code longer than that.
constexpr unsigned run_word = 57;

// Where a decoder's loop next tests its bounds, from symbol `from` at bit
// position pos: at most `limit`, and no further than the symbols that
// surely start by `last`: (last - pos) / run_word + 1 more.
AHUFF_FORCE_INLINE inline std::size_t run_stop(std::size_t from, std::size_t limit, std::uint64_t pos,
                                               std::uint64_t last) {
    if (from >= limit || pos > last) return from;
    return std::size_t(std::min<std::uint64_t>(limit - from, (last - pos) / run_word + 1)) + from;
}

template <class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_words(const std::uint8_t* input, std::uint64_t& pos_io,
                                                        std::uint64_t last, int& state_io, std::size_t k,
                                                        std::size_t limit, Put put) {
    if (codes_.empty()) return decode_wide_words(input, pos_io, last, state_io, k, limit, put);
    // Where both caches stand down, the bare loop. They may stand down
    // within this loop's run too: it goes on then, as the table fills
    // nothing while it stands down, until the next call takes the bare loop.
    if (!table_used_) [[unlikely]]
        first_decoding();
    if (bare()) [[unlikely]]
        return decode_bare_words(input, pos_io, last, state_io, k, limit, put);
    // Where the leaf at position 1 is one whose runs decode_top_run takes,
    // a copy of the loop that looks for them after every symbol that is not
    // deferred: looked for in the one loop (after the eager raises), they
    // cost it a register, and every bench file 0.5 to 1.3% more.
    if (top_runs()) [[unlikely]]
        return decode_cached_words<true>(input, pos_io, last, state_io, k, limit, put);
    return decode_cached_words<false>(input, pos_io, last, state_io, k, limit, put);
}

// A run of the leaf at position 1, whose code is 1, from bit position pos:
// the 1 bits there are as many of it, and its raise passes nothing (the
// node before it is the root), so the run is raised once for all. As many
// as decode_cached_words would take one by one: at most `limit` symbols in
// all, each starting by `last`, and by the leaf's state
//   - deferred: each leaving the segment more than 1, its own weight
//     staying at most the root's stored one, and up to the symbol whose
//     count reaches the budget, whose flush then settles the leaf;
//   - near_root: each leaving the segment more than the cost of an eager
//     raise, and raising the root with it;
// none in any other state. The code 1 leaves the stop-bit state as it is.
// Returns how many it took (bits as well as symbols), for the caller's
// position and count, kept in its registers (passed by reference, they
// cost every symbol of the loop one more instruction).
template <class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_top_run(const std::uint8_t* input, std::uint64_t pos,
                                                        std::uint64_t last, std::size_t k, std::size_t limit,
                                                        Put put) {
    const std::uint32_t x = node_[1];
    if (wide_ || pos > last || k >= limit || x >= escape) return 0;
    leaf_code& c = codes_[x];
    std::uint32_t* const w = w32_.data();
    const std::size_t left = segment_left_ - std::min<std::uint32_t>(segment_left_, 1);
    std::size_t n = std::min<std::size_t>({std::size_t(std::countl_one(load_bits_at(input, pos))), limit - k,
                                           std::size_t(last - pos) + 1});
    if (c.kind == leaf_state::deferred) {
        n = std::min<std::size_t>({n, left, (w[0] - w[1]) / 2});
        // The symbol whose raise reaches the limit: the m-th, modulo 2^32
        // as defer_update compares.
        const std::int32_t short_of = std::int32_t(c.limit - w[1]);
        const std::size_t m = short_of <= 0 ? 1 : std::size_t(short_of + 1) / 2;
        const bool flush = n >= m;
        if (flush) n = m;
        w[1] += std::uint32_t(2 * n);
        segment_left_ -= std::uint32_t(n);
        if (flush) flush_count(x);
    } else if (c.kind == leaf_state::near_root && c.levels == 0) {
        const std::size_t cost = eager_in_loop();
        n = std::min(n, left / cost);
        w[1] += std::uint32_t(2 * n);
        w[0] += std::uint32_t(2 * n);
        segment_left_ -= std::uint32_t(n * cost);
    } else {
        return 0;
    }
    for (std::size_t j = 0; j < n; ++j) put(k + j, x);
    return n;
}

// The loop of decode_words for the cached codes.
template <bool top_leaf_runs, class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_cached_words(const std::uint8_t* input, std::uint64_t& pos_io,
                                                               std::uint64_t last, int& state_io, std::size_t k,
                                                               std::size_t limit, Put put) {
    constexpr unsigned word = run_word;
    auto load = [input](std::uint64_t at) { return load_bits_at(input, at); };
    std::uint64_t pos = pos_io;
    int needs_stop = state_io;
    const std::uint32_t* const table = table_.data();
    leaf_code* const codes = codes_.data();  // small alphabets, from here on
    std::uint32_t* w = w32_.data();
    // Deferred leaves are raised here while the weights are narrow, as long
    // as the segment has more than 1 left: below the index deferred_end.
    // The segment's count is then deferred_end + 1 - k, and is settled
    // only where the tree itself takes over.
    // (wide_ is read where it may have changed, not kept in a register:
    // the loop has none to spare.)
    std::size_t deferred_end = !wide_ ? k + segment_left_ - 1 : 0;
    // What a leaf not deferred costs the segment, where the loop raises
    // it itself; kept in memory, as the loop has no register to spare.
    struct {
        std::size_t cost;
    } eager{eager_in_loop()};
    keep_in_memory(eager);
    // The table index of the next code comes from this code's word,
    // shifted past the code, not from the word loaded at the new position:
    // the same bits, but the next lookup then waits for one shift instead
    // of a load. The word at the new position is loaded meanwhile, for the
    // walk below the table and for the end rule.
    std::uint64_t top = load(pos);
    // The next code's entry is read as soon as this code's length is
    // known, ahead of this leaf's update: the branch between a deferred
    // leaf and an eager one follows the data, and where it is mispredicted
    // the next symbol's lookup is then already done, not started after it
    // (the library: a third of its symbols). Only the updates that go out
    // of the loop's fast paths can rewrite the table; each reads the entry
    // again.
    // (Not where the put keeps state of its own in registers, as
    // condcoder's does: there the entry kept across the update cost the
    // loop three instructions a symbol, more than it saved.)
    constexpr bool read_ahead = reads_ahead<Put>;
    auto index_at = [](std::uint64_t bits) { return std::uint32_t(bits >> (64 - table_bits)); };
    [[maybe_unused]] std::uint32_t next = read_ahead ? table[index_at(top)] : 0;
    [[maybe_unused]] std::uint64_t ahead = top;  // without it: its first table_bits bits are top's
    // The loop's one test of its bounds is against `stop`, which is at most
    // `limit` and leaves pos at most `last` at every symbol before it: the
    // loop takes no code longer than the word, so from pos on (last - pos)
    // / word + 1 more symbols start by `last`. Past stop, both are tested
    // and stop set again; the distance shrinks only near the input's end.
    auto stop_at = [&](std::size_t from) { return run_stop(from, limit, pos, last); };
    std::size_t stop = stop_at(k);
    for (;;) {
        if (k >= stop) [[unlikely]] {
            if (top_run_ahead_) {
                top_run_ahead_ = false;
                if (!wide_) segment_left_ = std::uint32_t(deferred_end + 1 - k);
                const std::size_t n = decode_top_run(input, pos, last, k, limit, put);
                pos += n;
                k += n;
                if (!wide_) deferred_end = k + segment_left_ - 1;
                top = load(pos);
                if constexpr (read_ahead)
                    next = table[index_at(top)];
                else
                    ahead = top;
            }
            stop = stop_at(k);
            if (k >= stop) break;
        }
        std::uint32_t e = read_ahead ? next : table[index_at(ahead)];
        std::uint32_t x = e >> node_shift, length = entry_length(e);
        if (std::int32_t(e) < 0) [[unlikely]] {
            // Not filled, below the table, or the escape: one test for all
            // three on the way of a leaf. Not filled, it is filled now, most
            // often with a leaf; while the table stands down, the code is
            // walked here from the root, without a call.
            if (e == none) {
                e = table_budget_.standing_down() ? make_entry(root(), 0, escape) : fill_entry(index_at(top));
                x = e >> node_shift;
                length = entry_length(e);
            }
            if (std::int32_t(e) < 0) {
                x &= node_bits;
                const std::uint32_t esc = escape;
                bool too_long = false;
                while (x > esc) {
                    if (length == word) {
                        too_long = true;
                        break;
                    }
                    x = child(x, unsigned((top << length) >> 63));
                    ++length;
                }
                if (too_long || x == esc) break;
                // A code this long leaves too few bits in the shifted word
                // for the next lookup: this symbol is the loop's last, as
                // pos now passes `last`. (Codes from the table are never
                // that long.)
                if (length > word - table_bits) {
                    last = 0;
                    stop = 0;
                }
            }
        }
        pos += length;
        if constexpr (read_ahead) next = table[index_at(top << length)];
        leaf_code& c = codes[x];
        const leaf_state kind = c.kind;
        // needs_stop_bit after a cached code is two operations on the
        // code word's flags; from the bits it is twice as many.
        if (kind == leaf_state::deferred && k < deferred_end && defer_update(w, c)) [[likely]] {
            needs_stop = (needs_stop & c.code.keep_stop) | c.code.set_stop;
        } else {
            if (kind != leaf_state::not_cached)
                needs_stop = (needs_stop & c.code.keep_stop) | c.code.set_stop;
            else
                needs_stop = code_bit_reader::needs_stop_bit_after(needs_stop, top, length);
            // Cached or near_root (the states with the low bit, deferred
            // aside), in a planned segment that has more than its cost
            // left: as in the encoder's run loop (no widening).
            if ((unsigned(kind) & 1) && k + eager.cost <= deferred_end) {
                deferred_end -= eager.cost - 1;
                if (kind == leaf_state::near_root) [[unlikely]] {
                    if (c.levels == 0) {
                        // The leaf right below the root (see code_top_run):
                        // its raise and the root's. Where the next 4 bits
                        // are 1s too, it is a run of it: the loop takes it
                        // at the bounds' test, through decode_top_run (on
                        // skew, 4 took 0.6% fewer instructions than the
                        // table's 10 bits, 1 and 2 0.1% fewer).
                        w[1] += 2;
                        w[0] += 2;
                        if ((top >> (63 - 4)) == (std::uint64_t(2) << 4) - 1) [[unlikely]] {
                            top_run_ahead_ = true;
                            stop = 0;
                        }
                    } else if (const unsigned left = raise_near_head(w, c)) [[unlikely]] {
                        raise_cached_rest_call(x, left);
                        if constexpr (read_ahead) next = table[index_at(top << length)];
                    }
                } else {
                    if (const unsigned left = raise_cached_head(w, c)) [[unlikely]] {
                        // A failed place straight to the update from it, the
                        // commonest rest (a leaf meeting its block, at the
                        // leaf's own place).
                        if (left == 1) [[likely]]
                            update_failed_leaf(w, c);
                        else if (left != rest_of_path)
                            update_from(w, c.path[left - 1]);
                        else
                            raise_cached_rest_call(x, left);
                        if constexpr (read_ahead) next = table[index_at(top << length)];
                    }
                    // Most often a rare symbol between two runs of the leaf
                    // at position 1 (deferred there, they would go through
                    // the loop one by one). Where a move has put another
                    // node there since the loop began, decode_top_run
                    // takes none.
                    if constexpr (top_leaf_runs) top_run_after(top, length, stop);
                }
            } else {
                // Everything else through the tree itself, which may start
                // a new segment or widen the weights.
                if (!wide_) segment_left_ = std::uint32_t(deferred_end + 1 - k);
                raise_known_call(x);
                w = w32_.data();
                deferred_end = !wide_ ? k + segment_left_ : 0;  // k + 1 + left - 1
                eager.cost = eager_in_loop();
                if constexpr (read_ahead) next = table[index_at(top << length)];
                // The caches stood down at the segment's end: the bare
                // loop takes the symbols after this one (each would go
                // through raise_known here). Or a run of the leaf at
                // position 1 follows.
                if (stops_after_update<top_leaf_runs>(top << length)) [[unlikely]] {
                    if (bare_) last = 0;
                    stop = 0;
                }
            }
        }
        put(k, x);
        ++k;
        if constexpr (!read_ahead) ahead = top << length;
        top = load(pos);
    }
    if (!wide_) segment_left_ = std::uint32_t(deferred_end + 1 - k);
    pos_io = pos;
    state_io = needs_stop;
    return k;
}

// In a large alphabet no leaf has a cached path, and the update of a known
// symbol would climb from its leaf to the root: one dependent load per
// level, most of them cache misses in a tree this size. The walk down from
// the root passes the same positions, so it keeps them, and the raise takes
// them leaf first from there. The walk starts at the root, not from the
// table: its top levels stay in cache, and with the table unused no
// exchange has entries to drop.
template <class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_wide_words(const std::uint8_t* input, std::uint64_t& pos_io,
                                                             std::uint64_t last, int& state_io, std::size_t k,
                                                             std::size_t limit, Put put) {
    // A small tree takes the bare loop (see small_tree): the known
    // symbols it decodes leave it small.
    if (bare() && !wide_) return decode_bare_words(input, pos_io, last, state_io, k, limit, put);
    // While a segment is planned, the fixed top (see fixed_top.hpp) does
    // not move: the first bits of a code are looked up in its table, which
    // gives the first place below the top on the way down (or the top's
    // place at the table's depth) and the top's node above it, where the
    // raise stops.
    if (!table_wanted_) [[unlikely]] {
        table_wanted_ = true;
        if (top_size_) fill_top_table();
    }
    // The loop on the weights of one width, planned or not; it returns
    // where either changes, and goes on with the loop for the new state.
    for (;;) {
        const bool was_wide = wide_, was_planned = top_size_ != 0;
        if (was_planned)
            k = wide_ ? decode_wide_in<true>(w64_.data(), input, pos_io, last, state_io, k, limit, put)
                      : decode_wide_in<true>(w32_.data(), input, pos_io, last, state_io, k, limit, put);
        else
            k = wide_ ? decode_wide_in<false>(w64_.data(), input, pos_io, last, state_io, k, limit, put)
                      : decode_wide_in<false>(w32_.data(), input, pos_io, last, state_io, k, limit, put);
        if (wide_ == was_wide && (top_size_ != 0) == was_planned) return k;
    }
}

// decode_wide_words' loop, on weights w, while a top is planned or while
// none is. It returns where that changes, where the weights widen, and
// where decode_wide_words' loop stops.
//
// Planned, nothing of the top moves and the root's weight stays where it
// was (the root is in the top, planned only far enough from the switch to
// wide weights), so the loop has no widening to test, and the general
// update is update_wide's from the place that failed (a tree that is
// planned is not bare). The segment's count is kept as the symbol that
// ends it (see wide_segment), within the loop's one test of its bounds.
template <bool planned, class W, class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_wide_in(W* const w, const std::uint8_t* input,
                                                          std::uint64_t& pos_io, std::uint64_t last, int& state_io,
                                                          std::size_t k, std::size_t limit, Put& put) {
    constexpr unsigned word = run_word;
    auto load = [input](std::uint64_t at) { return load_bits_at(input, at); };
    std::uint64_t pos = pos_io;
    int needs_stop = state_io;
    const std::uint32_t* const node = node_.data();
    const std::uint32_t esc = escape, top = root();
    // The path is written root first downward from here, the position at
    // depth d at path_top - d, so that it ends leaf first at path_top -
    // length, with the node over the places walked right past them (the
    // top's node above, planned; else the root's place, at path_top). It
    // has room for any path (a tree of N leaves is at most N deep), so the
    // walk needs no bound of its own: a code longer than the word, whose
    // bits past it read as 0, is found long when it ends.
    std::uint32_t* const path_top = scratch_.data() + alphabet_size;
    const std::uint64_t* const table = top_table_.data();
    // child1 of x stands at 2(top - x) + 1, child0 after it.
    const std::uint32_t children = 2 * top + 2;
    wide_segment seg{k, segment_left_, eager_cost_};
    // The top's bounds for the leaf's update inline, each segment's own.
    wide_end bounds = wide_end_here();
    Put out = put;  // a copy: behind the reference, it was read again for each symbol
    // One test of the bounds, as in decode_words, the segment's end among them.
    auto stop_at = [&] { return std::min(run_stop(k, limit, pos, last), seg.end()); };
    std::size_t stop = stop_at();
    // A walk from the root ends its path at the root's place.
    if constexpr (!planned) *path_top = 0;
    for (;;) {
        if (k >= stop) [[unlikely]] {
            if (k == seg.end()) {
                next_segment();
                seg = {k, segment_left_, seg.cost};
                if ((top_size_ != 0) != planned) break;
                bounds = wide_end_here();
            }
            stop = stop_at();
            if (k >= stop) break;
        }
        const std::uint64_t bits = load(pos);
        std::uint64_t rest = bits;  // the code's bits from the next one on
        std::uint32_t* at = path_top;  // the last place written
        std::uint32_t x = top, q = 0;
        if constexpr (planned) {
            const std::uint64_t e = table[bits >> (64 - top_table_bits)];
            q = std::uint32_t(e) >> 6;
            const unsigned first = std::uint32_t(e) & 63;
            rest = bits << first;
            at = path_top - first;
            at[0] = q;
            at[1] = std::uint32_t(e >> 32);  // the top's node above
            x = node[q];
        }
        // Right past the places walked: the node over them, the top's or
        // the root.
        const std::uint32_t* const over = planned ? at + 1 : path_top;
        // Each level a load and little else: the bit from the top of a
        // shifted word, the place written through a moving pointer.
        while (x > esc) {
            q = less_top_bit(children, rest) - 2 * x;
            *--at = q;
            x = node[q];
        }
        const unsigned length = unsigned(path_top - at);
        // A new symbol, or a code longer than the word: left to the caller.
        if (x == esc || length > word) [[unlikely]]
            break;
        // The leaf right below the root, code 1 (at position 1): with the 1
        // bits after it, a run of it, taken at once.
        if (q == 1) [[unlikely]] {
            const std::size_t before_end = std::min(limit, seg.end() - 1);
            if (const std::size_t n = decode_wide_top_run(bits, pos, last, k, before_end, x, put)) {
                k += n;
                continue;
            }
        }
        pos += length;
        needs_stop = code_bit_reader::needs_stop_bit_after(needs_stop, bits, length);
        // The symbol goes out first: its number is not held over the raise.
        out(k, x);
        ++k;
        // The leaf's place is the last one written.
        raise_walked<planned>(w, node, at, q, x, over, bounds);
        if constexpr (!planned && sizeof(W) == 4) {
            if (w[0] >= wide_limit_) [[unlikely]] {
                // The symbol's part of the segment is taken after the
                // widening, as tick takes it.
                segment_left_ = seg.left_at(k - 1);
                widen();
                tick(seg.cost);
                seg = {k, segment_left_, seg.cost};
                break;
            }
        }
    }
    segment_left_ = seg.left_at(k);
    pos_io = pos;
    state_io = needs_stop;
    return k;
}

// A run of the leaf at position 1, whose code is 1, from bit position pos:
// as many of it as there are 1 bits there, within the caller's bounds (at
// most `limit` symbols in all, each starting by `last`; the caller's limit
// leaves out the symbol that ends the segment), none that would widen the
// weights (the caller's path takes those). Each raise is the leaf's place,
// which passes nothing (its parent, the root, is right before it), and the
// root's or its count at the fixed top: one addition each for the run. The
// stop-bit state after the code 1 is what it was. Returns how many it took,
// handed to put from k on; the caller counts them in the segment.
template <class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_wide_top_run(std::uint64_t bits, std::uint64_t& pos,
                                                              std::uint64_t last, std::size_t k,
                                                              std::size_t limit, std::uint32_t x, Put& put) {
    std::uint64_t n = std::min<std::uint64_t>(
        {std::uint64_t(std::countl_one(bits)), limit - std::min(limit, k), last - pos + 1});
    // Without a top the root is raised, and the narrow weights stay
    // below the limit where they widen. (With a top, planning left the
    // segment's updates that room.)
    if (!top_size_ && !wide_) n = std::min<std::uint64_t>(n, (wide_limit_ - 1 - w32_[0]) / 2);
    if (!n) return 0;
    on_weights([&](auto* w) {
        using W = std::remove_reference_t<decltype(*w)>;
        w[1] += W(2 * n);
        if (top_size_)
            top_count_[0] += std::uint32_t(n);
        else
            w[0] += W(2 * n);
    });
    for (std::size_t j = 0; j < n; ++j) put(k + j, x);
    pos += n;
    return std::size_t(n);
}

// How many updates the bare loops may make before the segment's end or
// before the weights widen, both of which they leave to the tree's own
// paths (as code_top_run does).
inline std::size_t symbol_tree::bare_room() const {
    if (wide_) return 0;
    const std::uint64_t by_segment = (segment_left_ - std::min<std::uint32_t>(segment_left_, 1)) / eager_cost_;
    const std::uint64_t by_weight = (wide_limit_ - 1 - w32_[0]) / 2;
    return std::size_t(std::min(by_segment, by_weight));
}

// While no cache holds anything, each code is walked bit by bit from the
// root, as the table's fill would walk it, and the walk ends at the leaf's
// position, where the update starts: no climb back.
template <class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_bare_words(const std::uint8_t* input, std::uint64_t& pos_io,
                                                             std::uint64_t last, int& state_io, std::size_t k,
                                                             std::size_t limit, Put put) {
    if (memo_fits()) {
        const std::size_t end = std::min(limit, k + bare_room());
        if (memo_.may_enter(w32_[0])) k = decode_memo_words(input, pos_io, last, state_io, k, end, put);
        if (memo_.probing()) k = decode_memo_probe(input, pos_io, last, state_io, k, end, put);
    }
    const std::size_t start = k;
    // An empty tree (the root is the escape node) has no symbol to decode.
    if (root() <= escape) return k;
    limit = std::min(limit, k + bare_room());
    if (memo_fits()) limit = k + std::min(limit - std::min(limit, k), memo_.until_settled(w32_[0]));
    // A tree of at most run_word internal nodes is no deeper than that:
    // its walk needs no test of the word's end.
    const bool shallow = last_ <= 2 * run_word;
    if (climbs_left_ == 0) {
        k = shallow ? decode_bare_raising<true>(input, pos_io, last, state_io, k, limit, put)
                    : decode_bare_raising<false>(input, pos_io, last, state_io, k, limit, put);
        if (climbs_left_ == 0) {
            segment_left_ -= std::uint32_t(k - start) * eager_cost_;
            return k;
        }
    }
    const std::size_t climbing_from = k;
    limit = k + std::min(limit - std::min(limit, k), climbs_left_);
    k = shallow ? decode_bare_climbing<true>(input, pos_io, last, state_io, k, limit, put)
                : decode_bare_climbing<false>(input, pos_io, last, state_io, k, limit, put);
    climbs_left_ -= k - climbing_from;
    segment_left_ -= std::uint32_t(k - start) * eager_cost_;
    return k;
}

// decode_bare_words' loop where the checks fail often: the walk keeps the
// leaf's place and its parent's, and the update starts there. shallow: no
// code is longer than the word.
template <bool shallow, class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_bare_climbing(const std::uint8_t* input, std::uint64_t& pos_io,
                                                                std::uint64_t last, int& state_io, std::size_t k,
                                                                std::size_t limit, Put put) {
    constexpr unsigned word = run_word;
    auto load = [input](std::uint64_t at) { return load_bits_at(input, at); };
    std::uint64_t pos = pos_io;
    int needs_stop = state_io;
    const bare_tree<std::uint32_t> t = bare_here(w32_.data());
    // The walk's bounds and table in memory: read there once a symbol or
    // as operands, they leave their registers to the update's climb, which
    // had spilled and reloaded them around itself.
    struct {
        std::size_t esc, child0_base;
        const std::uint32_t* node;
    } walk{escape, 2 * std::size_t(t.top) + 2, t.node};
    keep_in_memory(walk);
    // One test of the bounds, as in decode_words.
    auto stop_at = [&](std::size_t from) { return run_stop(from, limit, pos, last); };
    std::size_t stop = stop_at(k);
    for (;;) {
        if (k >= stop) [[unlikely]] {
            stop = stop_at(k);
            if (k >= stop) break;
        }
        const std::uint64_t bits = load(pos);
        // 64-bit, as the update's places (see bare_tree). The root's step
        // apart: its child is at 1 or 2 (the root is internal, see above).
        const std::size_t first = 2 - (bits >> 63);
        const std::uint32_t* const node = walk.node;
        std::size_t q = first, above = 0, x = node[q];
        std::uint64_t rest = bits << 1;
        // The places after the first, or'ed: a 1 bit is an odd place.
        std::size_t ones = 0;
        unsigned length = 1;
        // No bound of its own: a code longer than the word, whose bits past
        // it read as 0, is found long where the walk ends (on pairs of 16
        // byte values, a tree of 8 levels, the bound's test at each level
        // was a twentieth of the loop).
        while (x > walk.esc) {
            above = q;
            // child1 of x stands at 2(top - x) + 1, child0 after it
            q = walk.child0_base - (2 * x + (rest >> 63));
            ones |= q;
            rest <<= 1;
            x = node[q];
            ++length;
        }
        // A new symbol, or a code longer than the word: left to the caller.
        if (x == walk.esc || (!shallow && length > word)) break;
        pos += length;
        // code_bit_reader::needs_stop_bit_after from the places walked:
        // none after the first bit is 1, and the first is 0 at place 2.
        needs_stop = (ones & 1) ? 0 : needs_stop | int(first >> 1);
        // The symbol goes out first: its number is not held over the update.
        put(k, x);
        ++k;
        // A small tree here is a zero stream's comb, whose nodes pass
        // their lone siblings at every step; a larger one meets blocks of
        // equal weights, where telling that step apart first costs more
        // than it saves (condcoder on zero bytes, widecoder on pairs of
        // 16 values: 6 to 8% more instructions).
        if constexpr (shallow)
            t.update_leaf_passing(q, above);
        else
            t.update_leaf<false>(q, above);
    }
    pos_io = pos;
    state_io = needs_stop;
    return k;
}

// On a deep tree whose updates seldom move anything (random data over a
// few values, Fibonacci words), the update of a walked code is the raise
// of each place walked and the root's, as each place's check (raise_place)
// passes: the walk makes them on its way down, and no climb follows. The
// check of a place reads the one before it, which none of the places below
// it on the way changes, nor a raise above it save its parent's: that one
// right before it is heavier by its other child's weight, at least 2 where
// the node is internal (an escape node's sibling is a leaf), and a leaf
// right behind its parent is raised without a check, so the raised parent
// decides the same. Where a check fails, the deepest failure is where the
// bare update's moves start: the raises from the root's child down to that
// place are taken back, and the update runs from there as it would have.
// On a zero stream nearly every symbol fails (its leaves trade places at
// every step), and the walk back costs more than the climb: the loop gives
// up where failures come more often than one in `dense` symbols, and
// decode_bare_words climbs for a wait that doubles while it keeps giving up.
template <bool shallow, class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_bare_raising(const std::uint8_t* input, std::uint64_t& pos_io,
                                                               std::uint64_t last, int& state_io, std::size_t k,
                                                               std::size_t limit, Put put) {
    constexpr unsigned word = run_word;
    constexpr std::size_t dense = 8, debt_most = 256;
    auto load = [input](std::uint64_t at) { return load_bits_at(input, at); };
    std::uint64_t pos = pos_io;
    int needs_stop = state_io;
    const bare_tree<std::uint32_t> t = bare_here(w32_.data());
    std::uint32_t* const w = t.w;
    const std::uint32_t* const node = t.node;
    const std::size_t esc = escape, child0_base = 2 * std::size_t(t.top) + 2;
    const std::size_t start = k;
    // Failures, each `dense` symbols' worth, less the symbols since.
    std::size_t debt = 0, last_failed = k;
    auto stop_at = [&](std::size_t from) { return run_stop(from, limit, pos, last); };
    std::size_t stop = stop_at(k);
    for (;;) {
        if (k >= stop) [[unlikely]] {
            stop = stop_at(k);
            if (k >= stop) break;
        }
        const std::uint64_t bits = load(pos);
        // As in decode_bare_words, each place raised as it is reached;
        // `failed` is the depth of the deepest whose check failed.
        const std::size_t first = 2 - (bits >> 63);
        std::size_t q = first, x = node[q];
        std::uint32_t raised = w[q] + 2;
        unsigned failed = w[q - 1] < raised;
        w[q] = raised;
        std::uint64_t rest = bits << 1;
        std::size_t ones = 0;
        unsigned length = 1;
        while (x > esc && (shallow || length < word)) {
            q = child0_base - (2 * x + (rest >> 63));
            ones |= q;
            rest <<= 1;
            x = node[q];
            ++length;
            raised = w[q] + 2;
            failed = w[q - 1] < raised ? length : failed;
            w[q] = raised;
        }
        // A new symbol, or a code longer than the word: left to the caller,
        // with the tree as it was.
        if (x >= esc) {
            unraise_walk(bits, length);
            break;
        }
        pos += length;
        needs_stop = (ones & 1) ? 0 : needs_stop | int(first >> 1);
        put(k, x);
        ++k;
        if (failed) [[unlikely]] {
            const auto [p, above] = unraise_walk(bits, failed);
            if (failed == length)
                t.update_leaf(p, above);
            else
                t.climb_from(p);
            const std::size_t since = k - last_failed;
            last_failed = k;
            debt = (debt > since ? debt - since : 0) + dense;
            if (debt > debt_most) [[unlikely]] {
                // Giving up soon after starting: wait twice as long.
                climb_wait_ = raising_since_ + (k - start) < 16 * climb_wait_
                                  ? std::min(2 * climb_wait_, climb_wait_most)
                                  : climb_wait_first;
                climbs_left_ = climb_wait_;
                raising_since_ = 0;
                pos_io = pos;
                state_io = needs_stop;
                return k;
            }
        } else {
            w[0] += 2;
        }
    }
    raising_since_ += k - start;
    pos_io = pos;
    state_io = needs_stop;
    return k;
}

inline std::pair<std::size_t, std::size_t> symbol_tree::unraise_walk(std::uint64_t bits, unsigned depth) {
    const bare_tree<std::uint32_t> t = bare_here(w32_.data());
    const std::size_t child0_base = 2 * std::size_t(t.top) + 2;
    std::size_t q = 2 - (bits >> 63), above = 0;
    t.w[q] -= 2;
    for (unsigned d = 1; d < depth; ++d) {
        bits <<= 1;
        above = q;
        q = child0_base - (2 * std::size_t(t.node[q]) + (bits >> 63));
        t.w[q] -= 2;
    }
    return {q, above};
}

// The encoder's loop while bare(): each known symbol climbs once for its
// code, and the update starts at its leaf.
template <class Burst, class Of>
AHUFF_FORCE_INLINE inline std::size_t symbol_tree::code_bare_run(Burst& out, std::size_t i, std::size_t n,
                                                                 Of&& of) {
    const bare_tree<std::uint32_t> t = bare_here(w32_.data());
    std::size_t end = i + std::min(n - i, bare_room());
    if (memo_fits()) end = i + std::min(end - i, memo_.until_settled(w32_[0]));
    std::size_t k = i;
    for (; k < end; ++k) {
        std::uint32_t s = of(k);
        if (s >= t.size) s = 0;
        if (is_new(s)) break;
        code_bare<true>(out, t, t.pos[s]);
    }
    segment_left_ -= std::uint32_t(k - i) * eager_cost_;
    return k;
}

// As decode_words, without the decoding: deferred leaves inline, anything
// else through raise_known. The segment's bookkeeping is written out in
// both: shared through a helper, it cost the decoder's loop 2.4% more
// instructions (GCC kept less of it in registers).
template <class Of>
AHUFF_NO_INLINE std::size_t symbol_tree::raise_known_run(std::size_t i, std::size_t end, Of of) {
    if (codes_.empty()) return i;
    leaf_code* const codes = codes_.data();
    std::uint32_t* w = w32_.data();
    std::size_t deferred_end = !wide_ ? i + segment_left_ - 1 : 0;
    struct {
        std::size_t cost;
    } eager{eager_in_loop()};
    keep_in_memory(eager);
    for (; i < end; ++i) {
        std::uint32_t s = of(i);
        if (s >= alphabet_size) s = 0;
        if (is_new(s)) break;
        leaf_code& c = codes[s];
        if (c.kind == leaf_state::deferred && i < deferred_end && defer_update(w, c)) [[likely]]
            continue;
        if ((unsigned(c.kind) & 1) && i + eager.cost <= deferred_end) {
            // As in the decoder's loop, near_root leaves taking the chunk
            // (with a raise of their own, condcoder's bench slices took
            // 0.7% more instructions both ways).
            deferred_end -= eager.cost - 1;
            if (const unsigned left = raise_cached_head(w, c)) [[unlikely]]
                raise_cached_rest_call(s, left);
            continue;
        }
        if (!wide_) segment_left_ = std::uint32_t(deferred_end + 1 - i);
        raise_known_call(s);
        w = w32_.data();
        deferred_end = !wide_ ? i + segment_left_ : 0;
        eager.cost = eager_in_loop();
    }
    if (!wide_) segment_left_ = std::uint32_t(deferred_end + 1 - i);
    return i;
}

}  // namespace ahuff

#include "model/memo_loops.hpp"
#include "model/wide_loops.hpp"
