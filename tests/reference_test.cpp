// Tests of the reference coder against hand-checked codes, trees and
// compressed files, so that it can serve as the oracle for the fast coder.
#include "tests/reference/literal_model.hpp"
#include "tests/hex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace ahuff::literal;
using bytes = std::vector<std::uint8_t>;
using order = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// "0101" -> {0,1,0,1}; blanks are ignored.
std::vector<int> bits_of(const std::string& text) {
    std::vector<int> bits;
    for (char c : text) {
        if (c == '0' || c == '1') {
            bits.push_back(c - '0');
        }
    }
    return bits;
}

// Inverse of bits_of for sequences that hold only 0 and 1. The tests compare bits as text so that
// a mismatch prints as a readable string.
std::string text_of(const std::vector<int>& bits) {
    std::string s;
    for (int b : bits) {
        s += static_cast<char>('0' + b);
    }
    return s;
}

// "86 40 50" -> {0x86, 0x40, 0x50}
using ahuff::testing::hex;

bytes ascii(const std::string& text) { return bytes(text.begin(), text.end()); }

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += s;
    }
    return out;
}

// Feeds a fixed bit sequence to a decoder; counts what was taken.
struct bit_source {
    std::vector<int> bits;
    // Callers compare this with bits.size() after decoding to see that the decoder consumed the
    // entire code.
    std::size_t taken = 0;
    // Past the end it returns 0 and leaves taken unchanged, so the index stays inside the vector
    // however many bits a decoder asks for.
    int operator()() { return taken < bits.size() ? bits[taken++] : 0; }
};

// ---------------------------------------------------------------------------
// Symbol model: codes and tree state step by step
// ---------------------------------------------------------------------------

struct children_of {
    std::uint32_t node;
    std::uint32_t child0;
    std::uint32_t child1;
};

// One coded symbol and the state expected right after it. Steps build on each other: the expected
// bits hold only if the earlier steps of the same case have been coded.
struct model_step {
    std::uint32_t symbol;
    std::string bits;
    // Pairs of node number and weight, heaviest first. A leaf gains 2 per occurrence and the
    // escape node weighs 1, so after one symbol with N = 3 the list is root 5 with weight 3, leaf
    // 1 with weight 2 and escape 4 with weight 1.
    order list{};                        // empty: not checked
    std::vector<children_of> children{};
    std::vector<std::uint32_t> outside{};  // nodes that must have left the tree
    int cursor = -1;                     // -1: not checked
};

struct model_case {
    std::string name;
    std::uint32_t N;
    std::vector<model_step> steps;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as the type it prints. It puts the case name into failure messages.
void PrintTo(const model_case& c, std::ostream* os) { *os << c.name; }

class ModelSteps : public testing::TestWithParam<model_case> {};

// Codes the steps on one encoder model and one decoder model that live through the whole case. The
// decoder is fed the expected text rather than the encoder's output, so each side is held to the
// hand-checked code on its own.
TEST_P(ModelSteps, CodesAndTreeAfterEverySymbol) {
    const model_case& c = GetParam();
    model enc(c.N);
    model dec(c.N);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const model_step& st = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        EXPECT_EQ(text_of(enc.encode_symbol_bits(st.symbol)), st.bits);
        // check_invariants returns an empty string when every rule holds, otherwise a text that
        // this comparison prints.
        EXPECT_EQ(enc.check_invariants(), "");
        if (!st.list.empty()) {
            EXPECT_EQ(enc.order_list(), st.list);
        }
        for (const children_of& ch : st.children) {
            EXPECT_EQ(enc.at(ch.node).child0, ch.child0) << "node " << ch.node;
            EXPECT_EQ(enc.at(ch.node).child1, ch.child1) << "node " << ch.node;
        }
        for (std::uint32_t x : st.outside) {
            // A parent of 0 can mean "not in the tree" because node 0 is the leaf of symbol 0 and
            // so is nobody's parent.
            EXPECT_EQ(enc.at(x).parent, 0U) << "node " << x;
            // A node that has left the tree stays linked in the order list, and the node its
            // order_prev names must still be in the tree. In three_symbols the escape node 3
            // leaves at the third step, when no unseen symbol remains, yet it is still listed last
            // with weight 1.
            EXPECT_NE(enc.at(enc.at(x).order_prev).parent, 0U) << "node " << x;
        }
        if (st.cursor >= 0) {
            EXPECT_EQ(enc.pool.cursor, static_cast<std::uint32_t>(st.cursor));
        }

        bit_source src{bits_of(st.bits)};
        // A symbol of N or more is coded as 0, so 0 is what the decoder has to return for it.
        const std::uint32_t expected = st.symbol < c.N ? st.symbol : 0;
        EXPECT_EQ(dec.decode_symbol(src), expected);
        EXPECT_EQ(src.taken, src.bits.size());
        // Compares the complete models, since any difference in tree, order list or pool would
        // make later codes diverge.
        EXPECT_EQ(dec, enc);
    }
}

