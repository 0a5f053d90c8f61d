// The adaptive Huffman model: a code tree over N symbols with an escape node
// for the symbols not seen yet, and the pool that names a new symbol.
//
// Both sides start from the same empty tree and apply the same update after
// every symbol, so the stream carries nothing about the model.
//
// Representation. The tree is kept in the form of its order list: an array
// of node numbers by position, root first, and an array of weights by
// position. Every exchange the update makes moves a node's place in the
// tree and in the order list together, and the list always holds the root
// at position 0 followed by sibling pairs at positions (1,2), (3,4), ... .
// From that follow the facts this file relies on:
//   - a node's branch bit is 1 at odd positions and 0 at even ones;
//   - the parent of the pair at positions (2k+1, 2k+2) is node 2N-1-k, so an
//     internal node x has child1 at position 2(2N-1-x)+1 and child0 right
//     after it;
//   - weights never increase along the list, so a block of equal weights is
//     a contiguous run of positions, and its leader is its first position.
// An exchange is then a swap of two array entries, passing a block of
// internal nodes one at a time is a rotation of a slice, and a leader is
// found by a galloping search back over the weights, in steps of 1, 2, 4,
// ... and then by halving: a few probes for the short blocks of a settled
// tree, and no more than about 2 log2(N) for the long blocks of leaves of
// equal count that large alphabets build. In large alphabets the blocks of
// internal nodes that leaves pass grow long too; those become groups whose
// positions move with one addition (see "groups" below).
//
// Speed. Most updates change weights only: on text less than one symbol in
// a hundred makes an exchange, and nearly all exchanges are among the light
// nodes at the end of the list. Two caches rest on that:
//   - per leaf (small alphabets), its code word and the positions of its
//     path, so that coding a known symbol sends one word and raises the
//     weights along a stored path without climbing the tree. An exchange
//     drops the entries of the leaves below the nodes it moves, and only
//     those;
//   - for decoding, a table on the first table_bits bits of a code, filled
//     lazily, which gives the node those bits lead to. The entries that
//     went through a position are those whose index starts with the
//     position's code, one range of the table; an exchange drops that
//     range for each position it touches within table_bits of the root.
// With the path known, the update of a known symbol checks each node on it
// against the node before it in the list; only where a node would meet or
// pass its neighbour does the general update take over, from there up.
//
// Deferred raises. Raising a path is most of the cost of a known symbol:
// each place reads a weight that the previous symbols may just have
// written. Yet the heavy internal nodes of a settled tree stand far apart
// in weight, and move only when a lighter neighbour catches up.
//
// Updates come in segments. At a segment's start each cached leaf whose
// internal ancestors stand far enough apart (below) is marked deferred and
// given a budget. Within the segment its updates raise the leaf itself,
// checked as ever, and only count the raise of its ancestors, applied at
// the segment's end, or first thing when the leaf has to move (its check
// failed). A leaf whose count reaches its budget has it applied then, and
// is not deferred for the rest of the segment. A segment ends after E
// updates that were not deferred, after L updates in all, or before a new
// symbol.
//
// Over a segment, then, a node grows by at most twice the budgets of the
// deferred leaves below it plus 2E, and no position's weight by more than
// 2L (the list is the weights in order, and an update adds at most 2 to
// any of them). A node that stands further than that, plus 2, from the
// node before it, and whose lighter neighbour stands as far below it,
// takes part in no exchange in the segment: it stays, and each of its
// raises is a plain +2. Budgets are set in proportion to the leaves'
// weights, so that a node's budgets add up to no more than a fixed share
// of its own weight, and the test needs only the weights at hand.
//
// Every other update runs as before, on stored weights that lag behind at
// those ancestors. Every comparison made there comes out as it would on
// the true weights, since those positions stand 2 or more from everything
// near them either way, and the stored weights stay in order.
//
// Weights are 32-bit while the root's weight (the largest) stays below a
// limit, 2^31 by default, and move to 64 bits when it passes it, far from
// overflow, so that runs of any length stay exact.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "bitstream/code_bits.hpp"
#include "common/compiler.hpp"
#include "model/unseen_pool.hpp"

namespace ahuff {

class symbol_tree {
public:
    static constexpr std::uint32_t none = 0xffffffffu;
    static constexpr std::uint64_t default_wide_weight_limit = std::uint64_t(1) << 31;
    // Measured on the bench files, in instructions: 3072 took 4% off
    // the shared library against 2048 and 1% off text, both ways; 4096
    // was 1% better still on the library but worse on text and headers,
    // and 1024 and 8192 were worse on every file.
    static constexpr std::uint32_t default_horizon = 3072;

