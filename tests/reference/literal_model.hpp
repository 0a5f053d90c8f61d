// Reference coder: the adaptive model and the bit stream written out step by
// step, slow and literal, with no shortcuts and no global state. It exists only
// so that tests can check the fast implementation against it; nothing in the
// programs includes it.
//
// Where it departs from the plain step-by-step form, deliberately:
//  - weights are 64-bit so that long test inputs cannot overflow them;
//  - a path of any length is gathered in a vector, so paths deeper than 31
//    edges (which one 32-bit word under a marker bit could not hold) go out
//    root first like any other;
//  - the held-back zero count is 64-bit and lives in the encoder, not in the
//    writer's look-ahead field, so the places where the writer's reset would
//    clear it clear it explicitly;
//  - streams are byte vectors, and the two fatal conditions (an object opened
//    twice, an empty compressed input) throw instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ahuff::literal {

// ---------------------------------------------------------------------------
// Bit stream
// ---------------------------------------------------------------------------

// Packs bits into bytes, most significant bit first, and unpacks them under the
// end rule: the last 1 bit of the file is the stop bit, and a final byte 0x80
// is left out (and implied again by the reader) when a 0x00 lies in the run of
// 0x00/0x80 bytes before it.
class bit_byte {
public:
    static constexpr std::int32_t idle_mode = 105;
    static constexpr std::int32_t reading_mode = 1;
    static constexpr std::int32_t writing_mode = 2;

    std::int32_t mode = idle_mode;
    std::int32_t zero_seen = 0;
    std::int32_t next_byte = 0;
    std::int32_t cur_byte = 0;
    std::int32_t bit_mask = 0;
    std::int32_t end_byte = 128;  // never changed
    // The attached stream: at most one of these is set. "No stream" is both null.
    std::vector<std::uint8_t>* write_file = nullptr;
    const std::vector<std::uint8_t>* read_file = nullptr;
    std::size_t read_pos = 0;

    bool operator==(const bit_byte&) const = default;

    bool stream_attached() const { return write_file != nullptr || read_file != nullptr; }

    // Back to the idle state; the stream is forgotten, not closed.
    void reset() {
        mode = idle_mode;
        zero_seen = 0;
        next_byte = 0;
        cur_byte = 0;
        bit_mask = 0;
        end_byte = 128;
        write_file = nullptr;
        read_file = nullptr;
        read_pos = 0;
    }

    void check_idle() const {
        if (mode != idle_mode) {
            throw std::logic_error("bit_byte opened while in use, mode " + std::to_string(mode));
        }
    }

    void open_writer(std::vector<std::uint8_t>& stream) {
        check_idle();
        mode = writing_mode;
        write_file = &stream;
    }

    // Reads the first byte ahead; an empty stream is not a valid bit stream.
    void open_reader(const std::vector<std::uint8_t>& stream) {
        check_idle();
        mode = reading_mode;
        read_file = &stream;
        read_pos = 0;
        next_byte = getc();
        if (next_byte == -1) {
            throw std::runtime_error("empty file in bit_byte");
        }
    }

    // 0 or 1: a data bit. -1: the stop bit, then the end. -2: the end.
    int write_bit(int v) {
        if (!stream_attached()) {
            return -2;
        }
        if (v == -1) {
            write_bit(1);
            write_bit(-2);
            return -1;
        }
        if (v == -2) {
            if (cur_byte == end_byte) {
                if (zero_seen == 0) {
                    putc(cur_byte);
                }
                reset();
                return -2;
            }
            if (cur_byte == 0) {
                reset();
                return -2;
            }
            putc(cur_byte);
            reset();
            return -2;
        }
        bit_mask >>= 1;
        if (bit_mask == 0) {
            bit_mask = 128;
        }
        if (v == 1) {
            cur_byte |= bit_mask;
        }
        if (bit_mask != 1) {
            return 0;
        }
        pass_byte(cur_byte);
        putc(cur_byte);
        cur_byte = 0;
        return 0;
    }

