// The adaptive Huffman model: a code tree over N symbols with an escape node
// for the symbols not seen yet, and the pool that names a new symbol.
//
// Both sides start from the same empty tree and apply the same update after
// every symbol, so the stream carries nothing about the model.
//
// The model is six parts, each with its state and its invariants in a
// header of its own, combined here:
//   - code_tree.hpp: the tree in position form (positions, weights,
//     exchanges, leaders, groups);
//   - code_cache.hpp: each leaf's code word and path, in small alphabets;
//   - decode_table.hpp: the decoder's table on a code's first bits;
//   - segment_planner.hpp: the deferred raises and their budgets;
//   - fixed_top.hpp: the same for large alphabets, counted at the top of
//     the tree that a segment cannot move;
//   - pattern_memo.hpp: what the bare update does from each state of a
//     small tree, for short patterns (its loops in memo_loops.hpp).
// symbol_tree holds the six and makes the moves that touch more than one
// of them: the update of a symbol (the general one, from any place, and
// the fast ones along a cached or climbed path), which drops what the
// caches held for the places it moves. Its run loops, which combine these
// with the bit stream, are in run_loops.hpp.
//
// With the path known, the update of a known symbol checks each node on it
// against the node before it in the list; only where a node would meet or
// pass its neighbour does the general update take over, from there up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "bitstream/code_bits.hpp"
#include "common/compiler.hpp"
#include "model/code_cache.hpp"
#include "model/code_tree.hpp"
#include "model/decode_table.hpp"
#include "model/fixed_top.hpp"
#include "model/pattern_memo.hpp"
#include "model/segment_planner.hpp"
#include "model/unseen_pool.hpp"