    // The empty tree: the root, node 2N-1, is the escape node alone. The
    // weights move to 64 bits once the root's weight reaches
    // wide_weight_limit (at most 2^32 - 8; lowered only by tests). Raises
    // are deferred in segments whose scale is `horizon` (see above and
    // segment_cap; 1 or more, changed only by tests).
    explicit symbol_tree(std::uint32_t n, std::uint64_t wide_weight_limit = default_wide_weight_limit,
                         std::uint32_t horizon = default_horizon);

    std::uint32_t escape;         // node number of the escape node
    std::uint32_t alphabet_size;  // N

    std::uint32_t root() const { return 2 * alphabet_size - 1; }
    bool is_new(std::uint32_t s) const { return pos_[s] == none; }
    bool wide_weights() const { return wide_; }

    // Longest code (path plus pool code) the next symbol can take, in bits.
    // A path passes at most every internal node once; a pool code is at
    // most 17 bits.
    std::uint64_t max_code_bits() const { return std::uint64_t(root() - escape) + 18; }

    // Node number of the parent of the node at position p (p > 0).
    std::uint32_t parent_at(std::uint32_t p) const { return root() - ((p - 1) >> 1); }
    std::uint32_t position(std::uint32_t node) const { return where(node); }
    std::uint32_t node_at(std::uint32_t p) const { return node_[p]; }
    // Child reached from internal node x by code bit b.
    std::uint32_t child(std::uint32_t x, unsigned b) const { return node_[2 * (root() - x) + 2 - b]; }

    // The node fields as the plain linked form would hold them; for tests
    // and tools, not for the hot path.
    std::uint32_t branch_bit(std::uint32_t n) const;
    std::uint32_t parent(std::uint32_t n) const;
    std::uint32_t order_next(std::uint32_t n) const;
    std::uint32_t order_prev(std::uint32_t n) const;
    std::uint32_t child0(std::uint32_t n) const;
    std::uint32_t child1(std::uint32_t n) const;
    std::uint64_t weight(std::uint32_t n) const;
    std::uint32_t list_length() const { return last_ + 1; }

    // Gives a new symbol its leaf (the escape node splits, or, for the last
    // unseen symbol, the leaf takes the escape node's place).
    void add_symbol(std::uint32_t s);
    // Raises the weights from leaf q up to the root, exchanging nodes to
    // keep the order.
    void update_weights(std::uint32_t q);

    // Checks the position form against itself: weights never increase and
    // the position tables are inverse. For tests.
    bool consistent() const;

    // ---- the fast paths ----------------------------------------------------

    // Sends the code of leaf s (in the tree) to sink.put_code_bits, then
    // raises its weights: all of encode_symbol for a known symbol.
    template <class Sink>
    AHUFF_FORCE_INLINE void code_known(Sink& out, std::uint32_t s);
    // The update of a known leaf s, as update_weights(s), using its cached
    // path when there is one.
    AHUFF_FORCE_INLINE void raise_known(std::uint32_t s);

    // The cached code word of known leaf s, or nullptr while none is cached.
    const code_word* cached_code(std::uint32_t s) const {
        if (codes_.empty() || !codes_[s].kind) return nullptr;
        return &codes_[s].code;
    }

    // Applies the deferred raises now and starts a new segment. Nothing
    // observable changes; for tools that read the stored weights.
    void settle();

    // Codes of(i), of(i+1), ... below n through out.run_words for as long
    // as each is a cached leaf that needs nothing rarer (see cached_words),
    // while some leaves are deferred; returns where it stopped. The symbol
    // that ends a segment is left to code_known.
    template <class Burst, class Of>
    AHUFF_FORCE_INLINE std::size_t code_deferred_run(Burst& out, std::size_t i, std::size_t n, Of&& of);
    template <class Of>
    std::size_t cached_words(word_run& io, std::size_t i, std::size_t end, Of of);
    // The update of known leaf s, out of the loop above.
    AHUFF_NO_INLINE void raise_known_call(std::uint32_t s) { raise_known(s); }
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
    // that leaves too few bits in its word; end_state follows the codes.
    // Returns the new k.
    template <class Put>
    std::size_t decode_words(const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last, int& end_state,
                             std::size_t k, std::size_t limit, Put put);
    // Its form for large alphabets, with no code cached (see there).
    template <class Put>
    std::size_t decode_wide_words(const std::uint8_t* input, std::uint64_t& pos, std::uint64_t last,
                                  int& end_state, std::size_t k, std::size_t limit, Put put);