    // 0 or 1: a data bit. -1: the stop bit (standing for a 1). -2: no stream.
    int read_bit() {
        if (!stream_attached()) {
            return -2;
        }
        bit_mask >>= 1;
        if (bit_mask == 0) {
            cur_byte = next_byte;
            bit_mask = 128;
            next_byte = getc();
            pass_byte(cur_byte);
            if (next_byte == -1 && zero_seen == 1) {
                next_byte = end_byte;
                zero_seen = 0;
            }
        }
        if ((cur_byte & bit_mask) == 0) {
            return 0;
        }
        cur_byte &= ~bit_mask;
        if (next_byte == -1 && cur_byte == 0) {
            reset();
            return -1;
        }
        return 1;
    }

private:
    // Byte run rule: 0x00 sets the flag, 0x80 keeps it, anything else clears it.
    void pass_byte(std::int32_t byte) {
        if (byte == 0) {
            zero_seen = 1;
        } else if (byte != end_byte) {
            zero_seen = 0;
        }
    }

    int getc() {
        if (read_file == nullptr || read_pos >= read_file->size()) {
            return -1;
        }
        return (*read_file)[read_pos++];
    }

    void putc(std::int32_t byte) { write_file->push_back(static_cast<std::uint8_t>(byte)); }
};

// Compressing front end: holds back runs of zero bits (a zero is only ever
// written in front of a later 1) and decides whether the stream needs an
// explicit stop bit.
struct encoder {
    static constexpr std::int32_t training_mode = 777;

    bit_byte bit_writer;
    std::int64_t zero_run = 0;
    std::int32_t out_started = 0;
    std::int32_t needs_stop_bit = 0;

    void open_writer(std::vector<std::uint8_t>& stream) {
        bit_writer.open_writer(stream);
        needs_stop_bit = 0;
        out_started = 0;
    }

    void begin_training() { out_started = training_mode; }

    void begin_symbol_out() { out_started = 0; }

    void put_code_bit(int bit) {
        if (out_started == training_mode) {
            return;
        }
        if (bit == 0) {
            zero_run += 1;
        } else {
            while (zero_run > 0) {
                bit_writer.write_bit(0);
                zero_run -= 1;
            }
            bit_writer.write_bit(1);
        }
        // A first bit 1 leaves the flag alone: if it cleared it, a following
        // code without a later 1 would let the decoder mistake that leading 1
        // for the stop bit.
        if (out_started == 0) {
            out_started = 1;
            if (bit == 0) {
                needs_stop_bit = 1;
            }
        } else if (bit == 1) {
            needs_stop_bit = 0;
        }
    }

    void finish_output() {
        if (needs_stop_bit == 1) {
            while (zero_run > 0) {
                bit_writer.write_bit(0);
                zero_run -= 1;
            }
            bit_writer.write_bit(-1);
        } else {
            bit_writer.write_bit(-2);
            // The held-back zeros are dropped; the count shares its life with
            // the writer's state, which the end of the stream has just reset.
            zero_run = 0;
        }
    }
};

// Decompressing front end: turns the reader's end codes into bits and tracks
// whether the stream ended before (300) or inside (400) the current symbol.
struct decoder {
    static constexpr std::int32_t ended_before_symbol = 300;
    static constexpr std::int32_t ended_with_symbol = 400;

    bit_byte bit_reader;
    std::int32_t in_started = 0;
    std::int32_t end_state = 0;

    void open_reader(const std::vector<std::uint8_t>& stream) {
        bit_reader.open_reader(stream);
        end_state = 0;
        in_started = 0;
    }

    void begin_symbol_in() { in_started = 0; }

    int get_code_bit() {
        const int r = bit_reader.read_bit();
        if (r == -1 || r == -2) {
            if (end_state == 1 && in_started == 0) {
                end_state = ended_before_symbol;
            } else if (end_state != ended_before_symbol) {
                end_state = ended_with_symbol;
            }
            return r == -1 ? 1 : 0;
        }
        // Mirrors needs_stop_bit: a first bit 1 leaves end_state unchanged.
        if (in_started == 0) {
            in_started = 1;
            if (r == 0) {
                end_state = 1;
            }
        } else if (r == 1) {
            end_state = 0;
        }
        return r;
    }
};

// ---------------------------------------------------------------------------
// Adaptive symbol model
// ---------------------------------------------------------------------------

struct tree_node {
    std::uint32_t branch_bit = 0;
    std::uint32_t parent = 0;
    std::uint32_t order_next = 0;
    std::uint32_t order_prev = 0;
    std::uint32_t child0 = 0;
    std::uint32_t child1 = 0;
    std::uint64_t weight = 0;

    bool operator==(const tree_node&) const = default;
};

