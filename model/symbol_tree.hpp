// The adaptive Huffman model: a code tree over N symbols with an escape node
// for the symbols not seen yet, and the pool that names a new symbol.
//
// Both sides start from the same empty tree and apply the same update after
// every symbol, so the stream carries nothing about the model.
//
// Representation. The tree is kept in the form of its order list: an array
// of node numbers by position, root first. Every exchange the update makes
// moves a node's place in the tree and in the order list together, and the
// list always holds the root at position 0 followed by sibling pairs at
// positions (1,2), (3,4), ... . From that follow the facts this file relies
// on:
//   - a node's branch bit is 1 at odd positions and 0 at even ones;
//   - the parent of the pair at positions (2k+1, 2k+2) is node 2N-1-k, so an
//     internal node x has child1 at position 2(2N-1-x)+1 and child0 right
//     after it;
//   - weights never increase along the list, so a block of equal weights is
//     a contiguous run of positions, and its leader is its first position.
// An exchange is then a swap of two array entries, and passing a block of
// internal nodes one at a time is a rotation of a slice. Blocks are tracked
// explicitly (block id per position, first position per block), so finding
// a leader costs one lookup instead of a walk over the block.
#pragma once

#include <cstdint>
#include <vector>

namespace ahuff {

// The symbols not seen yet: the live part is positions 0..escape-N.
struct unseen_pool {
    std::vector<std::uint32_t> pool_symbol;    // by position
    std::vector<std::uint32_t> pool_position;  // by symbol
    std::uint32_t cursor = 0;                  // position of the last symbol taken out
};

// Every entry in identity order, cursor at 0.
void init_pool(unseen_pool& pool, std::uint32_t capacity);

class symbol_tree {
public:
    static constexpr std::uint32_t none = 0xffffffffu;

    // The empty tree: the root, node 2N-1, is the escape node alone.
    explicit symbol_tree(std::uint32_t n);

    std::uint32_t escape;         // node number of the escape node
    std::uint32_t alphabet_size;  // N

    std::uint32_t root() const { return 2 * alphabet_size - 1; }
    bool is_new(std::uint32_t s) const { return pos_of_[s] == none; }

    // Longest code (path plus pool code) the next symbol can take, in bits.
    // A path passes at most every internal node once; a pool code is at
    // most 17 bits.
    std::uint64_t max_code_bits() const { return std::uint64_t(root() - escape) + 18; }

    // Node number of the parent of the node at position p (p > 0).
    std::uint32_t parent_at(std::uint32_t p) const { return root() - ((p - 1) >> 1); }
    std::uint32_t position(std::uint32_t node) const { return pos_of_[node]; }
    std::uint32_t node_at(std::uint32_t p) const { return pos_[p].node; }
    // Child reached from internal node x by code bit b.
    std::uint32_t child(std::uint32_t x, unsigned b) const {
        return pos_[2 * (root() - x) + 2 - b].node;
    }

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

    // Checks the position form against itself: weights never increase,
    // blocks are the maximal runs of equal weight with their first
    // position right, and the position tables are inverse. For tests.
    bool consistent() const;

    // Scratch for paths deeper than 64 edges.
    std::vector<std::uint64_t> spill;

private:
    struct slot {
        std::uint64_t weight;
        std::uint32_t node;
        std::uint32_t block;
    };

    void place(std::uint32_t p, std::uint32_t node) {
        pos_[p].node = node;
        pos_of_[node] = p;
    }
    void swap_nodes(std::uint32_t a, std::uint32_t b);    // positions a < b
    void rotate_to(std::uint32_t a, std::uint32_t p);     // node at p to a, a..p-1 down one
    std::uint32_t new_block(std::uint32_t p);
    void free_block(std::uint32_t b) { free_blocks_.push_back(b); }
    void leave_block(std::uint32_t p);                    // p, a leader, leaves its block
    void join_block(std::uint32_t p);                     // p joins the block before it or starts one
    void raise_leader(std::uint32_t p);