    // Sends the path bits of node x, root first, through sink.put_code_bits.
    template <class Sink>
    AHUFF_FORCE_INLINE void send_path(Sink& out, std::uint32_t x);

    // The node that the first bits of `top` (first bit highest) lead to
    // from the root, and how many bits that takes: a leaf or the escape
    // node, or an internal node after table_bits bits.
    static constexpr unsigned table_bits = 10;
    std::pair<std::uint32_t, unsigned> lookup(std::uint64_t top) {
        const std::uint32_t i = std::uint32_t(top >> (64 - table_bits));
        const std::uint32_t e = table_[i];
        if (e != none) return {e & node_bits, e >> 24};
        return fill_entry(i);
    }
    // A table entry: the node, flagged when it is the escape node or an
    // internal one (the decoder's rare cases, told apart without the
    // escape node's number at hand), and the code's length.
    static constexpr std::uint32_t below_flag = 1u << 23, node_bits = below_flag - 1;
    std::uint32_t table_entry(std::uint32_t x, unsigned length) const {
        return x | (x >= escape ? below_flag : 0) | length << 24;
    }

private:
    // Paths up to this many edges are cached per leaf, in alphabets of up
    // to 256 symbols (positions then fit 16 bits). 22 edges cover nearly
    // every code a settled tree gives, and the entry fills a cache line.
    //
    // The raise along a cached path always runs over the first `chunk`
    // places: shorter paths are padded with spare positions past the list,
    // each behind a position of the largest weight, so that their check
    // always passes and their raises (which may wrap) do no harm. A loop
    // of as many rounds as the path is long would end in a mispredicted
    // branch on nearly every symbol, and the next symbol would wait for
    // it; most codes of a settled byte alphabet are 8 bits or shorter.
    // Each place has a spare of its own, so that the padding does not
    // chain one raise to the next through the same memory.
    static constexpr unsigned cached_edges = 19;
    static constexpr unsigned chunk = 8;
    static constexpr std::uint32_t cached_alphabet = 256;
    enum : std::uint8_t { not_cached = 0, cached = 1, deferred = 2 };
    struct leaf_code {
        code_word code;              // the path bits
        std::uint8_t kind = not_cached;  // deferred: cached, its ancestors raised at the segment's end
        std::uint8_t levels = 0;     // entries of path in use
        std::uint16_t first = 0;     // raised without a check: the leaf if it stands right
                                     // behind its parent, else the no_shortcut() slot
        std::uint16_t own = 0;       // the leaf's position, while deferred
        std::uint16_t path[cached_edges] = {};  // the positions to check and raise, leaf side first
        // While deferred: the leaf's weight (its low 32 bits) at which the
        // updates counted reach its budget. The count itself is the
        // weight's growth since the segment's start (see deferred_from_).
        std::uint32_t limit = 0;
    };
    static_assert(sizeof(leaf_code) == 64, "one cache line per leaf");

    template <class W>
    W* weights();
    // f(weights) on the weights in use; the narrow ones widen afterwards
    // once the root's weight has reached the limit.
    template <class F>
    AHUFF_FORCE_INLINE void on_weights(F&& f) {
        if (wide_) {
            f(w64_.data());
        } else {
            f(w32_.data());
            if (w32_[0] >= wide_limit_) widen();
        }
    }
    template <class W>
    const W* weights() const;