namespace ahuff {

// A decoder's put (where the loops hand each decoded symbol) whose own state
// takes registers of the loop, such as a table each symbol is looked up
// in: wrapped in this, decode_cached_words leaves out its read-ahead of the
// next table entry, which costs it a register too.
template <class Put>
struct register_hungry_put {
    Put put;
    AHUFF_FORCE_INLINE void operator()(std::size_t i, std::uint32_t s) const { put(i, s); }
};
template <class Put>
inline constexpr bool reads_ahead = true;
template <class Put>
inline constexpr bool reads_ahead<register_hungry_put<Put>> = false;

class symbol_tree : public code_tree,
                    private code_cache,
                    private decode_table,
                    private segment_planner,
                    private fixed_top {
public:
    using code_tree::none;
    using segment_planner::default_horizon;

    // The empty tree (see code_tree), with raises deferred in segments
    // whose scale is `horizon` (see segment_planner).
    explicit symbol_tree(std::uint32_t n, std::uint64_t wide_weight_limit = default_wide_weight_limit,
                         std::uint32_t horizon = default_horizon);

    // Gives a new symbol its leaf (the escape node splits, or, for the last
    // unseen symbol, the leaf takes the escape node's place).
    void add_symbol(std::uint32_t s);
    // Raises the weights from leaf q up to the root, exchanging nodes to
    // keep the order.
    void update_weights(std::uint32_t q);

    // ---- the fast paths ----------------------------------------------------

    // Sends the code of leaf s (in the tree) to sink.put_code_bits, then
    // raises its weights: all of encode_symbol for a known symbol.
    template <class Sink>
    AHUFF_FORCE_INLINE void code_known(Sink& out, std::uint32_t s);
    // The update of a known leaf s, as update_weights(s), using its cached
    // path when there is one.
    AHUFF_FORCE_INLINE void raise_known(std::uint32_t s);
    // Sends the path bits of node x, root first, through sink.put_code_bits.
    template <class Sink>
    AHUFF_FORCE_INLINE void send_path(Sink& out, std::uint32_t x);

    using code_cache::cached_code;

    // decode_symbol's walk on the code at the top of `bits`, at most `room`
    // levels: the leaf or escape node it ends at, its depth to `length`;
    // none where the code goes on past room. A root that is not internal
    // (an alphabet of one symbol, whose codes take no bit) gives none too.
    std::uint32_t walk_word(std::uint64_t bits, unsigned room, unsigned& length) const {
        const std::uint32_t* const node = node_.data();
        const std::uint32_t esc = escape, children = 2 * root() + 2;
        std::uint32_t x = root();
        if (x <= esc) return none;
        unsigned n = 0;
        do {
            if (n == room) return none;
            // child1 of x stands at 2(root - x) + 1, child0 after it.
            x = node[children - 2 * x - unsigned((bits << n) >> 63)];
            ++n;
        } while (x > esc);
        length = n;
        return x;
    }

    // ---- the run loops (run_loops.hpp) ---------------------------------------

    // Codes of(i), of(i+1), ... below n through out.run_words for as long
    // as each is a cached leaf that needs nothing rarer (see cached_words),
    // while some leaves are deferred; returns where it stopped. The symbol
    // that ends a segment is left to code_known.
    template <class Burst, class Of>
    AHUFF_FORCE_INLINE std::size_t code_deferred_run(Burst& out, std::size_t i, std::size_t n, Of&& of);
    // Whether the updates take the bare form (see bare_ below): then
    // code_bare_run codes the known symbols.
    bool bare() const { return bare_; }
    static constexpr std::size_t bare_check = 8192;
    // Whether known symbol s is a cached leaf near the root, raised
    // eagerly (see leaf_state::near_root): a few leaves that take nearly
    // every symbol, or a run of one byte, whose leaf outweighs the rest of
    // the tree, so that nothing can be deferred for them.
    bool near_root(std::uint32_t s) const { return !codes_.empty() && codes_[s].kind == leaf_state::near_root; }
    // For such a symbol s = of(i): codes it, and the cached symbols after
    // it, while the segment and the narrow weights leave room, each as
    // code_known would; returns where it stopped (at i when the loop
    // would not pay: code_known then codes of(i)).
    template <class Burst, class Of>
    AHUFF_FORCE_INLINE std::size_t code_near_run(Burst& out, std::size_t i, std::size_t n, std::uint32_t s,
                                                 Of&& of);
    template <class Of>
    std::size_t code_near_front(code_bit_writer& w, std::size_t i, std::size_t n, Of& of);
    // Only while bare(): codes of(i), of(i+1), ... below n, each a known
    // symbol, up to the segment's end; returns where it stopped.
    template <class Burst, class Of>
    AHUFF_FORCE_INLINE std::size_t code_bare_run(Burst& out, std::size_t i, std::size_t n, Of&& of);
    template <class Of>
    std::size_t code_bare_front(code_bit_writer& w, std::size_t i, std::size_t n, Of& of);
    // Alphabets past 256 symbols: no caches, the fixed top and groups.
    bool large_alphabet() const { return grouping_; }
    // A large alphabet's loop (wide_loops.hpp): codes of(i), of(i+1), ...
    // below n, each a known symbol, up to the segment's end; returns where
    // it stopped.
    template <class Burst, class Of>
    AHUFF_FORCE_INLINE std::size_t code_wide_run(Burst& out, std::size_t i, std::size_t n, Of&& of);
    // ahead: the loop asks for the next symbols' lines before their climbs
    // (see there), for a tree of ahead_from places or more, whose tables
    // outgrow the first-level cache; below that the requests only cost
    // their instructions.
    template <bool ahead, class Of>
    std::size_t code_wide_front(code_bit_writer& w, std::size_t i, std::size_t n, Of& of);
    static constexpr std::uint32_t ahead_from = 16384;
    // The updates of of(i), of(i+1), ... below end, as raise_known would
    // make them (a symbol of N or more counts as 0), in one loop with the
    // segment's count in a register; returns where it stopped: at end, or
    // before a new symbol. Small alphabets only (else it returns i).
    template <class Of>
    std::size_t raise_known_run(std::size_t i, std::size_t end, Of of);
    // The decoder's loop over known symbols, with its state in registers:
    // codes from bit position pos of `input` (positions relative to it) for
    // as long as pos stays at or below `last`, at most `limit` symbols in
    // all (k of them already), each handed to put(k, x). It stops before a
    // new symbol and before a code longer than 57 bits, and after a code
    // that leaves too few bits in its word; needs_stop_bit follows
    // the codes. Returns the new k.
    template <class Put>
    std::size_t decode_words(const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last,
                             int& needs_stop_bit, std::size_t k, std::size_t limit, Put put);

private:
    using leaf_code = code_cache::leaf_code;
    friend struct tree_inspector;

    template <class Of>
    std::size_t cached_words(word_run& io, std::size_t i, std::size_t end, Of of);
    // decode_words' loop for small alphabets, and the runs of the leaf at
    // position 1 that it stops for (see top_run_ahead_); top_leaf_runs:
    // the copy that looks for them after every symbol it does not defer.
    template <bool top_leaf_runs, class Put>
    std::size_t decode_cached_words(const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last,
                                    int& needs_stop_bit, std::size_t k, std::size_t limit, Put put);
    template <class Put>
    std::size_t decode_top_run(const std::uint8_t* input, std::uint64_t pos, std::uint64_t last, std::size_t k,
                               std::size_t limit, Put put);
    // Whether the bits at the top of `next` start a run of the code 1 worth
    // stopping the loop for: 3 or more (on skew 2.3% fewer instructions
    // than from 1 on, 0.7% fewer than 2 or 5; on the library, where the
    // zero byte's leaf stands at position 1, 1.9% fewer than from 1 on).
    static bool top_run_ahead(std::uint64_t next) { return (next >> 61) == 7; }
    // A run of the leaf at position 1 may start after the symbol whose code
    // word was `top` and took `length` bits: decode_cached_words then
    // stops after it, at the bounds' test (stop = 0), to take the run there.
    AHUFF_FORCE_INLINE void top_run_after(std::uint64_t top, unsigned length, std::size_t& stop) {
        if (top_run_ahead(top << length)) {
            top_run_ahead_ = true;
            stop = 0;
        }
    }
    // Whether position 1 holds a leaf whose run decode_top_run takes.
    bool top_runs() const {
        const std::uint32_t x = node_[1];
        return x < escape && unsigned(codes_[x].kind) >= unsigned(leaf_state::deferred);
    }
    // After the tree's own update in decode_cached_words: whether the loop
    // stops after this symbol, for the bare loop or (with the bits after
    // its code at the top of `next`) for a run of the leaf at position 1.
    // One test for both in the loop: two cost it a register.
    template <bool top_leaf_runs>
    bool stops_after_update(std::uint64_t next) {
        if (bare_) return true;
        if (!top_leaf_runs || !top_run_ahead(next) || !top_runs()) return false;
        top_run_ahead_ = true;
        return true;
    }
    // decode_cached_words stops before a run of the leaf at position 1.
    bool top_run_ahead_ = false;
    // decode_words for large alphabets, with no code cached (see there).
    template <class Put>
    std::size_t decode_wide_words(const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last,
                                  int& needs_stop_bit, std::size_t k, std::size_t limit, Put put);
    template <bool planned, class W, class Put>
    std::size_t decode_wide_in(W* w, const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last,
                               int& needs_stop_bit, std::size_t k, std::size_t limit, Put& put);
    // A large alphabet's segment as its loop counts it: every update costs
    // the same, so the count left at symbol k is a function of k, and the
    // segment ends after a symbol known in advance, which the loop's test
    // of its bounds takes with the others (a count and its test at every
    // symbol had cost the loop two of its registers).
    struct wide_segment {
        std::size_t from;    // a symbol,
        std::uint32_t left;  // segment_left_ before it
        std::uint32_t cost;  // eager_cost_
        // The symbol after the one whose update ends it, as tick ends it
        // (where the count left is at most the cost).
        std::size_t end() const { return from + (std::size_t(left) + cost - 1) / cost; }
        // segment_left_ at symbol k, from its start to end().
        std::uint32_t left_at(std::size_t k) const { return left - std::uint32_t(k - from) * cost; }
    };
    // decode_wide_words' run of the leaf at position 1 (see there).
    template <class Put>
    std::size_t decode_wide_top_run(std::uint64_t bits, std::uint64_t& pos, std::uint64_t last, std::size_t k,
                                    std::size_t limit, std::uint32_t x, Put& put);
    // The update of known leaf s, out of the run loops. An inline function
    // that every coding's file compiles: what it calls out of line is
    // spelled out (raise_climbed), so that each file compiles the same
    // form and the linker's choice among the copies cannot change its speed
    // (it once did, by 1% of the decoder's instructions).
    AHUFF_NO_INLINE void raise_known_call(std::uint32_t s) { raise_known(s); }
    // The raise along the path just climbed (n edges), out of line: a rare
    // path of raise_known.
    AHUFF_NO_INLINE void raise_climbed(std::uint32_t n) { raise(scratch_.data(), n, climbed_shortcut(n)); }

    // ---- while the caches stand down -------------------------------------
    //
    // Where the nodes near the root trade places at nearly every symbol,
    // the code cache and the decode table stand down (see code_cache.hpp),
    // and every symbol climbs or walks as the plain form does. Then no move
    // has anything to drop beside the tree, and the update is the general
    // one alone, its exchanges written out (bare_tree::update).
    //
    // bare_: whether that holds now: the code cache stands down, and so
    // does a decoder's table (see next_segment; an encoder's is never
    // used), settled where a segment ends, as standing down is; in a large
    // alphabet, whether the tree is still small (see small_tree), settled
    // as a symbol is added. It is read as one flag on every symbol. (The
    // table's entries are dropped when it stands down, and it fills none
    // while it does.)
    bool bare_ = false;
    bool table_used_ = false;  // a decoder's loop has run
    // The decoder's table stands down while the codes do (see next_segment).
    void table_with_codes();
    // The decoder's loop runs for the first time.
    AHUFF_NO_INLINE void first_decoding();

    // The update of the known leaf at position p, in the bare form, and
    // its cost to the segment.
    AHUFF_NO_INLINE void raise_bare(std::uint32_t p);
    // decode_words while bare(): the walk down keeps the leaf's position,
    // and the update starts there.
    template <class Put>
    std::size_t decode_bare_words(const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last,
                                  int& needs_stop_bit, std::size_t k, std::size_t limit, Put put);
    std::size_t bare_room() const;
    // decode_bare_words' loop while few updates move anything (see
    // there): the walk down raises each place it passes, and only a walk
    // whose places did not all pass their check is taken back and updated
    // the bare way. Returns the new k; ends early, with climbs_left_ set,
    // where the checks fail too often for that to pay.
    template <bool shallow, class Put>
    std::size_t decode_bare_climbing(const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last,
                                     int& needs_stop_bit, std::size_t k, std::size_t limit, Put put);
    template <bool shallow, class Put>
    std::size_t decode_bare_raising(const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last,
                                    int& needs_stop_bit, std::size_t k, std::size_t limit, Put put);
    // The raises of the first `depth` places of the walk on `bits`, taken
    // back; returns the place at that depth and its parent's.
    std::pair<std::size_t, std::size_t> unraise_walk(std::uint64_t bits, unsigned depth);
    // How many symbols the bare decoder climbs for before it tries the
    // raising walk again, and how long it waits the next time it gives up
    // (doubling while the walk keeps failing soon after it starts).
    std::size_t climbs_left_ = 0, climb_wait_ = climb_wait_first;
    std::size_t raising_since_ = 0;  // symbols the raising walk took since it last started
    static constexpr std::size_t climb_wait_first = 4096, climb_wait_most = std::size_t(1) << 22;

    // What the bare update does from each state of a small tree (see
    // pattern_memo.hpp), and its loops (memo_loops.hpp), run at the start
    // of the bare loops: they return where they stopped, and the bare
    // loops go on from there.
    pattern_memo memo_;
    bool memo_fits() const { return !wide_ && last_ < pattern_memo::max_places; }
    template <class Put>
    std::size_t decode_memo_words(const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last,
                                  int& needs_stop_bit, std::size_t k, std::size_t limit, Put& put);
    template <class Put>
    std::size_t decode_memo_probe(const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last,
                                  int& needs_stop_bit, std::size_t k, std::size_t limit, Put& put);
    template <class Burst, class Of>
    std::size_t code_memo_run(Burst& out, std::size_t i, std::size_t n, Of& of);
    template <class Of>
    std::size_t code_memo_front(code_bit_writer& w, std::size_t i, std::size_t n, Of& of);
    std::uint32_t memo_miss(std::uint32_t s, std::uint32_t x, std::size_t hits);
    std::uint32_t memo_rekey(const pattern_memo::step& t);
    void memo_leave(std::uint32_t s);
    // The tree's nodes and positions as those of state s.
    void memo_write_back(std::uint32_t s);
    std::uint32_t memo_synced_ = pattern_memo::none;  // the state node_ and pos_ are of, in a memo loop

    // The node at position p is about to move, or another to take its
    // place: the cached codes of the leaves below it are dropped, and the
    // table entries that went through p. When leaf (or escape node) x
    // takes p's place, the table entries through p then all lead to x,
    // after as many bits as p is deep, and are written so at once instead
    // of dropped and filled again one by one (on binary data, where leaves
    // trade places all the time, the fills were a tenth of decoding).
    void moving(std::uint32_t p, std::uint32_t x = none) {
        forget_entries(p, x);
        if (p <= codes_watch_ && enabled()) forget_codes_below(*this, node_[p]);
    }
    void forget_entries(std::uint32_t p, std::uint32_t x = none) { decode_table::forget_entries(*this, *this, p, x); }
    std::uint32_t fill_entry(std::uint32_t i) { return decode_table::fill_entry(*this, i); }

    // One update has been made, costing 1 of the segment (deferred) or
    // eager_cost_ (any other); at the end of a segment the deferred raises
    // are applied and the next segment planned.
    AHUFF_FORCE_INLINE void tick(std::uint32_t cost) {
        if (segment_left_ <= cost) [[unlikely]]
            next_segment();
        else
            segment_left_ -= cost;
    }
    void next_segment();
    // The same for a large alphabet: the counts at the fixed top applied,
    // the next top found.
    void next_top_segment();
    // The decoder's table of the top's ways down, for the top just found.
    void fill_top_table();
    // Ends the segment before the tree grows: the next update starts a new one.
    void end_segment();
    // Applies every deferred count; the weights may widen then.
    void apply_segment();
    // Adds `add` to the weight at position p and at every place above it.
    template <class W>
    void add_from(W* w, std::uint32_t p, W add) {
        for (; p != 0; p = where(parent_at(p))) w[p] += add;
        w[0] += add;
    }
    // Leaf x is about to move: its count, if it has one, is applied, and
    // it is no longer deferred.
    void flush_leaf(std::uint32_t x) {
        if (x < alphabet_size && enabled() && codes_[x].kind == leaf_state::deferred) flush_count(x);
    }
    void flush_count(std::uint32_t s);
    // A deferred leaf's update, when its own place passes the check: its
    // ancestors' raise counted, and applied at once when the count reaches
    // the budget. False, with nothing changed, when the check fails.
    template <class W>
    AHUFF_FORCE_INLINE bool defer_update(W* w, leaf_code& c);
    // Returns what the update costs the segment.
    template <class W>
    AHUFF_FORCE_INLINE std::uint32_t raise_deferred(W* w, leaf_code& c);
    // The update of cached leaf c, and its cost to the segment.
    AHUFF_FORCE_INLINE void update_cached(leaf_code& c) {
        if (c.kind == leaf_state::deferred) {
            tick(wide_ ? raise_deferred(w64_.data(), c) : raise_deferred(w32_.data(), c));
        } else {
            raise(c);
            tick(eager_cost_);
        }
    }

    void swap_nodes(std::uint32_t a, std::uint32_t b);  // positions a < b
    // The same for two leaves, in a cached alphabet.
    void trade_leaf_places(std::uint32_t a, std::uint32_t b);
    void rotate_to(std::uint32_t a, std::uint32_t p);   // node at p to a, a..p-1 down one

    // The fixed top's bounds of large alphabets' general update (see
    // update_wide's parts below), read once by its caller.
    struct wide_end {
        top_view fixed;
        std::uint32_t stop;  // the top's end, at least 1: only places below it end the update
    };
    wide_end wide_end_here() const {
        const top_view fixed = top_here();
        return {fixed, std::max<std::uint32_t>(fixed.end, 1)};
    }
    // What the climb reads of the tree beside the weights, in locals (their
    // stores could be any member as far as the compiler knows): the
    // climber, the fixed top (see fixed_top.hpp: the climb stops at its
    // first node, whose code goes in front of the bits climbed, and counts
    // the raise there; while no segment is planned nothing is in it) and
    // whether any group is live (settle_group does nothing while none is).
    // Only a general update changes them (a new group, a segment's end),
    // so a loop takes them once and again after each such update.
    struct climb_view {
        climber c;
        const std::uint32_t* stamp;
        std::uint32_t epoch, end;
        const std::uint64_t* code;
        std::uint32_t* count;
        bool groups;
        // Only places below it end a climb: the top's (all below its end)
        // and the root.
        std::uint32_t stop;
        bool at_top(std::uint32_t q) const { return q < end && stamp[q] == epoch; }
        // Whether a climb goes on past q: neither the root nor in the top.
        // Most levels are told by one compare.
        bool goes_on(std::uint32_t q) const { return q >= stop || (q != 0 && stamp[q] != epoch); }
        std::uint32_t above;  // above_root(), for parent_above
        // The top's bounds of the general update (see wide_end), from the
        // same values.
        wide_end bounds() const { return {{stamp, epoch, end}, stop}; }
        // climber::up, by that form.
        std::uint32_t up(std::uint32_t q, std::uint32_t& y, std::uint32_t& r) const {
            y = parent_above(above, q);
            r = c.pos[y];
            if (r & grouped) [[unlikely]]
                return member_place(c.base, r);
            return r;
        }
        std::uint32_t up(std::uint32_t q, std::uint32_t& y) const {
            std::uint32_t r;
            return up(q, y, r);
        }
    };
    climb_view climb_view_here() {
        return {climber_here(), top_stamp_.data(), top_epoch_, top_end_, top_code_.data(), top_count_.data(),
                live_groups_ != 0, std::max<std::uint32_t>(top_end_, 1), above_root()};
    }
    // The view again after a general update within a segment, where only
    // the groups can have changed: a new one may move their bases' array.
    // The top changes only where a segment ends, which a loop leaves to
    // the plain way (see bare_room).
    void renew_groups(climb_view& v) const {
        v.c.base = group_base_.data();
        v.groups = live_groups_ != 0;
    }
    // A large alphabet's known symbol at position p, coded and raised in
    // one climb (see there). in_run: in the encoder's loop, where each
    // code is a symbol's whole code, put on an encoder's burst (see
    // put_first_bits).
    // Returns whether it took the general update, after which the view
    // must be taken again. leaf_inline (in the loop over a large tree):
    // x is the leaf's symbol, and a failed leaf's update is taken inline
    // (update_wide_leaf), with the top's bounds from the view.
    template <bool in_run = false, bool leaf_inline = false, class W, class Sink>
    AHUFF_FORCE_INLINE bool code_climbing(Sink& out, W* w, std::uint32_t p, const climb_view& v,
                                          std::uint32_t x = 0);
    // The first reads of the general update from the leaf at p, asked for
    // before the climb that gathers p's code, whose loads wait on each
    // other while these need not: the leaf's node, and the leader that the
    // hint for its weight names (see grouped_leader), its node and its
    // parent's entry. Only hints: a stale one costs a wasted line.
    template <class W>
    AHUFF_FORCE_INLINE void ask_ahead_of_update(const W* w, std::uint32_t p, const climb_view& v) const {
        prefetch(node_.data() + p);
        const std::uint32_t h = leader_hint_[std::size_t(w[p]) % leader_hints];
        prefetch(w + h);
        prefetch(node_.data() + h + 1);
        prefetch(v.c.pos + parent_above(v.above, h + 1));
    }
    // with_bits: the climb gathered its code bits.
    template <bool with_bits = false, class Sink>
    AHUFF_FORCE_INLINE void send_climbed(Sink& out, std::uint32_t n);
    // The raise along a known path (positions, leaf first), and its general
    // form from position p on, both ending with the root.
    template <class W, class P>
    void raise_path(W* w, const P* path, std::uint32_t length, bool shortcut);
    template <class P>
    AHUFF_FORCE_INLINE void raise(const P* path, std::uint32_t length, bool shortcut) {
        on_weights([&](auto* w) { raise_path(w, path, length, shortcut); });
    }
    // The raise along c's cached path, in two parts: the first does all
    // of it but the rare paths, and tells which of them is left (0 for
    // none; 1 + i for the general update from path[i]; rest_of_path for
    // the path past the chunk), for the second. Their caller can then
    // keep its own state out of the registers around the rare calls.
    // leaf_passes: c has no shortcut and the check of its first place (the
    // leaf's) is known to pass, as after update_failed's trade.
    template <bool leaf_passes = false, class W>
    AHUFF_FORCE_INLINE unsigned raise_cached_head(W* w, const leaf_code& c);
    // The same for a near_root leaf: its places and the root's, without
    // the chunk's spares; it leaves what raise_cached_head would.
    template <class W>
    AHUFF_FORCE_INLINE unsigned raise_near_head(W* w, const leaf_code& c);
    // A run of the leaf at position 1 (code 1), as code_near_run's first
    // symbol: its raise passes nothing, so the run is raised once for all.
    template <class Burst, class Of>
    AHUFF_FORCE_INLINE std::size_t code_top_run(Burst& out, std::size_t i, std::size_t n, std::uint32_t s, Of&& of);
    template <class W>
    void raise_cached_rest(W* w, const leaf_code& c, unsigned left) {
        if (left == rest_of_path)
            raise_path(w, c.path + chunk, c.levels - chunk, false);
        else
            update_failed(w, c, left - 1);
    }
    // The general update from c.path[i], which failed its check. Where
    // that place is the leaf's own and it only meets its block (most
    // leaves of random or binary data share their count with others), the
    // leaf trades places with the leader, taking the leader's cached path,
    // and the rest is the cached raise from there: the general update would
    // check each place above one by one.
    template <class W>
    void update_failed(W* w, const leaf_code& c, unsigned i);
    // The same for i = 0, for the decoder's loop, which knows i: without
    // its test, nor the frame of the trade for the general update past the
    // leaf's own place.
    template <class W>
    AHUFF_NO_INLINE void update_failed_leaf(W* w, const leaf_code& c);
    template <class W>
    AHUFF_FORCE_INLINE void update_failed_in(W* w, const leaf_code& c, std::uint32_t p);
    // Its trade in every form, with leader l of the leaf at p: out of line,
    // so that update_failed's common form calls nothing on its way and
    // keeps its state in the registers a call would clobber.
    template <class W>
    AHUFF_NO_INLINE void trade_failed(W* w, const leaf_code& c, std::uint32_t l, std::uint32_t p);
    template <class W>
    AHUFF_FORCE_INLINE void raise_cached(W* w, const leaf_code& c) {
        if (const unsigned left = raise_cached_head(w, c)) raise_cached_rest(w, c, left);
    }
    // The rest, out of line, for the run loops (narrow weights only).
    AHUFF_NO_INLINE void raise_cached_rest_call(std::uint32_t s, unsigned left) {
        raise_cached_rest(w32_.data(), codes_[s], left);
    }
    AHUFF_FORCE_INLINE void raise(const leaf_code& c) {
        on_weights([&](auto* w) { raise_cached(w, c); });
    }
    template <class W>
    void update_from(W* w, std::uint32_t p);
    template <class W, bool counted>
    void update_from_in(W* w, std::uint32_t p);
    // update_from while bare(), over locals.
    template <class W>
    struct bare_tree;
    template <class W>
    bare_tree<W> bare_here(W* w);
    template <class W>
    AHUFF_NO_INLINE void update_bare_call(W* w, std::uint32_t p);
    // A known symbol coded and raised that way, from its leaf at p.
    // in_run: in the encoder's bare loop, where each code is a symbol's
    // whole code, put on an encoder's burst (see put_first_bits); the
    // callers that may be training begin the symbol themselves.
    template <bool in_run = false, class Sink, class W>
    AHUFF_FORCE_INLINE void code_bare(Sink& out, const bare_tree<W>& t, std::uint32_t p);
    // A large alphabet's tree that is still small, with no group: it has
    // no caches either, and its general updates take the bare form, which
    // builds no group (a block it passes is at most as long as the tree,
    // and moves one node at a time). A short pattern of pairs keeps the
    // tree this small.
    static constexpr std::uint32_t small_tree_positions = 1024;
    bool small_tree() const { return last_ < small_tree_positions && live_groups_ == 0; }
    // update_from_in for large alphabets, which have no caches to follow.
    template <class W>
    void update_wide(W* w, std::uint32_t p);
    // Its parts (wide_update.hpp): whether the update ends at place q (the
    // fixed top's node there counts it, or the root is raised); the update
    // from leaf x at p; the update from internal node x at p.
    // The top's bounds are read once, by the caller (see wide_end).
    template <class W>
    AHUFF_FORCE_INLINE bool wide_ends_at(W* w, const wide_end& e, std::uint32_t q);
    template <class W>
    AHUFF_FORCE_INLINE void update_wide_leaf(W* w, const wide_end& e, std::uint32_t p, std::uint32_t x);
    template <class W>
    AHUFF_FORCE_INLINE void update_wide_above(W* w, const wide_end& e, std::uint32_t p, std::uint32_t x);
    // The raise along the places a large alphabet's decoder walked, from
    // path (the leaf's, at `leaf`) up to `over`, which holds the place
    // over them: while a top is planned, the top's node the walk started
    // below (from the table), whose count takes the raise of the places
    // over them; else the root's. node: node_'s table; s: the leaf's
    // symbol; e: the top's bounds, while planned.
    template <bool planned, class W>
    AHUFF_FORCE_INLINE void raise_walked(W* w, const std::uint32_t* node, const std::uint32_t* path,
                                         std::uint32_t leaf, std::uint32_t s, const std::uint32_t* over,
                                         const wide_end& e);
};

// The update of a known leaf along its path (positions p0 = the leaf, p1 =
// its parent, ...; the root is not listed). A node at p meets neither its
// own block's leader nor the block it would pass when the node before it
// is at least 2 heavier: then its raise is all there is. Those checks read
// only positions before p, which the raises below p have not touched, so
// the loop runs without waiting on itself. From the first node that fails
// the check, the general update goes on.
template <class W, class P>
void symbol_tree::raise_path(W* w, const P* path, std::uint32_t length, bool shortcut) {
    std::uint32_t i = 0;
    if (shortcut) {
        w[path[0]] += 2;
        i = 1;
    }
    // No group comes or goes before the general update (see code_climbing).
    const bool groups = live_groups_ != 0;
    const std::uint32_t top = root();
    for (; i < length; ++i) {
        W* const q = w + path[i];
        const W raised = q[0] + 2;
        if (q[-1] < raised) {
            update_from(w, path[i]);
            return;
        }
        q[0] = raised;
        // Above the leaf, the node at path[i] is the parent of the one at
        // path[i-1].
        if (groups && i > 0) settle_group(top - ((path[i - 1] - 1) >> 1), path[i], q[-1] == raised);
    }
    w[0] += 2;
}

template <bool planned, class W>
AHUFF_FORCE_INLINE inline void symbol_tree::raise_walked(W* w, const std::uint32_t* node, const std::uint32_t* path,
                                                         std::uint32_t leaf, std::uint32_t s,
                                                         const std::uint32_t* over, const wide_end& e) {
    // The raise of the place at p, unless its check fails: then the
    // general update from there, and false. Planned, the tree is not bare
    // and the alphabet large: the general update is update_wide.
    auto raised_at = [&](std::uint32_t p) {
        W* const q = w + p;
        const W raised = q[0] + 2;
        if (q[-1] < raised) [[unlikely]] {
            if constexpr (planned)
                update_wide(w, p);
            else
                update_from(w, p);
            return false;
        }
        q[0] = raised;
        return true;
    };
    // A leaf right behind its parent is raised without a check (see
    // raise_path): the parent is the place walked before it, or the one
    // over them. (Where the parent is in the top, the top's margin would
    // make the check pass; at the root, as in a tree of one symbol and the
    // escape node, the check would fail.)
    //
    // Planned, the leaf's update is taken inline: on PCM nearly every
    // symbol fails its leaf's check. The top holds internal nodes only, so
    // the update cannot end at the leaf.
    if (path[1] + 1 == leaf) {
        w[leaf] += 2;
    } else if constexpr (planned) {
        W* const q = w + leaf;
        if (q[-1] < q[0] + 2) [[unlikely]] {
            update_wide_leaf(w, e, leaf, s);
            return;
        }
        q[0] += 2;
    } else if (!raised_at(leaf)) {
        return;
    }
    // No place is tested against the top. The table's walk starts below it,
    // or at the top's place at the table's depth when the top reaches that
    // deep; the places of the top that the walk then passes are raised
    // here, and the count at the top's node over them raises the rest. A
    // direct raise of a node of the top only brings its stored weight to
    // its true one (see fixed_top.hpp).
    //
    // The internal nodes above the leaf, in a loop of their own while no
    // group is live, and else with each node's group settled: the node at
    // path[i] is read from node_, where the walk read it.
    if (live_groups_ == 0) {
        for (const std::uint32_t* at = path + 1; at != over; ++at)
            if (!raised_at(*at)) return;
    } else {
        // pos_'s table in a local: the rare calls out of settle_group had
        // it loaded again at each place.
        const std::uint32_t* const place_of = pos_.data();
        for (const std::uint32_t* at = path + 1; at != over; ++at) {
            const std::uint32_t p = *at;
            if (!raised_at(p)) return;
            const std::uint32_t x = node[p];
            // The weights through a 64-bit place: from a 32-bit p - 1, the
            // one before took an instruction more.
            const W* const q = w + p;
            settle_group(x, place_of[x], p, q[-1] == q[0]);
        }
    }
    if constexpr (planned)
        count_at(*over);
    else
        w[0] += 2;
}

// One place of the cached raise: w[p] += 2, unless the node would then
// meet the one before it (w[p-1] < w[p] + 2); false then, with nothing
// changed. `low` takes the raised weight's low 32 bits.
template <class W>
AHUFF_FORCE_INLINE inline bool raise_place(W* w, std::size_t p, std::uint32_t& low) {
    if constexpr (sizeof(W) == 4) {
        return raise_by_2_below_previous(w, p, low);
    } else {
        const W raised = w[p] + 2;
        if (w[p - 1] < raised) return false;
        w[p] = raised;
        low = std::uint32_t(raised);
        return true;
    }
}

template <class W>
AHUFF_FORCE_INLINE inline bool raise_place(W* w, std::size_t p) {
    std::uint32_t raised;
    return raise_place(w, p, raised);
}

// The general update's moves while bare() holds: nothing beside the tree
// needs to hear of them (no code cached, no entry filled, nothing
// deferred, no group), so the exchanges are written out here, and the
// leaf's step comes first, apart from its ancestors' (every node after it
// is internal). Where the nodes near the root of a small tree trade
// places at every symbol, the calls and the caches' checks around each
// move had cost more than the moves. Everything it reads is in the
// bare_tree, locals of the loop that calls it: the weights' stores could
// be any member as far as the compiler knows.
template <class W>
struct symbol_tree::bare_tree {
    std::uint32_t* node;
    std::uint32_t* pos;
    W* w;
    std::uint32_t top, size;