// Leaves are nodes 0..N-1 (by symbol), the root is always node 2N-1, and the
// nodes above `escape` are the internal ones.
struct symbol_tree {
    std::uint32_t escape = 0;
    std::uint32_t alphabet_size = 0;
    std::vector<tree_node> nodes;

    bool operator==(const symbol_tree&) const = default;
};

inline symbol_tree create_tree(std::uint32_t N) {
    symbol_tree tree;
    tree.nodes.assign(2 * static_cast<std::size_t>(N), tree_node{});
    const std::uint32_t root = 2 * N - 1;
    tree.nodes[root].weight = 1;
    tree.nodes[root].order_prev = root;
    tree.alphabet_size = N;
    tree.escape = root;
    return tree;
}

// The symbols not seen yet; positions 0..escape-N are live.
struct unseen_pool {
    std::vector<std::uint32_t> pool_symbol;
    std::vector<std::uint32_t> pool_position;
    std::uint32_t cursor = 0;

    explicit unseen_pool(std::uint32_t capacity) : pool_symbol(capacity), pool_position(capacity) {}

    bool operator==(const unseen_pool&) const = default;

    void init_pool() {
        for (std::uint32_t i = 0; i < pool_symbol.size(); ++i) {
            pool_symbol[i] = i;
            pool_position[i] = i;
        }
        cursor = 0;
    }
};

// The pool tables of the programs: 256 entries for byte alphabets, 65536 for
// wide ones (and N itself for anything larger).
inline std::uint32_t default_pool_capacity(std::uint32_t N) {
    if (N <= 256) {
        return 256;
    }
    return N <= 65536 ? 65536 : N;
}

struct model {
    symbol_tree tree;
    unseen_pool pool;

    explicit model(std::uint32_t N) : model(N, default_pool_capacity(N)) {}

    model(std::uint32_t N, std::uint32_t pool_capacity) : tree(create_tree(N)), pool(pool_capacity) {
        if (N < 2 || pool_capacity < N) {
            throw std::invalid_argument("alphabet needs 2 or more symbols and a pool at least as large");
        }
        pool.init_pool();
    }

    bool operator==(const model&) const = default;

    std::uint32_t N() const { return tree.alphabet_size; }
    std::uint32_t root() const { return 2 * tree.alphabet_size - 1; }
    tree_node& at(std::uint32_t x) { return tree.nodes.at(x); }
    const tree_node& at(std::uint32_t x) const { return tree.nodes.at(x); }
    bool is_leaf(std::uint32_t x) const { return x < N(); }
    bool is_internal(std::uint32_t x) const { return x > tree.escape; }