    // The node at position p is about to move, or another to take its
    // place: the cached codes of the leaves below it are dropped, and the
    // table entries that went through p.
    void moving(std::uint32_t p) {
        forget_entries(p);
        if (p <= codes_watch_ && !codes_.empty()) forget_codes_below(node_[p]);
    }
    // The same, when leaf (or escape node) x takes p's place: the table
    // entries through p then all lead to x, after as many bits as p is
    // deep, and are written so at once instead of dropped and filled
    // again one by one (on binary data, where leaves trade places all
    // the time, the fills were a tenth of decoding).
    void moving(std::uint32_t p, std::uint32_t x) {
        forget_entries(p, x);
        if (p <= codes_watch_ && !codes_.empty()) forget_codes_below(node_[p]);
    }
    // The table half of moving.
    void forget_entries(std::uint32_t p, std::uint32_t x = none) {
        if (p <= table_watch_) forget_entries_through(p, x);
    }
    void forget_entries_through(std::uint32_t p, std::uint32_t x = none);
    void forget_codes_below(std::uint32_t x);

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
    // The shape of a segment, from the horizon H: at most L = 4H updates,
    // of which at most E = H/8 not deferred; budgets add up to 2H at the
    // root; a leaf whose budget would stay below least_budget is not worth
    // deferring (it would spend it at once, and the count's climb costs
    // more than the raises it saves). Measured: 4 and 2 alike, and below
    // 8 (the bound before) 1% fewer instructions on a shared library,
    // where most leaves that are not deferred are light ones.
    static std::uint32_t segment_cap(std::uint32_t h) { return 4 * h; }
    static std::uint32_t eager_limit(std::uint32_t h) { return std::max<std::uint32_t>(1, h / 8); }
    static std::uint32_t budget_scale(std::uint32_t h) { return 2 * h; }
    static std::uint32_t least_budget(std::uint32_t h) { return std::clamp<std::uint32_t>(h / 128, 1, 4); }
    template <class W>
    void apply_deferred(W* w);
    // Adds `add` to the weight at position p and at every place above it.
    template <class W>
    void add_from(W* w, std::uint32_t p, W add) {
        for (; p != 0; p = where(parent_at(p))) w[p] += add;
        w[0] += add;
    }
    // One raise of the place at position q (stamped apart) and of every
    // place above it, left as a count.
    void count_raise_at(std::uint32_t q) {
        if (!pend_[q]) pend_at_[pend_count_++] = std::uint16_t(q);
        pend_[q] += 2;
    }
    template <class W>
    void plan_segment(const W* w);
    // Ends the segment before the tree grows: the next update starts a new one.
    void end_segment();
    // What the deferred updates add to the weight of the node at p.
    std::uint64_t deferred_at(std::uint32_t p) const;
    // Leaf x is about to move: its count, if it has one, is applied, and
    // it is no longer deferred.
    void flush_leaf(std::uint32_t x) {
        if (x < alphabet_size && !codes_.empty() && codes_[x].kind == deferred) flush_count(x);
    }
    // The updates of leaf s whose ancestors' raise waits: 0 unless it is
    // deferred. Its own weight has taken them all.
    std::uint32_t pending(std::uint32_t s) const {
        if (codes_[s].kind != deferred) return 0;
        const std::uint32_t p = codes_[s].own;
        return (std::uint32_t(wide_ ? w64_[p] : w32_[p]) - deferred_from_[s]) / 2;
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
        if (c.kind == deferred) {
            tick(wide_ ? raise_deferred(w64_.data(), c) : raise_deferred(w32_.data(), c));
        } else {
            raise(c);
            tick(eager_cost_);
        }
    }
    // Applies every deferred count; the weights may widen then.
    void apply_segment();

    void place(std::uint32_t p, std::uint32_t node) {
        if (pos_[node] != none && (pos_[node] & grouped)) leave_group(node);
        node_[p] = node;
        pos_[node] = p;
    }
    void swap_nodes(std::uint32_t a, std::uint32_t b);  // positions a < b
    void rotate_to(std::uint32_t a, std::uint32_t p);   // node at p to a, a..p-1 down one