    // Places are 64-bit here: they index the tables, and a 32-bit place
    // took a widening move before each load (few16 decoded by widecoder:
    // 4% of its instructions).
    using place = std::size_t;

    AHUFF_FORCE_INLINE place parent_of(place q) const { return place(top) - ((q - 1) >> 1); }
    // The place of that parent: pos[parent_of(q)], reached from the end of
    // pos_'s nodes, which saves an instruction at every level of a climb.
    AHUFF_FORCE_INLINE place place_above(place q) const {
        const std::uint32_t* const end = pos + top + 1;
        return end[-std::ptrdiff_t((q + 1) >> 1)];
    }
    // The leader of the block that ends at q: most blocks near the root of
    // a small tree are one node long and most others a few, which a walk
    // finds sooner than the search (on patterns of 4 to 8 symbols, 5 to 7%
    // fewer instructions in all; the code around it comes out a little
    // worse where no block is searched, up to 4% on `ab`).
    // v is the weight at q, which the caller has read.
    AHUFF_FORCE_INLINE place leader_of(place q, W v) const {
        for (unsigned step = 0; step < 4; ++step, --q)
            if (w[q - 1] != v) return q;
        return block_leader(w, std::uint32_t(q));
    }
    // Two nodes trade places.
    AHUFF_FORCE_INLINE void trade(place a, place q) const {
        const std::uint32_t y = node[a], z = node[q];
        node[a] = z;
        pos[z] = std::uint32_t(a);
        node[q] = y;
        pos[y] = std::uint32_t(q);
    }
    // The node at q goes to a, and those at a..q-1 one place on.
    AHUFF_FORCE_INLINE void rotate(place a, place q) const {
        if (a + 1 == q) {
            trade(a, q);
            return;
        }
        const std::uint32_t z = node[q];
        for (place i = q; i > a; --i) {
            const std::uint32_t y = node[i - 1];
            node[i] = y;
            pos[y] = std::uint32_t(i);
        }
        node[a] = z;
        pos[z] = std::uint32_t(a);
    }

