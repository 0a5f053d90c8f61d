// The adaptive model: worked examples as data, and the fast position form
// against the literal oracle, step by step, over many alphabets and inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/symbol_tree.hpp"
#include "same_tree.hpp"
#include "tree_inspector.hpp"
#include "reference/literal_model.hpp"

namespace {

using ahuff::model;

// Collects code bits as text, first bit sent first.
struct bit_text {
    std::string bits;
    void put_code_bits(std::uint64_t v, unsigned n) {
        // The highest of the n bits is appended first, so v = 6 with n = 3 gives "110". With n = 0
        // nothing is appended, which is how an empty pool code comes out.
        for (unsigned i = n; i-- > 0;) bits += char('0' + ((v >> i) & 1));
    }
};

// Hands out code bits from text; zeros once it runs out.
struct text_bits {
    std::string bits;
    std::size_t at = 0;
    // The position stops at the end of the text, so it counts real bits handed out and not the
    // zeros supplied afterwards.
    int get_code_bit() { return at < bits.size() ? bits[at++] - '0' : 0; }
};

// Coding a symbol also updates the tree and the pool, so calls on one model must follow stream
// order. The bits returned come from the state before that update.
std::string encode(model& m, std::uint32_t s) {
    bit_text out;
    ahuff::encode_symbol(m.tree, m.pool, out, s);
    return out.bits;
}

// Writes the node list from position 0 as "node(weight)", for example "5(3) 1(2) 4(1)", so one
// string comparison checks both order and weights.
std::string order_list(const ahuff::symbol_tree& t) {
    std::string s;
    for (std::uint32_t p = 0; p < ahuff::inspect(t).list_length(); ++p) {
        const std::uint32_t n = ahuff::inspect(t).node_at(p);
        s += (p ? " " : "") + std::to_string(n) + "(" + std::to_string(ahuff::inspect(t).weight(n)) + ")";
    }
    return s;
}

struct children {
    std::uint32_t node, child0, child1;
};

// The bits are those sent for the symbol, while the order and the children describe the tree after
// its update. An empty kids list checks no child links in that step.
struct worked_step {
    std::uint32_t symbol;
    std::string bits;
    std::string order;
    std::vector<children> kids;
};

void run_worked_example(std::uint32_t n, const std::vector<worked_step>& steps) {
    model m(n);
    for (const auto& st : steps) {
        SCOPED_TRACE("symbol " + std::to_string(st.symbol));
        EXPECT_EQ(encode(m, st.symbol), st.bits);
        EXPECT_EQ(order_list(m.tree), st.order);
        for (const auto& k : st.kids) {
            EXPECT_EQ(ahuff::inspect(m.tree).child0(k.node), k.child0) << "node " << k.node;
            EXPECT_EQ(ahuff::inspect(m.tree).child1(k.node), k.child1) << "node " << k.node;
        }
        EXPECT_TRUE(ahuff::inspect(m.tree).consistent());
    }
}

// Each coded symbol adds 2 to the root's weight, and the escape contributes 1, so the root reads
// 3, 5, 7, 9, 11. The second step's "01" is a 0 that leads from root 5 to escape node 4, then the
// pool code "1" for one of two unseen symbols. In the third step one symbol is left unseen, so the
// escape path "10" is the whole code.
TEST(WorkedExample, ThreeSymbols) {
    run_worked_example(3, {
                              {1, "10", "5(3) 1(2) 4(1)", {{5, 4, 1}}},
                              {0, "01", "5(5) 4(3) 1(2) 0(2) 3(1)", {{5, 1, 4}, {4, 3, 0}}},
                              {2, "10", "5(7) 4(5) 1(2) 0(2) 2(2) 3(1)", {{4, 2, 0}}},
                              {2, "10", "5(9) 4(5) 2(4) 0(2) 1(2) 3(1)", {{5, 2, 4}, {4, 1, 0}}},
                              {0, "11", "5(11) 4(7) 2(4) 0(4) 1(2) 3(1)", {}},
                          });
    model m(3);
    for (std::uint32_t s : {1u, 0u, 2u}) encode(m, s);
    // Node 3 still stands in the order list with weight 1, so its parent being 0 is what shows
    // that it is detached.
    EXPECT_EQ(ahuff::inspect(m.tree).parent(3), 0u) << "the escape node leaves the tree with the last new symbol";
}

// The third step splits into "0" for the escape and "10" for the pool: three symbols are live, the
// cursor is at 2, and symbol 0 at position 0 lies (0 - 2) mod 3 = 1 place forward.
TEST(WorkedExample, FourSymbols) {
    run_worked_example(4, {
                              {2, "01", "7(3) 2(2) 6(1)", {}},
                              {2, "1", "7(5) 2(4) 6(1)", {}},
                              {0, "010", "7(7) 2(4) 6(3) 0(2) 5(1)", {}},
                              {3, "000", "7(9) 6(5) 2(4) 5(3) 0(2) 3(2) 4(1)", {{7, 2, 6}, {6, 0, 5}, {5, 4, 3}}},
                          });
}

TEST(Model, FirstSymbolIsItsPoolCodeLeastSignificantFirst) {
    for (std::uint32_t n : {256u, 65536u}) {
        const unsigned width = n == 256 ? 8 : 16;
        for (std::uint32_t s : {0u, 1u, 0x61u, 0x80u, 0xffu, n - 1, n / 3}) {
            model m(n);
            std::string want;
            // Both sizes are powers of two, so with every symbol unseen the pool code has a fixed
            // width. For N = 256, 0x61 gives "10000110".
            for (unsigned i = 0; i < width; ++i) want += char('0' + ((s >> i) & 1));
            EXPECT_EQ(encode(m, s), want) << "N " << n << " symbol " << s;
        }
    }
}

TEST(Model, RepeatedSymbolCostsOneBitEach) {
    model m(256);
    encode(m, 7);
    // After one symbol the root has just two children, the escape and that leaf. Further repeats
    // make the leaf heavier without moving it, so its code stays "1".
    for (int i = 0; i < 20; ++i) EXPECT_EQ(encode(m, 7), "1");
}

TEST(Model, OutOfRangeSymbolIsCodedAsZero) {
    // The two models run in step, one given the raw symbol and the other 0 in its place. A
    // difference in how they adapt would show up in the bits of later symbols. 100 is the smallest
    // value out of range.
    model a(100), b(100);
    for (std::uint32_t s : {5u, 200u, 100u, 0u, 99u, 4000000000u}) {
        EXPECT_EQ(encode(a, s), encode(b, s >= 100 ? 0 : s));
    }
}

// With 1 to 6 live symbols, at every cursor position, the symbol v places
// forward from the cursor is named by the code of v, and decodes back.
TEST(Model, PoolCodesForSmallPools) {
    // Indexed by live - 1, then v. With 6 live, 0 and 1 take two bits, low bit first; 2 and 3 take
    // two bits and a closing 0; 4 and 5 reuse the bits of 2 and 3 with a closing 1. So 4 is coded
    // as 4 - 2 = 2, "01", then "1".
    const std::vector<std::vector<std::string>> codes = {
        {""},
        {"0", "1"},
        {"0", "10", "11"},
        {"00", "10", "01", "11"},
        {"00", "10", "01", "110", "111"},
        {"00", "10", "010", "110", "011", "111"},
    };
    const std::uint32_t n_symbols = 16;
    for (std::uint32_t live = 1; live <= codes.size(); ++live) {
        const std::uint32_t n = live - 1;
        for (std::uint32_t cursor = 0; cursor <= n; ++cursor) {
            for (std::uint32_t v = 0; v < live; ++v) {
                ahuff::symbol_tree t(n_symbols);
                // The escape node's number tells how many symbols are unseen: n_symbols + live -
                // 1. Encoding and decoding below share this tree, so they agree on the pool's
                // size.
                t.escape = n_symbols + n;  // a tree with `live` symbols unseen
                ahuff::unseen_pool pool;
                ahuff::init_pool(pool, n_symbols);
                pool.cursor = cursor;
                const std::uint32_t p = (cursor + v) % live;
                const ahuff::code_bits c = ahuff::encode_unseen(t, pool, p);
                bit_text got;
                got.put_code_bits(c.bits, c.count);
                EXPECT_EQ(got.bits, codes[live - 1][v]) << live << " live, cursor " << cursor << ", v " << v;
                EXPECT_EQ(pool.cursor, p);

                // Decoding starts from a fresh pool with the same cursor and must leave the same
                // arrays as encoding did, or the codes of later unseen symbols would drift apart.
                ahuff::unseen_pool back;
                ahuff::init_pool(back, n_symbols);
                back.cursor = cursor;
                text_bits in{got.bits};
                EXPECT_EQ(ahuff::decode_unseen(t, back, in), p);
                EXPECT_EQ(in.at, got.bits.size());
                EXPECT_EQ(back.pool_symbol, pool.pool_symbol);
                EXPECT_EQ(back.pool_position, pool.pool_position);
            }
        }
    }
}

TEST(Model, AnyBitsDecodeToSymbolsBelowN) {
    for (std::uint32_t n : {3u, 4u, 5u, 100u, 256u, 1000u}) {
        for (char fill : {'0', '1'}) {
            model m(n);
            text_bits in{std::string(4 * n + 64, fill)};
            // Taking 2n symbols may use up the text, after which zeros follow, so decoding has to
            // cope with that switch as well.
            for (std::uint32_t i = 0; i < 2 * n; ++i) EXPECT_LT(ahuff::decode_symbol(m.tree, m.pool, in), n);
            EXPECT_TRUE(ahuff::inspect(m.tree).consistent());
        }
    }
}

// ---- against the literal oracle --------------------------------------------

using ahuff::testing::expect_same_tree;

std::string literal_bits(ahuff::literal::model& lit, std::uint32_t s) {
    std::string out;
    for (int b : lit.encode_symbol_bits(s)) out += char('0' + b);
    return out;
}

enum class shape { uniform, skewed, runs, fibonacci };

std::vector<std::uint32_t> symbols(shape sh, std::uint32_t n, std::size_t count, std::mt19937& rng) {
    std::vector<std::uint32_t> v;
    v.reserve(count);
    switch (sh) {
    case shape::uniform:
        for (std::size_t i = 0; i < count; ++i) v.push_back(rng() % n);
        break;
    case shape::skewed: {
        std::geometric_distribution<std::uint32_t> g(0.3);
        for (std::size_t i = 0; i < count; ++i) v.push_back(g(rng) % n);
        break;
    }
    case shape::runs:
        while (v.size() < count) {
            const std::uint32_t s = rng() % 4 == 0 ? 0 : rng() % n;
            // A run is 1 to 40 long, so the last one can overshoot count by up to 39; the resize
            // below cuts it back.
            v.insert(v.end(), 1 + rng() % 40, s);
        }
        v.resize(count);
        break;
    case shape::fibonacci: {
        // Counts that grow like the Fibonacci numbers make the deepest trees.
        std::uint64_t a = 1, b = 1;
        for (std::uint32_t s = 0; s < n && v.size() < count; ++s) {
            // The last symbol's share is capped to fit. For count 3000, symbols 0 to 15 take 2583
            // places and symbol 16 gets the remaining 417 instead of 1597. A small n ends sooner:
            // n = 2 yields just two symbols.
            v.insert(v.end(), std::min<std::uint64_t>(a, count - v.size()), s);
            const std::uint64_t c = a + b;
            a = b;
            b = c;
        }
        std::shuffle(v.begin(), v.end(), rng);
        break;
    }
    }
    return v;
}

struct oracle_case {
    std::uint32_t n;
    shape sh;
    std::size_t count;
    std::uint32_t check_every;  // full tree comparison every so many symbols
};

class AgainstLiteral : public ::testing::TestWithParam<oracle_case> {};

TEST_P(AgainstLiteral, SameBitsSameTreeAndDecodesBack) {
    const auto c = GetParam();
    // The seed depends on the case's own values alone, so a failing case sees the same input when
    // run again.
    std::mt19937 rng(c.n * 31 + unsigned(c.sh) * 7 + unsigned(c.count));
    const auto in = symbols(c.sh, c.n, c.count, rng);
    model fast(c.n);
    ahuff::literal::model lit(c.n);
    std::string all;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::string bits = encode(fast, in[i]);
        ASSERT_EQ(bits, literal_bits(lit, in[i])) << "symbol #" << i;
        all += bits;
        if (i % c.check_every == 0 || i + 1 == in.size()) {
            ASSERT_TRUE(ahuff::inspect(fast.tree).consistent()) << "after symbol #" << i;
            expect_same_tree(fast.tree, lit);
            // A fatal assertion inside the helper returns from the helper alone, so the failure
            // has to be tested here to end the loop.
            if (HasFatalFailure()) FAIL() << "after symbol #" << i;
        }
    }
    // A new model decodes the joined bits, so it must rebuild each state from the stream alone.
    model back(c.n);
    text_bits src{all};
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(ahuff::decode_symbol(back.tree, back.pool, src), in[i] >= c.n ? 0 : in[i]) << "symbol #" << i;
    EXPECT_EQ(src.at, all.size());
}