// Trace of three_symbols: symbol 1 is at distance 1 among three unseen symbols, giving "10". Then
// 2 fills its place in the pool and the cursor stays at 1, so symbol 0 is escape path "0" plus
// pool code "1". Symbol 2 is the only one left, so its pool code is empty and "10" is just the
// escape path.
INSTANTIATE_TEST_SUITE_P(
    Reference, ModelSteps,
    testing::Values(
        model_case{"three_symbols",
                   3,
                   {
                       {1, "10", {{5, 3}, {1, 2}, {4, 1}}, {{5, 4, 1}}, {}, 1},
                       {0, "01", {{5, 5}, {4, 3}, {1, 2}, {0, 2}, {3, 1}}, {{5, 1, 4}, {4, 3, 0}}, {}, 0},
                       {2, "10", {{5, 7}, {4, 5}, {1, 2}, {0, 2}, {2, 2}, {3, 1}}, {{4, 2, 0}}, {3}},
                       {2, "10", {{5, 9}, {4, 5}, {2, 4}, {0, 2}, {1, 2}, {3, 1}}, {{5, 2, 4}, {4, 1, 0}}, {3}},
                       {0, "11", {{5, 11}, {4, 7}, {2, 4}, {0, 4}, {1, 2}, {3, 1}}, {}, {3}},
                   }},
        model_case{"four_symbols",
                   4,
                   {
                       {2, "01", {}, {}},
                       {2, "1", {}, {}},
                       {0, "010", {}, {}},
                       {3,
                        "000",
                        {{7, 9}, {6, 5}, {2, 4}, {5, 3}, {0, 2}, {3, 2}, {4, 1}},
                        {{7, 2, 6}, {6, 0, 5}, {5, 4, 3}}},
                   }},
        // A repeated symbol costs its pool code once, then a single 1 each time.
        model_case{"repeated_byte",
                   256,
                   {{0x61, "10000110"}, {0x61, "1"}, {0x61, "1"}, {0x61, "1"}}}),
    [](const testing::TestParamInfo<model_case>& info) { return info.param.name; });

// Symbols of N or more are coded, and decoded, as symbol 0.
TEST(Model, OutOfRangeSymbolsCodeAsZero) {
    model wide(100);
    model zero(100);
    // Mixes values on both sides of the limit, including 100 and 101 right at it. The leading 200
    // already introduces symbol 0, so the real 0 that follows must be coded as a repeat.
    const std::vector<std::uint32_t> out_of_range = {200, 0, 255, 7, 100, 3, 101};
    for (std::uint32_t s : out_of_range) {
        EXPECT_EQ(wide.encode_symbol_bits(s), zero.encode_symbol_bits(s < 100 ? s : 0)) << "symbol " << s;
    }
    EXPECT_EQ(wide, zero);
}

// The first symbol has no path; its pool code is its value, least significant
// bit first, in as many bits as the alphabet needs.
struct first_symbol_case {
    std::uint32_t N;
    // Bits needed for values 0 to N - 1: 8 for 256 and 16 for 65536. Both alphabets are powers of
    // two, so every first code has this same length.
    int width;
    std::vector<std::uint32_t> symbols;
};

void PrintTo(const first_symbol_case& c, std::ostream* os) { *os << "N=" << c.N; }

class FirstSymbol : public testing::TestWithParam<first_symbol_case> {};

TEST_P(FirstSymbol, PoolCodeIsTheValueLowBitFirst) {
    const first_symbol_case& c = GetParam();
    for (std::uint32_t s : c.symbols) {
        // A new model for each symbol, because only the first symbol of a model is sent without an
        // escape path in front of its pool code.
        model m(c.N);
        std::vector<int> expected;
        for (int i = 0; i < c.width; ++i) {
            // For s = 0x41 and width 8 this collects 1 0 0 0 0 0 1 0, the binary digits from the
            // lowest up.
            expected.push_back(static_cast<int>((s >> i) & 1U));
        }
        EXPECT_EQ(m.encode_symbol_bits(s), expected) << "symbol " << s;
        EXPECT_EQ(m.check_invariants(), "") << "symbol " << s;
    }
}

std::vector<std::uint32_t> all_below(std::uint32_t n) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = 0; i < n; ++i) {
        v.push_back(i);
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Reference, FirstSymbol,
                         testing::Values(first_symbol_case{256, 8, all_below(256)},
                                         first_symbol_case{65536,
                                                           16,
                                                           {0, 1, 2, 0x41, 0x80, 0xff, 0x100, 0x1234, 0x7fff,
                                                            0x8000, 0xabcd, 0xfffe, 0xffff}}));