    // Sends the symbol's path from the root (and, for a new symbol, its pool
    // code) to put_code_bit, then updates the model.
    template <class PutBit>
    void encode_symbol(std::uint32_t s, PutBit&& put_code_bit) {
        if (s >= N()) {
            s = 0;
        }
        const bool is_new = at(s).weight == 0;
        const std::uint32_t start = is_new ? tree.escape : s;
        std::vector<int> collected;  // start node's bit first
        for (std::uint32_t x = start; at(x).parent != 0; x = at(x).parent) {
            collected.push_back(static_cast<int>(at(x).branch_bit));
        }
        for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
            put_code_bit(*it);
        }
        if (is_new) {
            encode_unseen(s, put_code_bit);
            add_symbol(s);
        }
        update_weights(s);
    }

    // The code bits of one symbol, root first, updating the model as encoding does.
    std::vector<int> encode_symbol_bits(std::uint32_t s) {
        std::vector<int> bits;
        encode_symbol(s, [&bits](int b) { bits.push_back(b); });
        return bits;
    }

    // A new symbol's name: its cyclic distance forward from the cursor over the
    // live pool, in k-1 or k bits, least significant first.
    template <class PutBit>
    void encode_unseen(std::uint32_t s, PutBit&& put_code_bit) {
        const std::uint32_t n = tree.escape - N();
        const std::uint32_t p = pool.pool_position[s];
        const std::uint32_t m = pool.pool_symbol[n];
        pool.pool_position[m] = p;
        pool.pool_symbol[p] = m;
        std::uint64_t v = std::uint64_t{p} + n - pool.cursor + 1;
        if (v > n) {
            v = v - n - 1;
        }
        pool.cursor = p;
        const auto [k, u, h] = pool_code_shape(n);
        auto emit_low_bits = [&](std::uint64_t value, std::uint32_t count) {
            for (std::uint32_t i = 0; i < count; ++i) {
                put_code_bit(static_cast<int>((value >> i) & 1U));
            }
        };
        if (v < u) {
            emit_low_bits(v, k - 1);
        } else if (v < h) {
            emit_low_bits(v, k);
        } else {
            emit_low_bits(v + u, k);
        }
    }

    template <class GetBit>
    std::uint32_t decode_symbol(GetBit&& get_code_bit) {
        std::uint32_t x = root();
        while (x > tree.escape) {
            const int bit = get_code_bit();
            x = bit != 0 ? at(x).child1 : at(x).child0;
        }
        if (x == tree.escape) {
            const std::uint32_t s = decode_unseen(get_code_bit);
            add_symbol(s);
            x = s;
        }
        update_weights(x);
        return x;
    }

    template <class GetBit>
    std::uint32_t decode_unseen(GetBit&& get_code_bit) {
        const std::uint32_t n = tree.escape - N();
        const auto [k, u, h] = pool_code_shape(n);
        std::uint64_t b = 0;
        for (std::uint32_t i = 0; k >= 1 && i < k - 1; ++i) {
            if (get_code_bit() != 0) {
                b += std::uint64_t{1} << i;
            }
        }
        if (b >= u && n != 0) {
            if (get_code_bit() == 1) {
                b = b + h - u;
            }
        }
        std::uint64_t p = b + pool.cursor;
        if (p > n) {
            p = p - n - 1;
        }
        pool.cursor = static_cast<std::uint32_t>(p);
        const std::uint32_t s = pool.pool_symbol[p];
        const std::uint32_t m = pool.pool_symbol[n];
        pool.pool_symbol[p] = m;
        pool.pool_position[m] = static_cast<std::uint32_t>(p);
        return s;
    }

    // Gives a new symbol its leaf: the escape node splits into an internal node
    // over (new escape, leaf), or, for the last unseen symbol, the leaf takes
    // the escape node's place.
    void add_symbol(std::uint32_t s) {
        const std::uint32_t E = tree.escape;
        if (E > N()) {
            tree.escape = E - 1;
            at(E).child0 = E - 1;
            at(E).child1 = s;
            at(E).order_next = s;
            at(E - 1).weight = 1;
            at(E - 1).branch_bit = 0;
            at(E - 1).parent = E;
            at(E - 1).order_prev = s;
            at(s).branch_bit = 1;
            at(s).parent = E;
            at(s).order_prev = E;
            at(s).order_next = E - 1;
            at(s).weight = 0;
        } else {
            const std::uint32_t P = at(E).order_prev;
            at(E + 1).child0 = s;
            at(E).order_prev = s;
            at(E).parent = 0;
            at(P).order_next = s;
            at(s).parent = E + 1;
            at(s).branch_bit = 0;
            at(s).order_prev = P;
            at(s).order_next = E;
            at(s).weight = 0;
        }
    }

    void raise(std::uint32_t x) { at(x).weight += 2; }

    void update_weights(std::uint32_t q) {
        std::uint32_t x = 0;
        if (at(q).order_prev == at(q).parent) {
            raise(q);
            x = at(q).parent;
        } else {
            x = q;
        }
        while (at(x).parent != 0) {
            std::uint32_t y = at(x).order_prev;
            while (at(x).weight == at(y).weight) {
                y = swap_nodes(x, y);
            }
            raise(x);
            std::uint32_t next = 0;
            // An internal node continues from the parent it had before passing
            // leaves; a leaf carries its new count to the parent it ends under.
            const bool internal = is_internal(x);
            if (internal) {
                next = at(x).parent;
            }
            while (at(x).weight > at(y).weight) {
                y = swap_nodes(x, y);
            }
            if (!internal) {
                next = at(x).parent;
            }
            x = next;
        }
        raise(x);
    }

    // Moves a forward past b (b = a's order_prev; a leaf b is first replaced by
    // the leader of its block). Returns the node now before a.
    std::uint32_t swap_nodes(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t an = at(a).order_next;
        std::uint32_t bp = at(b).order_prev;
        if (is_leaf(b)) {
            while (at(bp).weight == at(b).weight) {
                b = bp;
                bp = at(b).order_prev;
            }
        }
        set_child(at(b).parent, at(b).branch_bit, a);
        std::swap(at(a).parent, at(b).parent);
        std::swap(at(a).branch_bit, at(b).branch_bit);
        set_child(at(b).parent, at(b).branch_bit, b);

        if (at(b).order_next == a) {
            at(a).order_next = b;
            at(b).order_prev = a;
        } else {
            const std::uint32_t bn = at(b).order_next;
            const std::uint32_t ap = at(a).order_prev;
            at(a).order_next = bn;
            at(bn).order_prev = a;
            at(ap).order_next = b;
            at(b).order_prev = ap;
        }
        at(an).order_prev = b;
        at(bp).order_next = a;
        at(b).order_next = an;
        at(a).order_prev = bp;
        return bp;
    }

    // The order list as (node, weight) from the root to the escape node.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> order_list() const {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> list;
        std::uint32_t x = root();
        while (true) {
            if (list.size() > tree.nodes.size()) {
                throw std::logic_error("order list does not reach the escape node");
            }
            list.emplace_back(x, at(x).weight);
            if (x == tree.escape) {
                return list;
            }
            x = at(x).order_next;
        }
    }

    // Whether the escape node is still part of the tree (some symbol unseen).
    bool escape_in_tree() const { return tree.escape == root() || at(tree.escape).parent != 0; }

    // Checks every structural rule the coder relies on; returns the first
    // violation found, or an empty string.
    std::string check_invariants() const {
        const std::uint32_t n_sym = N();
        const std::uint32_t r = root();
        const std::uint32_t E = tree.escape;
        auto name = [](std::uint32_t x) { return "node " + std::to_string(x); };

        if (E < n_sym || E > r) {
            return "escape out of range";
        }
        if (at(r).parent != 0 || at(r).order_prev != r) {
            return "root has a parent or is not first in the order list";
        }

        // Order list: a chain from the root to the escape node, back links
        // consistent, weights never increasing.
        std::vector<bool> listed(tree.nodes.size(), false);
        std::uint32_t prev = r;
        std::uint32_t x = r;
        for (std::size_t steps = 0;; ++steps) {
            if (x >= tree.nodes.size() || steps > tree.nodes.size() || listed[x]) {
                return "order list is not a simple chain ending at the escape node";
            }
            listed[x] = true;
            if (x != r) {
                if (at(x).order_prev != prev) {
                    return name(x) + ": order_prev does not match the list";
                }
                if (at(x).weight > at(prev).weight) {
                    return name(x) + ": weight increases along the order list";
                }
            }
            if (x == E) {
                break;
            }
            prev = x;
            x = at(x).order_next;
        }
        if (at(E).order_next != 0 || at(E).weight != 1) {
            return "escape node is not last with weight 1";
        }

        // Tree: walk down from the root, checking links, sibling adjacency and
        // the weight rules bottom-up (leaf 2c, escape 1, internal 2c+1).
        std::vector<std::uint64_t> count(tree.nodes.size(), 0);
        std::vector<bool> in_tree(tree.nodes.size(), false);
        std::vector<std::pair<std::uint32_t, bool>> stack{{r, false}};
        while (!stack.empty()) {
            auto [y, children_done] = stack.back();
            stack.pop_back();
            if (!children_done) {
                if (in_tree[y]) {
                    return name(y) + ": reached twice";
                }
                in_tree[y] = true;
                if (!listed[y]) {
                    return name(y) + ": in the tree but not in the order list";
                }
                if (is_internal(y)) {
                    const std::uint32_t c0 = at(y).child0;
                    const std::uint32_t c1 = at(y).child1;
                    if (c0 >= tree.nodes.size() || c1 >= tree.nodes.size() || c0 == c1) {
                        return name(y) + ": bad children";
                    }
                    if (at(c0).parent != y || at(c0).branch_bit != 0 || at(c1).parent != y ||
                        at(c1).branch_bit != 1) {
                        return name(y) + ": children do not point back";
                    }
                    if (at(c0).order_next != c1 && at(c1).order_next != c0) {
                        return name(y) + ": children are not neighbours in the order list";
                    }
                    stack.push_back({y, true});
                    stack.push_back({c0, false});
                    stack.push_back({c1, false});
                } else if (y == E) {
                    count[y] = 0;
                } else if (is_leaf(y)) {
                    if (at(y).weight < 2 || at(y).weight % 2 != 0) {
                        return name(y) + ": leaf weight not even and at least 2";
                    }
                    count[y] = at(y).weight / 2;
                } else {
                    return name(y) + ": neither leaf, escape nor internal";
                }
            } else {
                count[y] = count[at(y).child0] + count[at(y).child1];
                if (at(y).weight != 2 * count[y] + 1) {
                    return name(y) + ": internal weight is not twice the count below plus 1";
                }
            }
        }
        for (std::uint32_t y = 0; y < tree.nodes.size(); ++y) {
            if (listed[y] && !in_tree[y] && !(y == E && !escape_in_tree())) {
                return name(y) + ": in the order list but not in the tree";
            }
            if (!in_tree[y] && !listed[y] && !(at(y) == tree_node{})) {
                return name(y) + ": outside the tree but not cleared";
            }
        }

        std::uint32_t leaves = 0;
        for (std::uint32_t s = 0; s < n_sym; ++s) {
            leaves += in_tree[s] ? 1 : 0;
        }
        if (escape_in_tree()) {
            if (E != r - leaves) {
                return "escape number does not match the number of leaves";
            }
            if (E != r) {
                const std::uint32_t sibling = at(E + 1).child1;
                if (at(E).parent != E + 1 || at(E + 1).child0 != E || !is_leaf(sibling) ||
                    at(sibling).order_next != E) {
                    return "escape node is not child0 of escape+1 after a leaf sibling";
                }
            }
            // Pool: the live part holds exactly the unseen symbols.
            const std::uint32_t n = E - n_sym;
            for (std::uint32_t p = 0; p <= n; ++p) {
                const std::uint32_t s = pool.pool_symbol.at(p);
                if (s >= n_sym || in_tree[s] || pool.pool_position.at(s) != p) {
                    return "pool position " + std::to_string(p) + " does not hold an unseen symbol";
                }
            }
            if (n + 1 != n_sym - leaves) {
                return "live pool size does not match the unseen symbols";
            }
        } else if (E != n_sym || leaves != n_sym || at(E).parent != 0) {
            return "complete tree without all leaves";
        }
        return {};
    }

    // k bits to write n, u short codes of k-1 bits, h = half the code space.
    struct code_shape {
        std::uint32_t k;
        std::uint64_t u;
        std::uint64_t h;
    };
    static code_shape pool_code_shape(std::uint32_t n) {
        std::uint32_t k = 0;
        for (std::uint32_t t = n; t != 0; t >>= 1) {
            ++k;
        }
        const std::uint64_t D = std::uint64_t{1} << k;
        return {k, D - n - 1, D / 2};
    }