std::vector<oracle_case> oracle_cases() {
    std::vector<oracle_case> v;
    for (std::uint32_t n : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 17u, 64u, 100u, 255u, 256u})
        for (shape sh : {shape::uniform, shape::skewed, shape::runs, shape::fibonacci})
            v.push_back({n, sh, 3000, 1});
    // Large alphabets compare the whole tree rarely, but still compare bits at each symbol. With
    // 20000 symbols and a step of 9999, the tree is checked after symbols 0, 9999, 19998 and the
    // last, 19999.
    for (shape sh : {shape::uniform, shape::skewed, shape::runs, shape::fibonacci}) {
        v.push_back({256, sh, 40000, 997});
        v.push_back({4096, sh, 30000, 4999});
        v.push_back({65536, sh, 20000, 9999});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Shapes, AgainstLiteral, ::testing::ValuesIn(oracle_cases()));

// Counts that grow like the Fibonacci numbers build the deepest trees: 36
// symbols with counts 1, 1, 2, 3, 5, ... give paths of more than 32 edges,
// past what one 32-bit word under a marker bit could gather.
TEST(Model, DeepTreesCodeLikeTheOracle) {
    const std::uint32_t n = 64;
    std::vector<std::uint32_t> in;
    std::uint64_t a = 1, b = 1;
    for (std::uint32_t s = 0; s < 34; ++s) {
        in.insert(in.end(), a, s);
        const std::uint64_t c = a + b;
        a = b;
        b = c;
    }
    std::mt19937 rng(5);
    std::shuffle(in.begin(), in.end(), rng);
    // The shuffle may place the rarest symbols early, while their paths are short. Coding every
    // symbol once more at the end reaches the deep leaves after all the counts are in.
    for (std::uint32_t s = 0; s < 34; ++s) in.push_back(s);
    model fast(n);
    ahuff::literal::model lit(n);
    std::size_t longest = 0;
    std::string all;
    for (std::uint32_t s : in) {
        const std::string bits = encode(fast, s);
        ASSERT_EQ(bits, literal_bits(lit, s));
        longest = std::max(longest, bits.size());
        all += bits;
    }
    // Guards the test itself: without a code longer than 32 bits the input would not have reached
    // the depth it is meant to cover.
    EXPECT_GT(longest, 32u);
    expect_same_tree(fast.tree, lit);
    model back(n);
    text_bits src{all};
    for (std::uint32_t s : in) ASSERT_EQ(ahuff::decode_symbol(back.tree, back.pool, src), s);
}

}  // namespace