// Pool codes with 1 to 6 live symbols: the code depends only on the cyclic
// distance v from the cursor to the symbol's position, whatever the cursor.
TEST(PoolCode, CodeOfEveryDistanceAtEveryCursor) {
    // Indexed by live count minus 1, then by distance. Within a row no code is the start of
    // another. With 6 live symbols, distances 0 and 1 take two bits and the rest three: 2 and 4
    // share the start "01", 3 and 5 share "11", and the third bit tells them apart.
    const std::vector<std::vector<std::string>> codes = {
        {""},
        {"0", "1"},
        {"0", "10", "11"},
        {"00", "10", "01", "11"},
        {"00", "10", "01", "110", "111"},
        {"00", "10", "010", "110", "011", "111"},
    };
    const std::uint32_t N = 8;
    for (std::uint32_t live = 1; live <= codes.size(); ++live) {
        const std::uint32_t n = live - 1;
        // The cursor runs up to the live count itself, one past the last position. That state is
        // real: taking the symbol at the last position leaves the cursor there while the live part
        // shrinks by one.
        for (std::uint32_t cursor = 0; cursor <= n + 1; ++cursor) {
            for (std::uint32_t p = 0; p <= n; ++p) {
                SCOPED_TRACE("live " + std::to_string(live) + " cursor " + std::to_string(cursor) + " position " +
                             std::to_string(p));
                // Live part in reverse order, so positions and symbols differ.
                model m(N);
                // The number of the escape node carries the live count: N + live - 1. With N = 3
                // and nothing seen it is 5, and each new symbol lowers it by one. It is therefore
                // set here to match the live part built below.
                m.tree.escape = N + n;
                for (std::uint32_t i = 0; i <= n; ++i) {
                    // pool_symbol and pool_position must stay inverse to each other, so both are
                    // filled together. Position i holds symbol n - i.
                    m.pool.pool_symbol[i] = n - i;
                    m.pool.pool_position[n - i] = i;
                }
                m.pool.cursor = cursor;
                // Copied before the encoder removes the symbol, so that the decoder starts from
                // the same pool and cursor.
                model twin = m;
                const std::uint32_t s = n - p;
                // Distance from the cursor forward to p, wrapping at the live count. Adding live
                // first keeps the unsigned subtraction from going below zero: live 5, cursor 3, p
                // 1 gives (1 + 5 - 3) % 5 = 3, hence code "110". The inner % turns a cursor equal
                // to live into 0.
                const std::uint32_t v = (p + live - cursor % live) % live;

                std::vector<int> sent;
                m.encode_unseen(s, [&sent](int b) { sent.push_back(b); });
                EXPECT_EQ(text_of(sent), codes[n][v]);
                EXPECT_EQ(m.pool.cursor, p);
                // The reversed order puts symbol 0 at the last live position n, so it is symbol 0
                // that moves into p. When p is n, the coded symbol is 0 itself and the entry keeps
                // its value.
                EXPECT_EQ(m.pool.pool_symbol[p], 0U);  // the last live entry fills the hole
                EXPECT_EQ(m.pool.pool_position[0], p);

                bit_source src{sent};
                EXPECT_EQ(twin.decode_unseen(src), s);
                EXPECT_EQ(src.taken, sent.size());
                EXPECT_EQ(twin.pool.cursor, p);
                EXPECT_EQ(twin.pool.pool_symbol, m.pool.pool_symbol);
                EXPECT_EQ(twin.pool.pool_position, m.pool.pool_position);
            }
        }
    }
}

// Whatever bits arrive, decoding yields symbols below N and a valid tree.
TEST(Model, AnyBitsDecodeIntoValidSymbols) {
    // Endless zeros and endless ones follow the child0 side or the child1 side at every node,
    // which are the two extreme walks through the tree.
    for (int fill : {0, 1}) {
        for (std::uint32_t N : {3U, 4U, 10U, 256U}) {
            model m(N);
            auto constant = [fill]() { return fill; };
            for (int i = 0; i < 300; ++i) {
                EXPECT_LT(m.decode_symbol(constant), N);
                // ASSERT rather than EXPECT: once the tree is broken, decoding further symbols
                // from it would tell nothing.
                ASSERT_EQ(m.check_invariants(), "") << "N " << N << " fill " << fill << " symbol " << i;
            }
        }
    }
}

// Random symbol streams, skewed and flat: the encoder and the decoder stay in
// step, every rule of the tree holds after every symbol, and each leaf weighs
// twice its count.
TEST(Model, RandomStreamsKeepTreeValidAndInStep) {
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // may map the same raw numbers differently in another one.
    std::mt19937 rng(12345);
    for (std::uint32_t N : {2U, 3U, 5U, 16U, 100U, 256U, 1000U}) {
        for (int skew : {0, 1}) {
            model enc(N);
            model dec(N);
            std::vector<std::uint64_t> count(N, 0);
            // Small values dominate with a mean of about 2.3, which gives uneven counts and deep
            // leaves. The distribution has no upper limit, so the result is reduced modulo N
            // below.
            std::geometric_distribution<std::uint32_t> skewed(0.3);
            std::uniform_int_distribution<std::uint32_t> flat(0, N - 1);
            for (int i = 0; i < 1500; ++i) {
                const std::uint32_t s = skew ? skewed(rng) % N : flat(rng);
                bit_source src{enc.encode_symbol_bits(s)};
                ASSERT_EQ(dec.decode_symbol(src), s);
                ASSERT_EQ(src.taken, src.bits.size());
                count[s] += 1;
                ASSERT_EQ(enc.check_invariants(), "") << "N " << N << " symbol " << i;
                ASSERT_EQ(enc.at(s).weight, 2 * count[s]);
                // Two for each symbol coded so far plus 1 for the escape node. The extra 1 stays
                // in the sum after all N symbols have been seen: in three_symbols the root weighs
                // 7 after three symbols.
                ASSERT_EQ(enc.at(enc.root()).weight, 2 * static_cast<std::uint64_t>(i + 1) + 1);
            }
            EXPECT_EQ(dec, enc);
        }
    }
}