private:
    void set_child(std::uint32_t parent, std::uint32_t bit, std::uint32_t child) {
        if (bit == 0) {
            at(parent).child0 = child;
        } else {
            at(parent).child1 = child;
        }
    }
};

// ---------------------------------------------------------------------------
// Program loops
// ---------------------------------------------------------------------------

// Byte coder: one symbol per byte; bytes of N or more are coded as symbol 0.
inline std::vector<std::uint8_t> compress_bytes(const std::vector<std::uint8_t>& in, std::uint32_t N) {
    std::vector<std::uint8_t> out;
    model m(N, 256);
    encoder enc;
    enc.open_writer(out);
    m.pool.init_pool();
    auto put = [&enc](int b) { enc.put_code_bit(b); };
    for (std::size_t i = 0;; ++i) {
        enc.begin_symbol_out();
        if (i == in.size()) {
            break;
        }
        m.encode_symbol(in[i], put);
    }
    enc.finish_output();
    return out;
}

// Throws std::runtime_error for an empty input.
inline std::vector<std::uint8_t> decompress_bytes(const std::vector<std::uint8_t>& in, std::uint32_t N) {
    std::vector<std::uint8_t> out;
    model m(N, 256);
    decoder dec;
    dec.open_reader(in);
    m.pool.init_pool();
    auto get = [&dec]() { return dec.get_code_bit(); };
    while (true) {
        dec.begin_symbol_in();
        const std::uint32_t s = m.decode_symbol(get);
        if (dec.end_state == decoder::ended_before_symbol) {
            break;
        }
        out.push_back(static_cast<std::uint8_t>(s));
        if (dec.end_state == decoder::ended_with_symbol) {
            break;
        }
    }
    return out;
}