// A cached path's places and code, stored and gathered without a loop over
// its length: every length a path may have, the places past it stale (odd
// and even, small and large), against the plain meaning.
TEST(CachedPath, PlacesAndCodeForEveryLength) {
    std::mt19937 rng(11);
    for (unsigned n = 0; n <= 19; ++n) {
        for (int round = 0; round < 50; ++round) {
            // All 24 places are filled whatever n is, so those from n on hold leftovers that must
            // not reach the stored path.
            std::uint32_t in[24];
            for (std::uint32_t& p : in) p = std::uint32_t(rng() % 32768);
            if (round == 0) {
                for (std::uint32_t& p : in) p = 32767;  // every lowest bit set, the largest place
            }
            std::uint16_t out[19];
            // A filler pattern, so that a slot left unwritten does not pass for a stored one.
            for (std::uint16_t& o : out) o = 0xabcd;
            const std::uint16_t spare = 513;
            ahuff::store_path_places(out, in, n, spare);
            for (unsigned i = 0; i < n; ++i) ASSERT_EQ(out[i], in[i]) << "n " << n << " place " << i;
            // Unused slots among the first eight hold spare + 2i, so for n = 3 slot 3 is 513 + 6 =
            // 519. From n = 8 on there are none.
            for (unsigned i = n; i < 8; ++i) ASSERT_EQ(out[i], spare + 2 * i) << "n " << n << " spare " << i;
            if (n <= 8) {
                // Up to eight places, slot 8 must be zero; a longer path has its ninth place
                // there.
                ASSERT_EQ(out[8], 0) << "n " << n;
            }
            std::uint32_t bits = 0;
            // Bit i is the lowest bit of place i, over 20 places regardless of n, so the leftovers
            // count here too.
            for (unsigned i = 0; i < 20; ++i) bits |= (in[i] & 1) << i;
            ASSERT_EQ(ahuff::low_bits_of_20(in), bits) << "n " << n;
        }
    }
}