    // The update from the node at p.
    AHUFF_FORCE_INLINE void update(place p) const {
        if (p != 0 && node[p] < size) p = leaf_step(p);
        climb_from(p);
    }
    // The update of the leaf at p, whose parent is at `above`: a leaf that
    // stands right behind its parent is raised at once (see update_weights).
    // A decoder's walk and an encoder's climb know both, and that p holds a
    // leaf.
    // One climb after either: two inlined copies of it made the loops
    // larger for nothing.
    //
    // parent_kept: where the leaf only rises or passes its sibling, its
    // parent stays at `above`, and the climb starts there without reading
    // it again (widecoder on random pairs over 4 values and Fibonacci
    // words: 2.5 to 3.9% fewer instructions compressing, 3.6 to 4.1%
    // decompressing). The bare decoder's climbing loop does without it: there
    // `above` took a register that its moves then lacked (a zero stream
    // decoded 2.9% more).
    template <bool parent_kept = true>
    AHUFF_FORCE_INLINE void update_leaf(place p, place above) const {
        if (above + 1 == p) {
            w[p] += 2;
            p = above;
        } else if (!parent_kept) {
            p = leaf_step(p);
        } else if (raise_place(w, p)) {
            p = above;
        } else {
            p = leaf_moves_up(p, above);
        }
        climb_from(p);
    }
    // leaf_moves, returning the leaf's parent's place after them: `above`
    // still where the leaf only passed its sibling, as on a zero stream
    // at every step (its parent is that of both places of the pair).
    AHUFF_FORCE_INLINE place leaf_moves_up(place p, place above) const {
        const place l = leaf_moves(p);
        return l + 1 == p && !(p & 1) ? above : place_above(l);
    }