// Tail rule shared by the wide coder's two flags: `zero` sets the flag, `keep`
// leaves it, anything else clears it.
inline void update_tail(int& flag, std::uint32_t value, std::uint32_t zero, std::uint32_t keep) {
    if (value == zero) {
        flag = 1;
    } else if (value != keep) {
        flag = 0;
    }
}

// Wide coder, compression only: pairs of bytes, low byte first, with the
// framing for odd lengths (odd-byte symbol) and for even inputs ending in
// 00 (80)* (closing symbol 0x0080).
inline std::vector<std::uint8_t> compress_wide(const std::vector<std::uint8_t>& in, std::uint32_t N) {
    std::vector<std::uint8_t> out;
    model m(N, 65536);
    encoder enc;
    enc.open_writer(out);
    int byte_zero_tail = 0;
    int pair_zero_tail = 0;
    m.pool.init_pool();
    auto put = [&enc](int b) { enc.put_code_bit(b); };
    std::size_t i = 0;
    while (true) {
        enc.begin_symbol_out();
        if (i == in.size()) {
            if (byte_zero_tail == 1 && pair_zero_tail == 0) {
                m.encode_symbol(0x0080, put);
            }
            break;
        }
        const std::uint32_t first = in[i++];
        update_tail(byte_zero_tail, first, 0x00, 0x80);
        if (i == in.size()) {
            m.encode_symbol(first + (byte_zero_tail == 1 ? 0x8000U : 0U), put);
            break;
        }
        const std::uint32_t second = in[i++];
        update_tail(byte_zero_tail, second, 0x00, 0x80);
        const std::uint32_t pair = first + 256 * second;
        update_tail(pair_zero_tail, pair, 0x0000, 0x0080);
        m.encode_symbol(pair, put);
    }
    enc.finish_output();
    return out;
}