// Fibonacci counts make the tree a chain: with 32 leaves the escape node and
// its sibling end up 32 edges below the root.
TEST(Model, PathsDeeperThanThirtyOneEdges) {
    model m(256);
    // a is the count of the current symbol and b that of the next one: 1, 1, 2, 3, 5 and so on.
    // Each count exceeds the sum of all those before its predecessor, which keeps the tree a
    // chain. The 32 symbols add up to about 5.7 million encode calls.
    std::uint64_t a = 1;
    std::uint64_t b = 1;
    for (std::uint32_t s = 0; s < 32; ++s) {
        for (std::uint64_t i = 0; i < a; ++i) {
            m.encode_symbol(s, [](int) {});
        }
        const std::uint64_t next = a + b;
        a = b;
        b = next;
    }
    ASSERT_EQ(m.check_invariants(), "");
    // Node escape + 1 is the parent made by the latest split, with the escape node as child0. Its
    // child1 is therefore the escape node's sibling and lies equally deep.
    const std::uint32_t deepest_leaf = m.at(m.tree.escape + 1).child1;
    for (std::uint32_t s : {deepest_leaf, 200U}) {
        model enc = m;
        model dec = m;
        bit_source src{enc.encode_symbol_bits(s)};
        // The pool has 224 live symbols here. Symbols 0 to 31 left in order, so the cursor is at
        // 31 and 200 is still at position 200. Distance 169 lies beyond the 32 shortest codes of 7
        // bits and takes 8.
        EXPECT_EQ(src.bits.size(), s == 200 ? 32U + 8U : 32U);  // a new symbol adds its pool code
        EXPECT_EQ(dec.decode_symbol(src), s);
        EXPECT_EQ(src.taken, src.bits.size());
        EXPECT_EQ(dec, enc);
    }
}

// ---------------------------------------------------------------------------
// Bit stream
// ---------------------------------------------------------------------------

std::vector<int> read_until_stop(bit_byte& reader) {
    std::vector<int> bits;
    for (;;) {
        const int r = reader.read_bit();
        if (r == -1) {
            return bits;
        }
        if (r != 0 && r != 1) {
            ADD_FAILURE() << "reader returned " << r << " before the stop bit";
            return bits;
        }
        bits.push_back(r);
    }
}

// Writes the bits, then closes the stream by writing -1. Closing must leave the writer equal to a
// new object, detached from file, before the local file is returned.
bytes write_with_stop(const std::vector<int>& bits) {
    bytes file;
    bit_byte writer;
    writer.open_writer(file);
    for (int b : bits) {
        EXPECT_EQ(writer.write_bit(b), 0);
    }
    EXPECT_EQ(writer.write_bit(-1), -1);
    EXPECT_EQ(writer, bit_byte{});
    return file;
}

struct bits_file_case {
    std::string bits;
    std::string file;
};

void PrintTo(const bits_file_case& c, std::ostream* os) { *os << "bits [" << c.bits << "] file [" << c.file << "]"; }

class BitWriter : public testing::TestWithParam<bits_file_case> {};

// Checks the direction from bits to file and back. Together with BitReader, which goes from file
// to bits and back, it pins the mapping as one-to-one.
TEST_P(BitWriter, BitsThenStopGiveFileAndReadBack) {
    const bits_file_case& c = GetParam();
    const bytes file = write_with_stop(bits_of(c.bits));
    EXPECT_EQ(file, hex(c.file));

    bit_byte reader;
    reader.open_reader(file);
    EXPECT_EQ(text_of(read_until_stop(reader)), text_of(bits_of(c.bits)));
    EXPECT_EQ(reader.read_bit(), -2);
    EXPECT_EQ(reader, bit_byte{});
}

// The stop is normally a 1 followed by zeros up to the byte end: "0101" becomes 0101 1000, or 58.
// Eight zeros need no stop byte and give just 00, which frees 00 80 to mean eight zeros followed
// by 10000000. Alone, 10000000 needs 80 80, as 80 already stands for the empty sequence.
INSTANTIATE_TEST_SUITE_P(Reference, BitWriter,
                         testing::Values(bits_file_case{"", "80"}, bits_file_case{"0", "40"},
                                         bits_file_case{"1", "c0"}, bits_file_case{"0101", "58"},
                                         bits_file_case{"0000000", "01"}, bits_file_case{"00000000", "00"},
                                         bits_file_case{"10000000", "80 80"},
                                         bits_file_case{"00000000 10000000", "00 80"},
                                         bits_file_case{"1" + repeat("0", 15), "80 00"},
                                         bits_file_case{"11111111", "ff 80"}));