    std::vector<slot> pos_;                  // by position, one sentinel past the end
    std::vector<std::uint32_t> pos_of_;      // by node; none while outside the tree
    std::vector<std::uint32_t> first_;       // by block: first position
    std::vector<std::uint32_t> free_blocks_;
    std::uint32_t last_ = 0;                 // position of the escape node
    bool complete_ = false;                  // every symbol has its leaf
};

// Turns the pool code of a new symbol into (bits in the order sent, count),
// packed so that the first bit sent is the highest; takes s out of the pool.
struct code_bits {
    std::uint64_t bits;
    unsigned count;
};

inline unsigned bit_count(std::uint32_t n) {
    unsigned k = 0;
    while (n >> k) ++k;
    return k;
}

inline std::uint64_t reverse_bits(std::uint64_t v, unsigned count) {
    std::uint64_t r = 0;
    for (unsigned i = 0; i < count; ++i) r = (r << 1) | ((v >> i) & 1);
    return r;
}

inline code_bits encode_unseen(const symbol_tree& tree, unseen_pool& pool, std::uint32_t s) {
    const std::uint32_t n = tree.escape - tree.alphabet_size;
    const std::uint32_t p = pool.pool_position[s];
    const std::uint32_t m = pool.pool_symbol[n];
    pool.pool_position[m] = p;
    pool.pool_symbol[p] = m;
    // Distance forward from the cursor, cyclic over the n+1 live positions.
    std::uint32_t v = p + n + 1 - pool.cursor;
    if (v > n) v -= n + 1;
    pool.cursor = p;
    const unsigned k = bit_count(n);
    const std::uint32_t d = 1u << k;
    const std::uint32_t u = d - n - 1;  // values below u take k-1 bits
    const std::uint32_t h = d >> 1;
    // Bits go out least significant first; the long-code marker is last.
    if (v < u) return {reverse_bits(v, k - 1), k - 1};
    if (v < h) return {reverse_bits(v, k), k};
    return {reverse_bits(v + u, k), k};
}

// Reads a pool code and takes the symbol it names out of the pool. Every bit
// pattern names a live position, so this cannot fail.
template <class Source>
std::uint32_t decode_unseen(const symbol_tree& tree, unseen_pool& pool, Source& in) {
    const std::uint32_t n = tree.escape - tree.alphabet_size;
    const unsigned k = bit_count(n);
    const std::uint32_t d = 1u << k;
    const std::uint32_t u = d - n - 1;
    const std::uint32_t h = d >> 1;
    std::uint32_t b = 0;
    for (unsigned i = 0; i + 1 < k; ++i)
        if (in.get_code_bit()) b |= 1u << i;
    if (b >= u && n != 0 && in.get_code_bit()) b = b + h - u;
    std::uint32_t p = b + pool.cursor;
    if (p > n) p -= n + 1;
    pool.cursor = p;
    const std::uint32_t s = pool.pool_symbol[p];
    const std::uint32_t m = pool.pool_symbol[n];
    pool.pool_symbol[p] = m;
    pool.pool_position[m] = p;
    return s;
}

// Sends the code of s through sink.put_code_bits(bits, count) (first bit
// sent highest, count <= 64), then updates the model. A symbol of N or more
// is coded as symbol 0.
template <class Sink>
void encode_symbol(symbol_tree& tree, unseen_pool& pool, Sink& out, std::uint32_t s) {
    if (s >= tree.alphabet_size) s = 0;
    const bool fresh = tree.is_new(s);
    // Climb from the start node to the root. The bit nearest the root is
    // sent first, so bits are gathered upward into a word from its low end
    // and the word is sent high bit first. Paths deeper than 64 edges spill
    // whole words, which are sent after the partial top word.
    std::uint32_t p = tree.position(fresh ? tree.escape : s);
    std::uint64_t word = 0;
    unsigned depth = 0;
    tree.spill.clear();
    while (p != 0) {
        word |= std::uint64_t(p & 1) << depth;
        if (++depth == 64) {
            tree.spill.push_back(word);
            word = 0;
            depth = 0;
        }
        p = tree.position(tree.parent_at(p));
    }
    if (depth) out.put_code_bits(word, depth);
    for (std::size_t i = tree.spill.size(); i-- > 0;) out.put_code_bits(tree.spill[i], 64);
    if (fresh) {
        const code_bits c = encode_unseen(tree, pool, s);
        if (c.count) out.put_code_bits(c.bits, c.count);
        tree.add_symbol(s);
    }
    tree.update_weights(s);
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
    }
    tree.update_weights(x);
    return x;
}

// One stream's model: the tree and the pool of unseen symbols.
struct model {
    explicit model(std::uint32_t n) : tree(n) { init_pool(pool, n); }
    symbol_tree tree;
    unseen_pool pool;
};

}  // namespace ahuff