    // The leaf's own step, from its place p: it goes to the front of its
    // block, is raised, and passes the internal nodes one below its new
    // weight. Returns its parent's place.
    //
    // Both steps start with raise_place's one test: a node at least 2
    // lighter than the one before it meets neither its block nor one to
    // pass (it is never heavier), and is only raised. Most steps of a deep
    // tree are that; the moves are apart.
    AHUFF_FORCE_INLINE place leaf_step(place p) const {
        if (!raise_place(w, p)) [[unlikely]]
            p = leaf_moves(p);
        return place_above(p);
    }
    // The node at p, of weight wt, passes the one before it, 1 heavier and
    // alone in its block (a zero stream's every step): one trade, without
    // the block's search or the rotation's loop.
    AHUFF_FORCE_INLINE void pass_lone(place p, W wt) const {
        trade(p - 1, p);
        w[p - 1] = wt + 2;
        w[p] = wt + 1;
    }
    // The leaf's moves, where the node before it is as heavy or 1 heavier;
    // returns its new place.
    AHUFF_FORCE_INLINE place leaf_moves(place p) const {
        const W wt = w[p];
        if (w[p - 1] == wt) {
            opaque(p);
            const place l = leader_of(p - 1, wt);
            trade(l, p);
            p = l;
            if (w[p - 1] != wt + 1) {
                w[p] = wt + 2;
                return p;
            }
        } else if (w[p - 2] != wt + 1) [[likely]] {
            opaque(p);
            pass_lone(p, wt);
            return p - 1;
        }
        const place a = leader_of(p - 1, wt + 1);
        rotate(a, p);
        w[a] = wt + 2;
        w[p] = wt + 1;
        return a;
    }
    // The internal nodes' steps, from the one at p up to the root.
    AHUFF_FORCE_INLINE void climb_from(place p) const {
        while (p != 0) {
            if (!raise_place(w, p)) [[unlikely]]
                p = internal_moves(p);
            else
                p = place_above(p);
        }
        w[0] += 2;
    }
    // The update of the leaf at p under `above`, for the bare decoder's
    // climbing loop: the same moves as update_leaf<false>, with the step
    // that nearly every node of a zero stream's tree takes (it passes its
    // sibling, 1 heavier and alone in its block) told apart from the
    // weights that the raise's test has read, so that the moves do not
    // read them again.
    AHUFF_FORCE_INLINE void update_leaf_passing(place p, place above) const {
        if (above + 1 == p) {
            w[p] += 2;
            p = above;
        } else {
            const W wt = w[p], before = w[p - 1];
            if (before >= wt + 2)
                w[p] = wt + 2;
            else if (before != wt && w[p - 2] != wt + 1)
                pass_lone(p--, wt);
            else
                p = leaf_moves(p);
            p = place_above(p);
        }
        climb_passing(p);
    }
    // climb_from, with the step that passes a lone sibling as above.
    AHUFF_FORCE_INLINE void climb_passing(place p) const {
        while (p != 0) {
            const W wt = w[p], before = w[p - 1];
            if (before >= wt + 2) {
                w[p] = wt + 2;
                p = place_above(p);
            } else if (before != wt && w[p - 2] != wt + 1) {
                const place next = place_above(p);
                pass_lone(p, wt);
                p = next;
            } else {
                p = internal_moves(p);
            }
        }
        w[0] += 2;
    }
    // An internal node's step where the node before it is as heavy or 1
    // heavier: returns the place of its parent before the moves.
    AHUFF_FORCE_INLINE place internal_moves(place p) const {
        // Opaque here too: GCC had made p's address for these moves in the
        // climb's common step, a register that the climb then lacked.
        opaque(p);
        const W wt = w[p];
        if (w[p - 1] == wt) {
            opaque(p);
            const place l = leader_of(p - 1, wt);
            rotate(l, p);
            p = l;
        } else if (w[p - 2] != wt + 1) [[likely]] {
            opaque(p);
            const place next = place_above(p);
            pass_lone(p, wt);
            return next;
        }
        const place next = parent_of(p);
        if (w[p - 1] == wt + 1) {
            const place a = leader_of(p - 1, wt + 1);
            trade(a, p);
            w[a] = wt + 2;
            w[p] = wt + 1;
        } else {
            w[p] = wt + 2;
        }
        return pos[next];
    }
};

template <class W>
symbol_tree::bare_tree<W> symbol_tree::bare_here(W* w) {
    return {node_.data(), pos_.data(), w, root(), alphabet_size};
}

// A known symbol's code and update in the bare form, from its leaf at p:
// the climb gathers the code's bits, the leaf's lowest, and keeps the
// parent's place; a path of more than 64 edges goes the long way.
template <bool in_run, class Sink, class W>
AHUFF_FORCE_INLINE inline void symbol_tree::code_bare(Sink& out, const bare_tree<W>& t, std::uint32_t leaf) {
    // 64-bit places, as the update's (see bare_tree).
    const std::size_t p = leaf;
    std::size_t above = t.place_above(p), q = above;
    std::uint64_t bits = p & 1;
    unsigned length = 1;
    for (; q != 0 && length < 64; ++length) {
        bits |= std::uint64_t(q & 1) << length;
        q = t.place_above(q);
    }
    if (q == 0) [[likely]] {
        if constexpr (in_run)
            out.put_first_bits(bits, length);
        else
            out.put_code_bits(bits, length);
    } else {
        if constexpr (in_run) out.begin_symbol_out();
        send_climbed(out, climb(leaf));
    }
    t.update_leaf(p, above);
}

template <bool leaf_passes, class W>
AHUFF_FORCE_INLINE inline unsigned symbol_tree::raise_cached_head(W* w, const leaf_code& c) {
    // No branch: a spare slot takes it when there is no shortcut (and
    // where the leaf's place is known to pass, the spare's raise is left
    // out as well).
    if constexpr (leaf_passes)
        w[c.path[0]] += 2;
    else
        w[c.first] += 2;
    // Unrolled, with a failed check leaving through a stub of its own,
    // each place is six instructions (see raise_place): at this speed
    // their number is what counts.
    unsigned failed;
AHUFF_UNROLL(8)
    for (unsigned i = leaf_passes; i < chunk; ++i) {
        if (!raise_place(w, c.path[i])) {
            failed = i;
            goto fail;
        }
    }
    // The place after the chunk: the root's (0) for a path the chunk
    // holds. When it stood apart at planning, so does everything above
    // it, with a margin that covers every eager raise of the segment:
    // nothing there can take part in an exchange before the segment ends,
    // and the rest of the raise waits there as a count. The root stands
    // apart in every planned segment, so that short paths and long ones
    // take the same way there: which of the two a leaf has is as good
    // as random (on a shared library, paths longer than the chunk are
    // three in four of the eager raises), and the branch between them had
    // been a fifth of the decoder's mispredicted branches on PCM. The
    // place's mark and count stand at fixed distances from its weight (see
    // code_tree::marks): one test and one addition from the same base.
    {
        const std::uint32_t q = c.path[chunk];
        if constexpr (sizeof(W) == 4) {
            if (add_2_where_marked<marks, counts>(w, q)) [[likely]]
                return 0;
        }
        if (q != 0) return rest_of_path;
    }
    w[0] += 2;
    return 0;
fail:
    return 1 + failed;
}

template <class W>
AHUFF_FORCE_INLINE inline unsigned symbol_tree::raise_near_head(W* w, const leaf_code& c) {
    static_assert(near_levels == 4, "two places, and two more");
    w[c.first] += 2;
    // Past the path, spares, whose check always passes. The second pair
    // only for paths of more than two: a few leaves that take nearly
    // every symbol are alike deep, and the branch follows them.
    if (!raise_place(w, c.path[0])) return 1;
    if (!raise_place(w, c.path[1])) return 2;
    if (c.levels > 2) {
        if (!raise_place(w, c.path[2])) return 3;
        if (!raise_place(w, c.path[3])) return 4;
    }
    w[0] += 2;
    return 0;
}

template <bool with_bits, class Sink>
AHUFF_FORCE_INLINE inline void symbol_tree::send_climbed(Sink& out, std::uint32_t n) {
    // Root first: the path's last position first. Whole words, the first
    // one partial; nearly always one word, gathered by the climb.
    if (with_bits && n <= 64) [[likely]] {
        if (n) out.put_code_bits(climbed_bits_, n);
        return;
    }
    std::uint32_t i = n;
    while (i) {
        const unsigned take = (i % 64) ? i % 64 : 64;
        std::uint64_t word = 0;
        for (unsigned k = 0; k < take; ++k) word = (word << 1) | (scratch_[--i] & 1);
        out.put_code_bits(word, take);
    }
}

// In a large alphabet no path is cached, and a known symbol climbed for
// its code and then raised the same path again. Both go leaf first, so they
// are one climb: each place is raised as the climb passes it (the check
// of raise_path: nothing moves while it passes), and from the first place
// that fails it the climb only gathers the code; the general update then
// starts at that place, once the code is out. Each level is then read
// once, not twice.
template <bool in_run, bool leaf_inline, class W, class Sink>
AHUFF_FORCE_INLINE inline bool symbol_tree::code_climbing(Sink& out, W* w, std::uint32_t p, const climb_view& v,
                                                          std::uint32_t x) {
    std::uint32_t y = 0;  // the node at p, above the leaf
    std::uint32_t r = 0;  // its entry of pos_
    auto up = [&](std::uint32_t q) { return v.up(q, y, r); };
    // A known leaf is never at the root. It is raised without a check
    // when it stands right behind its parent (see raise_path).
    const std::uint32_t leaf = p;
    std::uint64_t bits = p & 1;
    std::uint32_t n = 1, failed = 0;
    p = up(p);
    if (p + 1 == leaf)
        w[leaf] += 2;
    else if (!raise_place(w, leaf)) {
        failed = leaf;
        if constexpr (in_run) ask_ahead_of_update(w, leaf, v);
    }
    if (!failed) {
        for (; v.goes_on(p); p = up(p)) {
            bits |= std::uint64_t(p & 1) << (n & 63);
            ++n;
            W* const q = w + p;
            const W raised = q[0] + 2;
            if (q[-1] < raised) {
                failed = p;
                p = up(p);
                break;
            }
            q[0] = raised;
            if (v.groups) settle_group(y, r, p, q[-1] == raised);
        }
    }
    // Past the failed place, only the code's bits (on the library, two
    // levels of three are climbed here).
    if (failed) {
        for (; v.goes_on(p); p = v.up(p, y)) {
            bits |= std::uint64_t(p & 1) << (n & 63);
            ++n;
        }
    }
    // The places are not kept: the rare code of more than 64 bits, which
    // needs them, climbs again from the leaf (nothing has moved: the
    // raises below a failed place pass their checks, and a group that a
    // raised node leaves or joins keeps its places).
    auto send_long = [&] {
        if constexpr (in_run) out.begin_symbol_out();
        send_climbed<true>(out, climb<true>(leaf));
    };
    std::uint64_t code = 0;
    std::uint32_t length = n;
    // The climb stopped at the top or at the root, which may be in it.
    const bool top = p != 0 || v.at_top(0);
    if (top) {
        code = v.code[p];
        length += std::uint32_t(code >> code_shift);
    }
    if (length <= 64 && n < 64) [[likely]] {
        const std::uint64_t word = (code & code_mask) << n | bits;
        if constexpr (in_run)
            out.put_first_bits(word, length);
        else
            out.put_code_bits(word, length);
    } else {
        send_long();
    }
    // The general update, for a large alphabet (never bare here: see
    // code_known) update_wide's. In the loop over a large tree, the
    // leaf's own is taken inline: most failed checks are the leaf's (on
    // the library nearly all), and on PCM the call cost more time than
    // the leaf's moves. (Over a small tree, whose lines are near, the copy
    // in the loop saved instructions but cost time: headers 1 to 4%.)
    // The top holds internal nodes only, so the update cannot end at the
    // leaf.
    if (failed) {
        if constexpr (leaf_inline) {
            if (failed == leaf) {
                update_wide_leaf(w, v.bounds(), leaf, x);
                return true;
            }
        }
        update_wide(w, failed);
        return true;
    }
    if (top)
        ++v.count[p];
    else
        w[0] += 2;
    return false;
}

template <class Sink>
AHUFF_FORCE_INLINE inline void symbol_tree::send_path(Sink& out, std::uint32_t x) {
    send_climbed<true>(out, climb<true>(pos_[x]));
}

// A deferred leaf: its own place is raised and checked, its ancestors'
// raise counted. A failed check is an exchange: the general update then
// runs from the leaf, which applies the count before the leaf moves. A
// count that reaches the leaf's budget is applied, and the leaf's further
// updates in the segment are not deferred.
template <class W>
AHUFF_FORCE_INLINE inline bool symbol_tree::defer_update(W* w, leaf_code& c) {
    std::uint32_t raised;
    if (!raise_place(w, c.own, raised)) return false;
    // The count is the growth of the weight, so the budget's check is one
    // comparison, modulo 2^32 (the growth is far smaller).
    if (std::int32_t(raised - c.limit) >= 0) [[unlikely]]
        flush_count(std::uint32_t(&c - codes_.data()));
    return true;
}

template <class W>
AHUFF_FORCE_INLINE inline std::uint32_t symbol_tree::raise_deferred(W* w, leaf_code& c) {
    if (defer_update(w, c)) [[likely]]
        return 1;
    // The general update raises the leaf's own weight, which counts the
    // deferred updates: the count is applied first.
    flush_count(std::uint32_t(&c - codes_.data()));
    update_from(w, c.own);
    if constexpr (sizeof(W) == 4)
        if (w32_[0] >= wide_limit_) widen();
    return eager_cost_;
}

template <class Sink>
AHUFF_FORCE_INLINE inline void symbol_tree::code_known(Sink& out, std::uint32_t s) {
    leaf_code* c = codes_.empty() ? nullptr : &codes_[s];
    if (!(c && c->kind != leaf_state::not_cached)) {
        // The bare form (see bare()): the climb for the code, then the
        // update from the leaf (a third fewer instructions on patterns of
        // a few pairs). Tested apart in each alphabet's branch: in one test
        // ahead of both, it cost the cached symbols' path registers.
        if (!c) {
            if (bare())
                on_weights([&](auto* w) { code_bare(out, bare_here(w), pos_[s]); });
            else
                on_weights([&](auto* w) { code_climbing(out, w, pos_[s], climb_view_here()); });
            tick(eager_cost_);
            return;
        }
        if (bare()) [[unlikely]] {
            on_weights([&](auto* w) { code_bare(out, bare_here(w), pos_[s]); });
            tick(eager_cost_);
            return;
        }
        // Small alphabets nearly always keep the path, whose code the
        // cache entry takes.
        const std::uint32_t n = climb_ungrouped(pos_[s]);
        if (!remember(*this, *c, n)) {
            send_climbed(out, n);
            raise(scratch_.data(), n, climbed_shortcut(n));
            tick(eager_cost_);
            return;
        }
    }
    if constexpr (requires { out.put_code_word(c->code); })
        out.put_code_word(c->code);
    else
        out.put_code_bits(c->code.bits(), c->code.count);
    update_cached(*c);
}

AHUFF_FORCE_INLINE inline void symbol_tree::raise_known(std::uint32_t s) {
    leaf_code* c = codes_.empty() ? nullptr : &codes_[s];
    if (!(c && c->kind != leaf_state::not_cached)) {
        if (c && bare()) [[unlikely]] {
            raise_bare(pos_[s]);
            return;
        }
        // Only large alphabets, which have no cache, have groups.
        const std::uint32_t n = c ? climb_ungrouped(pos_[s]) : climb(pos_[s]);
        if (!c || !remember(*this, *c, n)) {
            raise_climbed(n);
            tick(eager_cost_);
            return;
        }
    }
    update_cached(*c);
}

// Sends the code of s through sink.put_code_bits(bits, count) (first bit
// sent highest, count <= 64), then updates the model. A symbol of N or more
// is coded as symbol 0.
inline code_bits encode_unseen(const symbol_tree& tree, unseen_pool& pool, std::uint32_t s) {
    return encode_unseen(tree.escape - tree.alphabet_size, pool, s);
}

template <class Sink>
void encode_symbol(symbol_tree& tree, unseen_pool& pool, Sink& out, std::uint32_t s) {
    if (s >= tree.alphabet_size) s = 0;
    if (!tree.is_new(s)) {
        tree.code_known(out, s);
        return;
    }
    tree.send_path(out, tree.escape);
    const code_bits c = encode_unseen(tree, pool, s);
    if (c.count) out.put_code_bits(c.bits, c.count);
    tree.add_symbol(s);
    tree.update_weights(s);
}

template <class Source>
std::uint32_t decode_unseen(const symbol_tree& tree, unseen_pool& pool, Source& in) {
    return decode_unseen(tree.escape - tree.alphabet_size, pool, in);
}

// Reads one symbol's code through in.get_code_bit() (0 or 1) and updates the
// model. Any bit sequence leads to a symbol below N.
template <class Source>
std::uint32_t decode_symbol(symbol_tree& tree, unseen_pool& pool, Source& in) {
    std::uint32_t x = tree.root();
    while (x > tree.escape) x = tree.child(x, in.get_code_bit());
    if (x == tree.escape) {
        x = decode_unseen(tree, pool, in);
        tree.add_symbol(x);
        tree.update_weights(x);
        return x;
    }
    tree.raise_known(x);
    return x;
}

// decode_symbol on the code at the top of `bits`, whose first `room` bits
// (at most 64) are data bits: the symbol, and how many bits its code took;
// 0 bits, with nothing read and nothing changed, where the code may be
// longer than room (the escape node's path and the longest pool code).
struct word_symbol {
    std::uint32_t symbol;
    unsigned length;
};
inline word_symbol decode_symbol_in(symbol_tree& tree, unseen_pool& pool, std::uint64_t bits, unsigned room) {
    unsigned length = 0;
    const std::uint32_t x = tree.walk_word(bits, room, length);
    if (x == symbol_tree::none) return {0, 0};
    if (x != tree.escape) {
        tree.raise_known(x);
        return {x, length};
    }
    const std::uint32_t n = tree.escape - tree.alphabet_size;
    if (length + unseen_code_bits(n) > room) return {0, 0};
    unsigned more = 0;
    const std::uint32_t s = decode_unseen_at(n, pool, bits << length, more);
    tree.add_symbol(s);
    tree.update_weights(s);
    return {s, length + more};
}

// One stream's model: the tree and the pool of unseen symbols.
struct model {
    explicit model(std::uint32_t n, std::uint64_t wide_weight_limit = symbol_tree::default_wide_weight_limit,
                   std::uint32_t horizon = symbol_tree::default_horizon)
        : tree(n, wide_weight_limit, horizon) {
        init_pool(pool, n);
    }
    symbol_tree tree;
    unseen_pool pool;
};

}  // namespace ahuff