class BitReader : public testing::TestWithParam<bits_file_case> {};

TEST_P(BitReader, FileGivesBitsAndRewritesItself) {
    const bits_file_case& c = GetParam();
    const bytes file = hex(c.file);
    bit_byte reader;
    reader.open_reader(file);
    const std::vector<int> bits = read_until_stop(reader);
    EXPECT_EQ(text_of(bits), text_of(bits_of(c.bits)));
    EXPECT_EQ(write_with_stop(bits), file);
}

INSTANTIATE_TEST_SUITE_P(Reference, BitReader,
                         testing::Values(bits_file_case{"", "80"}, bits_file_case{"1111111", "ff"},
                                         bits_file_case{"00000000", "00"},
                                         bits_file_case{repeat("0", 16), "00 00"},
                                         bits_file_case{"00010010", "12 80"}, bits_file_case{"0000000", "01"}));

TEST(BitStream, NoStreamAttachedChangesNothing) {
    bit_byte idle;
    for (int v : {0, 1, -1, -2}) {
        // Without a stream every write returns -2, even that of the stop value -1, which returns
        // -1 on an open writer.
        EXPECT_EQ(idle.write_bit(v), -2);
    }
    EXPECT_EQ(idle.read_bit(), -2);
    EXPECT_EQ(idle, bit_byte{});
}

TEST(BitStream, OpeningABusyObjectOrAnEmptyFileFails) {
    bytes out;
    bit_byte writer;
    writer.open_writer(out);
    // The writer is still attached to out because no stop bit has been written, so neither kind of
    // open is allowed.
    EXPECT_THROW(writer.open_writer(out), std::logic_error);
    EXPECT_THROW(writer.open_reader(out), std::logic_error);

    const bytes empty;
    bit_byte reader;
    // Even an empty bit sequence occupies one byte, 80, so a file of no bytes stands for no
    // sequence at all.
    EXPECT_THROW(reader.open_reader(empty), std::runtime_error);
}

TEST(BitStream, RandomBitSequencesReadBack) {
    std::mt19937 rng(777);
    for (int trial = 0; trial < 400; ++trial) {
        std::uniform_int_distribution<int> length(0, 80);
        // In every fourth trial a bit is 1 with a chance of only 5 in 100. Whole zero bytes then
        // become common, and these decide whether the stop needs a byte of its own.
        std::bernoulli_distribution one(trial % 4 == 0 ? 0.05 : 0.5);  // many long zero runs
        std::vector<int> bits(static_cast<std::size_t>(length(rng)));
        for (int& b : bits) {
            b = one(rng) ? 1 : 0;
        }
        const bytes file = write_with_stop(bits);
        ASSERT_FALSE(file.empty());
        bit_byte reader;
        reader.open_reader(file);
        ASSERT_EQ(read_until_stop(reader), bits) << "trial " << trial;
        EXPECT_EQ(reader.read_bit(), -2);
        EXPECT_EQ(reader.read_bit(), -2);
    }
}

TEST(BitStream, RandomFilesRewriteThemselves) {
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> length(1, 24);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> any(0, 255);
    for (int trial = 0; trial < 500; ++trial) {
        bytes file(static_cast<std::size_t>(length(rng)));
        for (auto& byte : file) {
            const int k = kind(rng);
            // About half of the bytes are 00 or 80, the values whose place at the end of a file
            // decides whether a stop byte was left out. Uniform bytes would seldom give such
            // endings.
            byte = static_cast<std::uint8_t>(k == 0 ? 0x00 : k == 1 ? 0x80 : any(rng));
        }
        bit_byte reader;
        reader.open_reader(file);
        const std::vector<int> bits = read_until_stop(reader);
        ASSERT_EQ(write_with_stop(bits), file) << "trial " << trial;
    }
}

// ---------------------------------------------------------------------------
// Front ends
// ---------------------------------------------------------------------------

struct front_end_case {
    std::vector<std::string> codes;
    // The flag expected after the last code. A code that begins with 0 sets it, a later 1 in the
    // same code clears it, and a leading 1 or a later 0 leaves it as it was.
    int needs_stop_bit;
    std::string file;
};

void PrintTo(const front_end_case& c, std::ostream* os) {
    for (const std::string& code : c.codes) {
        *os << code << ' ';
    }
    *os << "-> " << c.file;
}

class FrontEnds : public testing::TestWithParam<front_end_case> {};