    // Climbs from position p into scratch_ (p first); returns the number of
    // edges. For the encoder (with_bits), the code's last 64 bits are
    // gathered on the way into climbed_bits_ (a node's branch bit is its
    // position's lowest bit).
    // Everything it reads is a local: its stores could be any member as
    // far as the compiler knows, and a large alphabet's paths are long.
    template <bool with_bits = false>
    std::uint32_t climb(std::uint32_t p) {
        return climb_on<with_bits>(p, 0, 0);
    }
    // The same, going on from position p with n edges (and their bits)
    // climbed already.
    template <bool with_bits>
    std::uint32_t climb_on(std::uint32_t p, std::uint32_t n, std::uint64_t bits) {
        std::uint32_t* const out = scratch_.data();
        const climber c = climber_here();
        std::uint32_t y;
        while (p != 0) {
            out[n] = p;
            if constexpr (with_bits) bits |= std::uint64_t(p & 1) << (n & 63);
            ++n;
            p = c.up(p, y);
        }
        if constexpr (with_bits) climbed_bits_ = bits;
        return n;
    }
    // One level of a climb from locals: the position of the parent of the
    // node at position q (as where(parent_at(q))), whose number goes to y.
    struct climber {
        const std::uint32_t* pos;
        const std::uint32_t* base;
        const std::uint32_t* off;
        std::uint32_t top;
        std::uint32_t up(std::uint32_t q, std::uint32_t& y) const {
            y = top - ((q - 1) >> 1);
            const std::uint32_t r = pos[y];
            if (r & grouped) [[unlikely]]
                return base[r & ~grouped] + off[top - y];
            return r;
        }
    };
    climber climber_here() const { return {pos_.data(), group_base_.data(), group_off_.data(), root()}; }
    // Whether the leaf just climbed from stands right behind its parent.
    bool climbed_shortcut(std::uint32_t n) const { return (n >= 2 ? scratch_[1] : 0) + 1 == scratch_[0]; }
    // A large alphabet's known symbol at position p, coded and raised in
    // one climb (see there).
    template <class W, class Sink>
    AHUFF_FORCE_INLINE void code_climbing(Sink& out, W* w, std::uint32_t p);
    // with_bits: the climb gathered its code bits.
    template <bool with_bits = false, class Sink>
    AHUFF_FORCE_INLINE void send_climbed(Sink& out, std::uint32_t n);
    // Keeps the path just climbed (n edges) as c, if it is short enough.
    bool remember(leaf_code& c, std::uint32_t n);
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
    template <class W>
    AHUFF_FORCE_INLINE unsigned raise_cached_head(W* w, const leaf_code& c);
    template <class W>
    void raise_cached_rest(W* w, const leaf_code& c, unsigned left) {
        if (left == rest_of_path)
            raise_path(w, c.path + chunk, c.levels - chunk, false);
        else
            update_from(w, c.path[left - 1]);
    }
    static constexpr unsigned rest_of_path = chunk + 1;
    template <class W>
    AHUFF_FORCE_INLINE void raise_cached(W* w, const leaf_code& c) {
        if (const unsigned left = raise_cached_head(w, c)) raise_cached_rest(w, c, left);
    }
    // The rest, out of line, for the run loops (narrow weights only).
    AHUFF_NO_INLINE void raise_cached_rest_call(std::uint32_t s, unsigned left) {
        raise_cached_rest(w32_.data(), codes_[s], left);
    }
    // The cost of such a raise in the decoder's and the training's loops:
    // out of reach while no segment is planned (the weights may widen then).
    std::size_t eager_in_loop() const { return deferred_count_ ? eager_cost_ : std::size_t(1) << 40; }
    AHUFF_FORCE_INLINE void raise(const leaf_code& c) {
        on_weights([&](auto* w) { raise_cached(w, c); });
    }
    // Past the list: pairs of a position of the largest weight and a
    // spare, one for each place of the chunk.
    std::uint32_t spare(unsigned k) const { return 2 * alphabet_size + 2 * k + 1; }
    static constexpr unsigned spares = chunk;
    // After them, the slot a cached leaf without a shortcut has for `first`.
    std::uint32_t no_shortcut() const { return 2 * alphabet_size + 2 * spares; }
    template <class W>
    void update_from(W* w, std::uint32_t p);
    template <class W, bool counted>
    void update_from_in(W* w, std::uint32_t p);

    // ---- groups, for large alphabets ----
    //
    // Passing a block of internal nodes moves each of them one place on,
    // and in a large alphabet such blocks grow to thousands (on binary
    // data about 170 nodes are passed per symbol). A block of at least
    // group_min internal nodes that a leaf passes becomes a group: its
    // members keep an offset, the group a base, and the next pass moves
    // them all with one addition. A group stays one block: the node of
    // an internal block that is raised is always the first (it leaves the
    // group), and a node raised to the block's weight lands at its end (it
    // joins). A pass checks that its block is one whole group (every
    // member of a group has the block's weight, so a group of the block's
    // size is the block) and builds the group afresh otherwise.
    static constexpr std::uint32_t grouped = 0x80000000u;  // in pos_: the rest is the group
    static constexpr std::uint32_t group_min = 32;
    // Position of a node in the tree.
    std::uint32_t where(std::uint32_t y) const {
        const std::uint32_t p = pos_[y];
        if (p & grouped) [[unlikely]]
            return group_base_[p & ~grouped] + group_off_[root() - y];
        return p;
    }
    void leave_group(std::uint32_t y);
    // Internal node x at p has just been raised; joins: the node before it
    // has its new weight.
    void settle_group(std::uint32_t x, std::uint32_t p, bool joins) {
        if (pos_[x] & grouped) leave_group(x);
        const std::uint32_t z = node_[p - 1];
        if (joins && (pos_[z] & grouped)) {
            const std::uint32_t g = pos_[z] & ~grouped;
            pos_[x] = grouped | g;
            group_off_[root() - x] = p - group_base_[g];
            ++group_size_[g];
        }
    }
    void pass_block(std::uint32_t a, std::uint32_t p);  // the nodes at a..p-1, a block, move one place on
    // The leader of the block that holds p. In large alphabets the long
    // blocks are far from the node that joins or leaves them, and the
    // search starts from where the last one of the same weight ended
    // (see leader_hint_).
    template <class W>
    std::uint32_t leader(const W* w, std::uint32_t p);
    void widen();
    std::pair<std::uint32_t, unsigned> fill_entry(std::uint32_t i);