// Conditioned coder set-up: slots in order of first appearance in the
// condition file, then a training pass over the whole file with the code
// bits muted, so that both sides start from the same tree.
struct cond_coder {
    static constexpr int no_slot = 777;

    std::vector<int> value_to_slot;
    std::vector<int> slot_to_value;
    std::uint32_t N = 0;
    std::uint32_t training_count = 0;
    std::optional<model> m;  // created once N is known
    encoder enc;

    // Throws std::invalid_argument when the condition has fewer than 3 distinct bytes.
    explicit cond_coder(const std::vector<std::uint8_t>& condition) {
        value_to_slot.assign(256, no_slot);
        slot_to_value.assign(256, no_slot);
        N = 0;
        for (std::uint8_t b : condition) {
            if (value_to_slot[b] == no_slot) {
                value_to_slot[b] = static_cast<int>(N);
                slot_to_value[N] = b;
                N += 1;
            }
        }
        if (N < 3 || N > 256) {
            throw std::invalid_argument("condition needs at least 3 distinct byte values");
        }
        m.emplace(N, 256);  // create_tree and init_pool
        enc.begin_training();
        training_count = 0;
        auto put = [this](int b) { enc.put_code_bit(b); };
        for (std::uint8_t b : condition) {
            training_count += 1;
            m->encode_symbol(static_cast<std::uint32_t>(value_to_slot[b]), put);
        }
    }
};

// Bytes that have no slot are dropped.
inline std::vector<std::uint8_t> compress_cond(const std::vector<std::uint8_t>& in,
                                               const std::vector<std::uint8_t>& condition) {
    cond_coder c(condition);
    std::vector<std::uint8_t> out;
    c.enc.open_writer(out);
    auto put = [&c](int b) { c.enc.put_code_bit(b); };
    for (std::size_t i = 0;; ++i) {
        c.enc.begin_symbol_out();
        if (i == in.size()) {
            break;
        }
        const int slot = c.value_to_slot[in[i]];
        if (slot != cond_coder::no_slot) {
            c.m->encode_symbol(static_cast<std::uint32_t>(slot), put);
        }
    }
    c.enc.finish_output();
    return out;
}

// Throws std::runtime_error for an empty input.
inline std::vector<std::uint8_t> decompress_cond(const std::vector<std::uint8_t>& in,
                                                 const std::vector<std::uint8_t>& condition) {
    cond_coder c(condition);
    std::vector<std::uint8_t> out;
    decoder dec;
    dec.open_reader(in);
    auto get = [&dec]() { return dec.get_code_bit(); };
    while (true) {
        dec.begin_symbol_in();
        const std::uint32_t slot = c.m->decode_symbol(get);
        if (dec.end_state == decoder::ended_before_symbol) {
            break;
        }
        out.push_back(static_cast<std::uint8_t>(c.slot_to_value[slot]));
        if (dec.end_state == decoder::ended_with_symbol) {
            break;
        }
    }
    return out;
}

}  // namespace ahuff::literal