// With the flag at 0 the last 1 of the data also serves as the stop bit: "10" "10" is stored as
// a0, or 1010 0000, with nothing added. With the flag at 1 a separate stop bit follows: "1" "0"
// becomes 101, which is also a0. The decoder tells the two apart by the depth of its codes.
TEST_P(FrontEnds, CodesGiveFileAndDecodeBack) {
    const front_end_case& c = GetParam();
    bytes file;
    encoder enc;
    enc.open_writer(file);
    for (const std::string& code : c.codes) {
        enc.begin_symbol_out();
        for (int b : bits_of(code)) {
            enc.put_code_bit(b);
        }
    }
    enc.begin_symbol_out();
    EXPECT_EQ(enc.needs_stop_bit, c.needs_stop_bit);
    enc.finish_output();
    EXPECT_EQ(file, hex(c.file));
    EXPECT_EQ(enc.zero_run, 0);
    EXPECT_EQ(enc.bit_writer, bit_byte{});

    // A code tree that gives each listed code at its step: a complete tree as
    // deep as that code (one level once the list is used up).
    decoder dec;
    dec.open_reader(file);
    std::vector<std::string> decoded;
    // One step more than there are codes, because an end before a symbol shows only when the
    // decoder tries to read the next one.
    for (std::size_t step = 0; step <= c.codes.size(); ++step) {
        const std::size_t depth = step < c.codes.size() ? c.codes[step].size() : 1;
        dec.begin_symbol_in();
        std::string symbol;
        for (std::size_t i = 0; i < depth; ++i) {
            symbol += static_cast<char>('0' + dec.get_code_bit());
        }
        // The end came before this symbol, so the bits gathered for it are not data and are
        // dropped.
        if (dec.end_state == decoder::ended_before_symbol) {
            break;
        }
        decoded.push_back(symbol);
        // The stop bit was the last 1 of this symbol and the remaining bits were filled with 0, so
        // the symbol is complete and is kept before leaving.
        if (dec.end_state == decoder::ended_with_symbol) {
            break;
        }
    }
    EXPECT_EQ(decoded, c.codes);
    EXPECT_EQ(dec.end_state, c.needs_stop_bit == 1 ? 300 : 400);
}

INSTANTIATE_TEST_SUITE_P(
    Reference, FrontEnds,
    testing::Values(front_end_case{{"1"}, 0, "80"}, front_end_case{{"0"}, 1, "40"},
                    front_end_case{{"0", "1"}, 1, "60"}, front_end_case{{"1", "0"}, 1, "a0"},
                    front_end_case{{"00", "10"}, 1, "28"},
                    // A leading 1 after an all-zero code must not clear the flag.
                    front_end_case{{"0", "10"}, 1, "50"}, front_end_case{{"10", "10"}, 0, "a0"},
                    front_end_case{std::vector<std::string>(8, "0"), 1, "00"},
                    front_end_case{std::vector<std::string>(8, "1"), 0, "ff"}));

TEST(FrontEnds, EndStateFollowsTheDecodedBits) {
    struct row {
        int before;
        // 0 while no bit of the current code has been taken, 1 after the first one. It decides
        // whether a bit counts as a leading or a later bit.
        int in_started;
        std::string file;  // its first read_bit gives the wanted value; "" = no stream (-2)
        int after;
        int returned;
    };
    // The stop bit is returned as 1 because it may be the last 1 of a code. It ends in 300 only
    // from state 1 with no bit of the code taken; from state 0, or in mid-code, it ends in 400.
    // States 300 and 400 stay once reached.
    const std::vector<row> rows = {
        // data bits: a first 0 sets 1, a later 1 clears, a first 1 and a later 0 keep
        {0, 0, "00 80", 1, 0}, {1, 0, "00 80", 1, 0}, {0, 0, "ff", 0, 1}, {1, 0, "ff", 1, 1},
        {0, 1, "00 80", 0, 0}, {1, 1, "00 80", 1, 0}, {0, 1, "ff", 0, 1}, {1, 1, "ff", 0, 1},
        // stop bit (-1)
        {1, 0, "80", 300, 1}, {1, 1, "80", 400, 1}, {0, 0, "80", 400, 1}, {0, 1, "80", 400, 1},
        {300, 0, "80", 300, 1}, {300, 1, "80", 300, 1}, {400, 0, "80", 400, 1}, {400, 1, "80", 400, 1},
        // stream gone (-2)
        {1, 0, "", 300, 0}, {1, 1, "", 400, 0}, {0, 0, "", 400, 0}, {0, 1, "", 400, 0},
        {300, 0, "", 300, 0}, {300, 1, "", 300, 0}, {400, 0, "", 400, 0}, {400, 1, "", 400, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.before) + " " + std::to_string(r.in_started) + " [" + r.file + "]");
        const bytes file = hex(r.file);
        decoder dec;
        if (!file.empty()) {
            dec.open_reader(file);
        }
        dec.end_state = r.before;
        dec.in_started = r.in_started;
        // Both "80" and a missing stream end the code at the first read; the other files deliver a
        // data bit, which must set in_started to 1.
        const bool end_code = r.file.empty() || r.file == "80";
        EXPECT_EQ(dec.get_code_bit(), r.returned);
        EXPECT_EQ(dec.end_state, r.after);
        EXPECT_EQ(dec.in_started, end_code ? r.in_started : 1);
        if (end_code) {
            // Once ended, every further bit is 0 and end_state stays.
            EXPECT_EQ(dec.get_code_bit(), 0);
            EXPECT_EQ(dec.end_state, r.after);
        }
    }
}