    std::vector<std::uint32_t> node_;   // by position
    std::vector<std::uint32_t> pos_;    // by node; none while outside the tree
    std::vector<std::uint32_t> w32_;    // weights by position, while narrow
    std::vector<std::uint64_t> w64_;    // weights by position, once wide
    bool wide_ = false;
    std::uint64_t wide_limit_;
    std::uint32_t last_ = 0;            // position of the escape node
    bool complete_ = false;             // every symbol has its leaf

    std::vector<leaf_code> codes_;      // by leaf, for small alphabets
    std::uint32_t codes_watch_ = 0;     // no path of a cached leaf goes below this position
    std::vector<std::uint32_t> stack_;  // for forget_codes_below
    std::uint32_t horizon_;             // sets the scale of a segment (see segment_cap)
    std::uint32_t segment_left_;        // what is left of this one
    std::uint32_t eager_cost_;          // an update not deferred costs this much of it
    std::uint64_t deferred_done_ = 0;   // updates deferred in this segment
    std::uint32_t unplanned_ = 0;       // segments still to go unplanned
    std::uint32_t unplanned_run_ = 0;   // how many went unplanned the last time
    // The eager raises past a cached path's chunk, where the place right
    // after it stood apart when the segment was planned (see raise_cached):
    // counted at that place (by position), applied at the segment's end.
    // A place's stamp is the epoch of the last plan that found it apart;
    // every segment's end starts a new epoch.
    std::vector<std::uint32_t> apart_stamp_;  // by position: plan_epoch_ while apart (planning reads it too)
    std::uint32_t plan_epoch_ = 1;
    std::vector<std::uint32_t> pend_;
    std::vector<std::uint16_t> pend_at_;  // the positions with a count
    std::uint32_t pend_count_ = 0;
    std::vector<std::uint16_t> deferred_leaves_;  // the leaves marked deferred
    std::vector<std::uint16_t> plan_queue_;       // pairs still to look at, in planning
    std::uint32_t apart_count_ = 0;               // entries of plan_queue_ in use
    std::vector<std::uint64_t> lift_;             // by position: what goes up from there, while applying
    std::vector<std::uint32_t> deferred_from_;    // by leaf: its weight's low 32 bits when marked
    std::uint32_t deferred_count_ = 0;  // how many; none while no segment is planned
    std::vector<std::uint32_t> table_;  // table_entry, or none while not filled
    std::uint32_t table_watch_ = 0;     // no entry went through a position after this one
    std::vector<std::uint32_t> scratch_;  // a path being climbed
    std::uint64_t climbed_bits_ = 0;      // the last 64 bits of its code

    bool grouping_ = false;                 // large alphabets
    std::vector<std::uint32_t> group_off_;  // by internal node, root - y
    std::vector<std::uint32_t> group_base_;
    std::vector<std::uint32_t> group_size_;
    std::vector<std::uint32_t> free_groups_;
    std::uint32_t live_groups_ = 0;         // while none, there is nothing to settle
    // By weight, modulo its size: the leader last found for a block of that
    // weight. Only a place to start: a block's leader moves a few places
    // between two searches, while its updates come from all over the block.
    static constexpr std::uint32_t leader_hints = 4096;
    std::vector<std::uint32_t> leader_hint_;
};

template <>
inline std::uint32_t* symbol_tree::weights<std::uint32_t>() { return w32_.data(); }
template <>
inline std::uint64_t* symbol_tree::weights<std::uint64_t>() { return w64_.data(); }
template <>
inline const std::uint32_t* symbol_tree::weights<std::uint32_t>() const { return w32_.data(); }
template <>
inline const std::uint64_t* symbol_tree::weights<std::uint64_t>() const { return w64_.data(); }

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

template <class W>
AHUFF_FORCE_INLINE inline unsigned symbol_tree::raise_cached_head(W* w, const leaf_code& c) {
    w[c.first] += 2;  // no branch: a spare slot takes it when there is no shortcut
    // Unrolled, with a failed check leaving through a stub of its own,
    // each place is six instructions (see raise_place): at this speed
    // their number is what counts.
    unsigned failed;
AHUFF_UNROLL(8)
    for (unsigned i = 0; i < chunk; ++i) {
        if (!raise_place(w, c.path[i])) {
            failed = i;
            goto fail;
        }
    }
    if (c.levels > chunk) {
        if constexpr (sizeof(W) == 4) {
            // When the place after the chunk stood apart at planning, so
            // does everything above it, with a margin that covers every
            // eager raise of the segment: nothing there can take part in
            // an exchange before the segment ends. The rest of the raise
            // waits there as a count (on a shared library, paths longer
            // than the chunk are three in four of the eager raises).
            const std::uint32_t q = c.path[chunk];
            if (apart_stamp_[q] == plan_epoch_) {
                count_raise_at(q);
                return 0;
            }
        }
        return rest_of_path;
    }
    w[0] += 2;
    return 0;
fail:
    return 1 + failed;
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
template <class W, class Sink>
AHUFF_FORCE_INLINE inline void symbol_tree::code_climbing(Sink& out, W* w, std::uint32_t p) {
    std::uint32_t* const path = scratch_.data();
    const climber c = climber_here();
    // No group comes or goes before the general update, whose pass_block
    // makes them; settle_group does nothing while none is live.
    const bool groups = live_groups_ != 0;
    std::uint32_t y = 0;  // the node at p, above the leaf
    auto up = [&](std::uint32_t q) { return c.up(q, y); };
    std::uint64_t bits = 0;
    std::uint32_t n = 0, failed = 0;
    if (p != 0) {
        // The leaf: raised without a check when it stands right behind its
        // parent (see raise_path).
        const std::uint32_t leaf = p;
        path[n] = p;
        bits = p & 1;
        ++n;
        p = up(p);
        if (p + 1 == leaf)
            w[leaf] += 2;
        else if (!raise_place(w, leaf))
            failed = leaf;
        for (; p != 0 && !failed; p = up(p)) {
            path[n] = p;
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
            if (groups) settle_group(y, p, q[-1] == raised);
        }
    }
    // Past the failed place, only the code.
    n = climb_on<true>(p, n, bits);
    send_climbed<true>(out, n);
    if (failed)
        update_from(w, failed);
    else
        w[0] += 2;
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

template <class Burst, class Of>
AHUFF_FORCE_INLINE inline std::size_t symbol_tree::code_deferred_run(Burst& out, std::size_t i, std::size_t n,
                                                                        Of&& of) {
    if (!deferred_count_ || wide_) return i;
    const std::size_t k = out.run_words([&](word_run& r) { return cached_words(r, i, n, Of(of)); });
    return i + k;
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
        if (c.kind == deferred) [[likely]] {
            if (!defer_update(w, c)) break;
            ++i;
            if (!out.put(c.code)) break;
        } else {
            if (c.kind != cached || at_most.segment - i <= eager) break;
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

template <class Put>
AHUFF_NO_INLINE std::size_t symbol_tree::decode_words(const std::uint8_t* input, std::uint64_t& pos_io,
                                                        std::uint64_t last, int& state_io, std::size_t k,
                                                        std::size_t limit, Put put) {
    if (codes_.empty()) return decode_wide_words(input, pos_io, last, state_io, k, limit, put);
    // The words hold the 57 bits or more from a position on (one load and
    // one shift; the bits past them are 0).
    constexpr unsigned word = 57;
    auto load = [input](std::uint64_t at) { return load_be64(input + std::size_t(at >> 3)) << (at & 7); };
    std::uint64_t pos = pos_io;
    int end_state = state_io;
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
    std::uint64_t ahead = top;  // its first table_bits bits are top's
    while (k < limit && pos <= last) {
        const std::uint32_t i = std::uint32_t(ahead >> (64 - table_bits));
        std::uint32_t x, length;
        if (const std::uint32_t e = table[i]; e != none) [[likely]] {
            x = e & 0xffffff;
            length = e >> 24;
        } else {
            const auto filled = fill_entry(i);
            x = table_entry(filled.first, 0);  // with its flag
            length = filled.second;
        }
        if (x >= below_flag) [[unlikely]] {
            // Below the table, or the escape: one test for both on the
            // way of a leaf, against a constant.
            x &= node_bits;
            const std::uint32_t esc = escape;
            bool stop = false;
            while (x > esc) {
                if (length == word) {
                    stop = true;
                    break;
                }
                x = child(x, unsigned((top << length) >> 63));
                ++length;
            }
            if (stop || x == esc) break;
            // A code this long leaves too few bits in the shifted word for
            // the next lookup: this symbol is the loop's last, as pos now
            // passes `last`. (Codes from the table are never that long.)
            if (length > word - table_bits) last = 0;
        }
        pos += length;
        leaf_code& c = codes[x];
        // The stop-bit state after a cached code is two operations on the
        // code word's flags; from the bits it is twice as many.
        if (c.kind)
            end_state = (end_state & c.code.keep_stop) | c.code.set_stop;
        else
            end_state = code_bit_reader::end_state_after(end_state, top, length);
        if (c.kind == deferred && k < deferred_end && defer_update(w, c)) [[likely]] {
        } else if (c.kind == cached && k + eager.cost <= deferred_end) {
            // A leaf not deferred, in a planned segment that has more than
            // its cost left: as in the encoder's run loop (no widening).
            deferred_end -= eager.cost - 1;
            if (const unsigned left = raise_cached_head(w, c)) [[unlikely]]
                raise_cached_rest_call(x, left);
        } else {
            // Everything else through the tree itself, which may start a
            // new segment or widen the weights.
            if (!wide_) segment_left_ = std::uint32_t(deferred_end + 1 - k);
            raise_known_call(x);
            w = w32_.data();
            deferred_end = !wide_ ? k + segment_left_ : 0;  // k + 1 + left - 1
            eager.cost = eager_in_loop();
        }
        put(k, x);
        ++k;
        ahead = top << length;
        top = load(pos);
    }
    if (!wide_) segment_left_ = std::uint32_t(deferred_end + 1 - k);
    pos_io = pos;
    state_io = end_state;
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
    constexpr unsigned word = 57;  // as in decode_words
    auto load = [input](std::uint64_t at) { return load_be64(input + std::size_t(at >> 3)) << (at & 7); };
    std::uint64_t pos = pos_io;
    int end_state = state_io;
    const std::uint32_t* const node = node_.data();
    const std::uint32_t esc = escape, top = root();
    // The path is written root first downward from here, so that it ends
    // leaf first at path_top - length.
    std::uint32_t* const path_top = scratch_.data() + word;
    while (k < limit && pos <= last) {
        const std::uint64_t bits = load(pos);
        std::uint32_t x = top;
        unsigned length = 0;
        while (x > esc && length < word) {
            const std::uint32_t q = 2 * (top - x) + 2 - (unsigned(bits >> (63 - length)) & 1);
            path_top[-1 - int(length)] = q;
            x = node[q];
            ++length;
        }
        // A new symbol, or a code longer than the word: left to the caller.
        if (x >= esc) break;
        pos += length;
        end_state = code_bit_reader::end_state_after(end_state, bits, length);
        const std::uint32_t* const path = path_top - length;
        raise(path, length, (length >= 2 ? path[1] : 0) + 1 == path[0]);
        tick(eager_cost_);
        put(k, x);
        ++k;
    }
    pos_io = pos;
    state_io = end_state;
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
        if (pos_[s] == none) break;
        leaf_code& c = codes[s];
        if (c.kind == deferred && i < deferred_end && defer_update(w, c)) [[likely]]
            continue;
        if (c.kind == cached && i + eager.cost <= deferred_end) {
            // As in the decoder's loop.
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

template <class Sink>
AHUFF_FORCE_INLINE inline void symbol_tree::code_known(Sink& out, std::uint32_t s) {
    leaf_code* c = codes_.empty() ? nullptr : &codes_[s];
    if (!(c && c->kind)) {
        if (!c) {
            on_weights([&](auto* w) { code_climbing(out, w, pos_[s]); });
            tick(eager_cost_);
            return;
        }
        // Small alphabets nearly always keep the path, whose code the
        // cache entry takes.
        const std::uint32_t n = climb(pos_[s]);
        if (!remember(*c, n)) {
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
    if (!(c && c->kind)) {
        const std::uint32_t n = climb(pos_[s]);
        if (!c || !remember(*c, n)) {
            raise(scratch_.data(), n, climbed_shortcut(n));
            tick(eager_cost_);
            return;
        }
    }
    update_cached(*c);
}

// Sends the code of s through sink.put_code_bits(bits, count) (first bit
// sent highest, count <= 64), then updates the model. A symbol of N or more
// is coded as symbol 0.
template <class Sink>
void encode_symbol(symbol_tree& tree, unseen_pool& pool, Sink& out, std::uint32_t s) {
    if (s >= tree.alphabet_size) s = 0;
    if (!tree.is_new(s)) {
        tree.code_known(out, s);
        return;
    }
    tree.send_path(out, tree.escape);
    const code_bits c = encode_unseen(tree.escape - tree.alphabet_size, pool, s);
    if (c.count) out.put_code_bits(c.bits, c.count);
    tree.add_symbol(s);
    tree.update_weights(s);
}

inline code_bits encode_unseen(const symbol_tree& tree, unseen_pool& pool, std::uint32_t s) {
    return encode_unseen(tree.escape - tree.alphabet_size, pool, s);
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