TEST(FrontEnds, TrainingModeDropsBitsAndKeepsState) {
    bytes file;
    encoder enc;
    enc.open_writer(file);
    enc.begin_symbol_out();
    enc.put_code_bit(0);
    enc.put_code_bit(0);
    // Taken after two real zeros, so the comparison below starts from a state that differs from a
    // new encoder's. The copy is only compared, not written through.
    const encoder before = enc;
    enc.begin_training();
    for (int b : bits_of("1101001")) {
        enc.put_code_bit(b);
    }
    EXPECT_EQ(enc.zero_run, before.zero_run);
    EXPECT_EQ(enc.needs_stop_bit, before.needs_stop_bit);
    EXPECT_EQ(enc.bit_writer, before.bit_writer);
    EXPECT_TRUE(file.empty());
}

// ---------------------------------------------------------------------------
// Programs: compressed bytes of whole inputs
// ---------------------------------------------------------------------------

struct coder_case {
    std::uint32_t N;
    bytes input;
    std::string compressed;
    // Kept apart from input because bytes of N or more come back as 00. The WideCoder cases leave
    // it empty, as they check only the compressed bytes.
    bytes decompressed;
};

std::string show(const bytes& b) {
    std::ostringstream out;
    for (auto byte : b) {
        // The cast to int is needed because a uint8_t would be printed as a character. The added
        // "0" keeps two digits per byte.
        out << std::hex << (byte < 16 ? "0" : "") << static_cast<int>(byte) << ' ';
    }
    return out.str();
}

void PrintTo(const coder_case& c, std::ostream* os) { *os << "N=" << c.N << " input " << show(c.input); }

class ByteCoder : public testing::TestWithParam<coder_case> {};

TEST_P(ByteCoder, CompressesToKnownBytesAndBack) {
    const coder_case& c = GetParam();
    const bytes packed = compress_bytes(c.input, c.N);
    EXPECT_EQ(show(packed), show(hex(c.compressed)));
    EXPECT_EQ(show(decompress_bytes(packed, c.N)), show(c.decompressed));
}

// Has to stay above the suites that use it, since objects in one source file are initialized from
// top to bottom.
const bytes abracadabra = ascii("abracadabra");

// Trace of 61 62 63: the codes are 10000110, then escape path 0 with pool code 10000000, then path
// 10 with 1000000. Joined, that is 86 40 50 and two more zeros. The last 1 serves as the stop bit
// and zeros behind it are not stored; the decoder supplies them.
INSTANTIATE_TEST_SUITE_P(
    Reference, ByteCoder,
    testing::Values(coder_case{256, hex("61"), "86", hex("61")},
                    coder_case{256, hex("61 62 63"), "86 40 50", hex("61 62 63")},
                    coder_case{256, hex("61 61 61 61"), "86 e0", hex("61 61 61 61")},
                    coder_case{256, hex("00"), "00", hex("00")}, coder_case{256, hex("ff"), "ff", hex("ff")},
                    coder_case{256, hex("00 00"), "00 c0", hex("00 00")},
                    coder_case{256, abracadabra, "86 40 41 16 8f e4 06 98", abracadabra},
                    // 'd' and 'r' are not below 100 and come back as 00.
                    coder_case{100, abracadabra, "be 82 02 c0 7d a4", hex("61 62 00 61 63 61 00 61 62 00 61")},
                    coder_case{3, hex("00 01 02 02 01 00"), "35 c0", hex("00 01 02 02 01 00")},
                    coder_case{128, hex("c8 41"), "00 42", hex("00 41")}));

TEST(ByteCoder, EmptyInput) {
    EXPECT_TRUE(compress_bytes({}, 256).empty());
    // Compressing nothing gives no bytes, and the reader refuses such a file, so empty input does
    // not make the round trip.
    EXPECT_THROW(decompress_bytes({}, 256), std::runtime_error);
}

TEST(ByteCoder, RandomInputsComeBack) {
    std::mt19937 rng(99);
    for (std::uint32_t N : {3U, 4U, 7U, 100U, 256U}) {
        for (int trial = 0; trial < 40; ++trial) {
            // Starts at 1 because empty input cannot be decompressed.
            std::uniform_int_distribution<std::uint32_t> length(1, 200);
            // At most four distinct values, so that half of the trials consist mainly of repeated
            // symbols. All values stay below N, without which the input could not come back
            // unchanged.
            std::uniform_int_distribution<std::uint32_t> narrow(0, std::min(N, 4U) - 1);
            std::uniform_int_distribution<std::uint32_t> any(0, N - 1);
            bytes input(length(rng));
            for (auto& b : input) {
                b = static_cast<std::uint8_t>(trial % 2 ? narrow(rng) : any(rng));
            }
            ASSERT_EQ(decompress_bytes(compress_bytes(input, N), N), input) << "N " << N << " trial " << trial;
        }
    }
}

class WideCoder : public testing::TestWithParam<coder_case> {};

TEST_P(WideCoder, CompressesToKnownBytes) {
    const coder_case& c = GetParam();
    EXPECT_EQ(show(compress_wide(c.input, c.N)), show(hex(c.compressed)));
}

// Symbols are two bytes, low byte first. The input 41 42 is the single symbol 0x4241; sent lowest
// bit first, its low byte gives 82 and its high byte 42.
INSTANTIATE_TEST_SUITE_P(Reference, WideCoder,
                         testing::Values(coder_case{65536, hex("41 42 43"), "82 42 20 3e 80", {}},
                                         coder_case{65536, hex("41 42"), "82 42", {}},
                                         coder_case{65536, hex("00"), "00 01", {}},
                                         coder_case{65536, hex("80"), "01", {}},
                                         coder_case{65536, hex("00 00"), "00 00", {}},
                                         coder_case{65536, hex("41 00 80"), "82 00 01 00", {}},
                                         coder_case{256, hex("41 00 42 00 43"), "82 40 50", {}},
                                         coder_case{65536, abracadabra, "86 46 44 7f d1 ff e4 00 0c fe 11 3f ec 40", {}},
                                         coder_case{65536, hex("41 00"), "82 00 7e", {}},
                                         coder_case{3, hex("01 00 00 00 02 00"), "9b", {}},
                                         coder_case{65536, {}, "", {}}));

struct cond_case {
    std::string condition;
    std::string input;
    std::string compressed;
    std::string decompressed;
    // The number of distinct bytes in the condition, which is the alphabet size of the model: 5
    // for "abracadabra".
    std::uint32_t N;
    // Equals the length of the condition, repeats included: 7 for "aaaaabc".
    std::uint32_t training_count;
};

void PrintTo(const cond_case& c, std::ostream* os) { *os << "condition " << c.condition << " input " << c.input; }

class CondCoder : public testing::TestWithParam<cond_case> {};

// Both directions build their model from the condition alone, so the same condition must be given
// to compress and decompress. An input byte that the condition lacks has no slot and is dropped:
// "abxc" compresses to the same 70 as "abc" and comes back without the x.
TEST_P(CondCoder, CompressesToKnownBytesAndBack) {
    const cond_case& c = GetParam();
    const cond_coder setup(ascii(c.condition));
    EXPECT_EQ(setup.N, c.N);
    EXPECT_EQ(setup.training_count, c.training_count);
    EXPECT_EQ(setup.m->check_invariants(), "");

    const bytes packed = compress_cond(ascii(c.input), ascii(c.condition));
    EXPECT_EQ(show(packed), show(hex(c.compressed)));
    EXPECT_EQ(show(decompress_cond(packed, ascii(c.condition))), show(ascii(c.decompressed)));
}

INSTANTIATE_TEST_SUITE_P(Reference, CondCoder,
                         testing::Values(cond_case{"abcabc", "abc", "70", "abc", 3, 6},
                                         cond_case{"abcabc", "abxc", "70", "abc", 3, 6},
                                         cond_case{"abcabc", "cba", "b8", "cba", 3, 6},
                                         cond_case{"aaaaabc", "aaaa", "f0", "aaaa", 3, 7},
                                         cond_case{"abc", "a", "40", "a", 3, 3},
                                         cond_case{"abracadabra", "abracadabra", "7c d4 6c 80", "abracadabra", 5,
                                                   11}));

// A repeated byte keeps the slot of its first appearance, so "cabbac" fills just three slots.
// slot_to_value is the inverse table that decoding needs.
TEST(CondCoder, SlotsFollowFirstAppearance) {
    const cond_coder setup(ascii("cabbac"));
    EXPECT_EQ(setup.value_to_slot['c'], 0);
    EXPECT_EQ(setup.value_to_slot['a'], 1);
    EXPECT_EQ(setup.value_to_slot['b'], 2);
    EXPECT_EQ(setup.value_to_slot['x'], cond_coder::no_slot);
    EXPECT_EQ(setup.slot_to_value[2], 'b');
}

TEST(CondCoder, TooFewDistinctValuesAndEmptyInput) {
    // Two distinct values are refused, while the cases above show that three are enough.
    EXPECT_THROW(cond_coder(ascii("abab")), std::invalid_argument);
    EXPECT_THROW(cond_coder(bytes{}), std::invalid_argument);
    EXPECT_TRUE(compress_cond({}, ascii("abc")).empty());
    EXPECT_THROW(decompress_cond({}, ascii("abc")), std::runtime_error);
}

}  // namespace
