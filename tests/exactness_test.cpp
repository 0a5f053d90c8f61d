// The fast paths against the literal model, on random inputs of many sizes
// and shapes: the per-leaf code cache, the decode table and the word-wide
// decoder, the word-wide writer and front end, the reader's word view, and
// the switch from 32-bit to 64-bit weights (tested with its limit moved far
// down). The literal model is slow and plain; any difference in a stream,
// a decoded symbol or the tree is a fault of the fast code.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "model/symbol_coder.hpp"
#include "same_tree.hpp"
#include "tree_inspector.hpp"
#include "reference/literal_model.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using symbols_t = std::vector<std::uint32_t>;
namespace lit = ahuff::literal;

constexpr std::uint64_t default_limit = ahuff::symbol_tree::default_wide_weight_limit;

// ---- inputs ------------------------------------------------------------------

enum class shape {
    uniform,    // every symbol alike, and some of N or more
    zipf,       // a few heavy symbols, a long light tail: settled trees
    runs,       // runs of one symbol: all-zero codes, long held-back runs
    phases,     // the heavy symbols change every few thousand: the top of the tree reorganises
    fibonacci,  // counts that grow like the Fibonacci numbers: the deepest trees
    repeats,    // many symbols once, then again: long blocks of equal weights, passed whole
    zero_runs,  // dozens of all-zero codes in a row, then a code with 1s
    one_heavy,  // one symbol nearly throughout: its leaf right below the root, the code 1
    few,        // four symbols at random nearly throughout: leaves two or three levels below the root
    heavy_over_many,  // one symbol in runs, three in four, among thousands of others: the code 1 in a large tree
    heavy_late,  // many symbols once, then one nearly throughout: its leaf right below the root of a large tree
};

const char* name(shape s) {
    switch (s) {
    case shape::uniform: return "uniform";
    case shape::zipf: return "zipf";
    case shape::runs: return "runs";
    case shape::phases: return "phases";
    case shape::fibonacci: return "fibonacci";
    case shape::repeats: return "repeats";
    case shape::zero_runs: return "zero_runs";
    case shape::one_heavy: return "one_heavy";
    case shape::few: return "few";
    case shape::heavy_over_many: return "heavy_over_many";
    case shape::heavy_late: return "heavy_late";
    }
    return "?";
}

symbols_t make_symbols(shape sh, std::uint32_t n, std::size_t count, std::mt19937& rng) {
    symbols_t v;
    v.reserve(count);
    switch (sh) {
    case shape::uniform:
        for (std::size_t i = 0; i < count; ++i) v.push_back(rng() % (n + n / 8 + 1));
        break;
    case shape::zipf: {
        std::vector<double> cdf(n);
        double sum = 0;
        for (std::uint32_t i = 0; i < n; ++i) cdf[i] = sum += 1.0 / (i + 1);
        std::uniform_real_distribution<double> u(0, sum);
        const std::uint32_t shift = rng() % n;
        for (std::size_t i = 0; i < count; ++i)
            v.push_back((std::uint32_t(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin()) + shift) % n);
        break;
    }
    case shape::runs:
        while (v.size() < count) {
            const std::uint32_t s = rng() % 3 == 0 ? 0 : rng() % n;
            v.insert(v.end(), 1 + rng() % 200, s);
        }
        v.resize(count);
        break;
    case shape::phases:
        while (v.size() < count) {
            std::uint32_t heavy[6];
            for (auto& h : heavy) h = rng() % n;
            for (std::size_t i = 0; i < 3000 && v.size() < count; ++i)
                v.push_back(rng() % 5 ? heavy[rng() % 6] : rng() % n);
        }
        break;
    case shape::fibonacci: {
        std::uint64_t a = 1, b = 1;
        for (std::uint32_t s = 0; s < n && v.size() < count; ++s) {
            v.insert(v.end(), std::min<std::uint64_t>(a, count - v.size()), (s * 7) % n);
            const std::uint64_t c = a + b;
            a = b;
            b = c;
        }
        while (v.size() < count) v.push_back(rng() % n);
        std::shuffle(v.begin(), v.end(), rng);
        break;
    }
    case shape::repeats: {
        // A third of the symbols as many distinct ones, each once, then
        // the same again at random: the leaves of count 1 and the internal
        // nodes above pairs of them form blocks of thousands.
        const std::size_t distinct = std::min<std::size_t>(n, count / 3 + 1);
        for (std::size_t i = 0; i < distinct && v.size() < count; ++i) v.push_back(std::uint32_t(i * 2654435761u % n));
        while (v.size() < count) v.push_back(v[rng() % distinct]);
        break;
    }
    case shape::zero_runs:
        // Two heavy symbols in runs of alike length, and a few light ones:
        // the first stays lighter than all the rest, on the 0 side of the
        // root, with the code 0.
        while (v.size() < count) {
            v.insert(v.end(), 30 + rng() % 50, 1 % n);
            v.insert(v.end(), 30 + rng() % 50, 2 % n);
            for (unsigned k = rng() % 16; k-- > 0;) v.push_back(rng() % n);
        }
        v.resize(count);
        break;
    case shape::one_heavy:
        // Runs of up to a thousand, each ended by one other symbol: the
        // runs cross the segments' ends and the switch to wide weights.
        while (v.size() < count) {
            v.insert(v.end(), 1 + rng() % 1000, 3 % n);
            v.push_back(rng() % n);
        }
        v.resize(count);
        break;
    case shape::few:
        // None of them can be deferred (their parents never stand apart),
        // they trade places all the time, and now and then a rare symbol
        // pushes one of them a level down: each raise is the leaf's
        // place, its parent's and the root's, in every loop.
        for (std::size_t i = 0; i < count; ++i) v.push_back(rng() % 64 ? (5 + rng() % 4) % n : rng() % n);
        break;
    case shape::heavy_over_many:
        // Runs of 1 to 40 cross the segments' ends; in a large alphabet the
        // others make a tree past the bare form's size.
        while (v.size() < count) {
            v.insert(v.end(), 1 + rng() % 40, 3 % n);
            for (unsigned k = 1 + rng() % 12; k-- > 0;) v.push_back(rng() % n);
        }
        v.resize(count);
        break;
    case shape::heavy_late: {
        // In a large alphabet the tree is past the small form's size
        // before the heavy symbol takes over; then its runs cross the
        // segments' ends and the switch to wide weights.
        const std::size_t distinct = std::min<std::size_t>({n, count / 4, 1500});
        for (std::size_t i = 0; i < distinct; ++i) v.push_back(std::uint32_t(i * 2654435761u % n));
        while (v.size() < count) {
            v.insert(v.end(), 1 + rng() % 300, 3 % n);
            v.push_back(rng() % n);
        }
        v.resize(count);
        break;
    }
    }
    return v;
}

// ---- the literal side --------------------------------------------------------

bytes literal_encode(lit::model& m, const symbols_t& in) {
    bytes out;
    lit::encoder enc;
    enc.open_writer(out);
    auto put = [&enc](int b) { enc.put_code_bit(b); };
    for (std::uint32_t s : in) {
        enc.begin_symbol_out();
        m.encode_symbol(s, put);
    }
    enc.begin_symbol_out();
    enc.finish_output();
    return out;
}

// The symbols a non-empty stream decodes to, as the programs' loop takes
// them: a symbol the stream ended before is dropped.
symbols_t literal_decode(lit::model& m, const bytes& in) {
    symbols_t out;
    lit::decoder dec;
    dec.open_reader(in);
    auto get = [&dec]() { return dec.get_code_bit(); };
    for (;;) {
        dec.begin_symbol_in();
        const std::uint32_t s = m.decode_symbol(get);
        if (dec.end_state == lit::decoder::ended_before_symbol) break;
        out.push_back(s);
        if (dec.end_state == lit::decoder::ended_with_symbol) break;
    }
    return out;
}

// ---- the fast side -------------------------------------------------------------

// after_symbol(enc, i) is called after symbol i.
template <class After>
bytes fast_encode(ahuff::symbol_encoder& enc, const symbols_t& in, After&& after_symbol) {
    bytes out;
    ahuff::vector_sink sink(out);
    enc.open(&sink);
    for (std::size_t i = 0; i < in.size(); ++i) {
        enc.encode(in[i]);
        after_symbol(enc, i);
    }
    enc.finish();
    return out;
}

bytes fast_encode(ahuff::symbol_encoder& enc, const symbols_t& in) {
    return fast_encode(enc, in, [](ahuff::symbol_encoder&, std::size_t) {});
}

// Through a large alphabet's loop (encode_each_wide), in pieces of `piece`
// symbols, as the wide coding hands them on.
bytes fast_encode_wide(ahuff::symbol_encoder& enc, const symbols_t& in, std::size_t piece) {
    bytes out;
    ahuff::vector_sink sink(out);
    enc.open(&sink);
    for (std::size_t i = 0; i < in.size(); i += piece) {
        const std::uint32_t* const from = in.data() + i;
        enc.encode_each_wide(std::min(piece, in.size() - i), [from](std::size_t k) { return from[k]; });
    }
    enc.finish();
    return out;
}

// Fed in pieces of `piece` bytes (0: all at once), drained after each;
// after_symbol(dec, count) is called after every symbol.
template <class After>
symbols_t fast_decode(ahuff::symbol_decoder& dec, const bytes& in, std::size_t piece, After&& after_symbol) {
    using step = ahuff::symbol_decoder::step;
    symbols_t out;
    bool done = false;
    auto drain = [&] {
        std::uint32_t s = 0;
        while (!done) {
            const step st = dec.next(s);
            if (st == step::need_input) return;
            if (st == step::ended) {
                done = true;
                return;
            }
            out.push_back(s);
            after_symbol(dec, out.size());
            if (st == step::last_symbol) done = true;
        }
    };
    if (piece == 0) piece = in.size() + 1;
    for (std::size_t i = 0; i < in.size(); i += piece) {
        dec.feed(in.data() + i, std::min(piece, in.size() - i));
        drain();
    }
    EXPECT_TRUE(dec.end_input());
    drain();
    EXPECT_TRUE(done);
    return out;
}

symbols_t fast_decode(ahuff::symbol_decoder& dec, const bytes& in, std::size_t piece) {
    return fast_decode(dec, in, piece, [](const ahuff::symbol_decoder&, std::size_t) {});
}

// The whole tree, node by node, as the literal model holds it, and every
// part's invariants.
void expect_same_tree(const ahuff::symbol_tree& fast, const lit::model& slow) {
    ASSERT_EQ(fast.escape, slow.tree.escape);
    ASSERT_TRUE(ahuff::inspect(fast).consistent());
    ahuff::testing::expect_same_tree(fast, slow);
}

// Two models that have taken the same updates stand at the same place of
// the same segment, with a top of the same size, whichever loops took them:
// which updates a segment holds changes no stream, but a segment that runs
// past its end can move nodes of its top. (How a raise splits between the
// top's counts and its stored weights depends on where a climb or a walk
// meets the top; expect_same_tree compares the sums.)
void expect_same_segment(const ahuff::symbol_tree& a, const ahuff::symbol_tree& b) {
    const auto x = ahuff::inspect(a), y = ahuff::inspect(b);
    EXPECT_EQ(x.segment_left(), y.segment_left());
    EXPECT_EQ(x.top_size(), y.top_size());
}

symbols_t in_range(symbols_t v, std::uint32_t n) {
    for (auto& s : v)
        if (s >= n) s = 0;
    return v;
}

// ---- the engines, both ways --------------------------------------------------

struct engine_case {
    std::uint32_t n;
    shape sh;
    std::size_t count;
    std::uint64_t wide_limit;
    std::uint32_t horizon = ahuff::symbol_tree::default_horizon;
};

std::string case_name(const engine_case& c) {
    std::string s = "n" + std::to_string(c.n) + "_" + name(c.sh) + "_" + std::to_string(c.count);
    if (c.wide_limit != default_limit) s += "_wide" + std::to_string(c.wide_limit);
    if (c.horizon != ahuff::symbol_tree::default_horizon) s += "_horizon" + std::to_string(c.horizon);
    return s;
}

std::string param_name(const ::testing::TestParamInfo<engine_case>& info) { return case_name(info.param); }

// Shown by name, not as bytes (which would include the padding).
void PrintTo(const engine_case& c, std::ostream* os) { *os << case_name(c); }

class Engines : public ::testing::TestWithParam<engine_case> {};

TEST_P(Engines, SameStreamSameSymbolsSameTree) {
    const auto c = GetParam();
    std::mt19937 rng(unsigned(c.n * 131 + unsigned(c.sh) * 17 + c.count));
    const symbols_t in = make_symbols(c.sh, c.n, c.count, rng);

    lit::model slow(c.n);
    const bytes expected = literal_encode(slow, in);
    ahuff::symbol_encoder enc(c.n, c.wide_limit, c.horizon);
    const bytes got = fast_encode(enc, in);
    ASSERT_EQ(got, expected);
    expect_same_tree(enc.state().tree, slow);
    // The root's weight is twice the number of symbols, plus 1.
    EXPECT_EQ(ahuff::inspect(enc.state().tree).wide_weights(), 2 * c.count + 1 >= c.wide_limit);
    if (c.n > 256) {
        for (std::size_t piece : {std::size_t(7), std::size_t(5000)}) {
            SCOPED_TRACE("the large alphabets' loop, pieces of " + std::to_string(piece));
            ahuff::symbol_encoder runs(c.n, c.wide_limit, c.horizon);
            ASSERT_EQ(fast_encode_wide(runs, in, piece), expected);
            expect_same_tree(runs.state().tree, slow);
        }
    }
    if (got.empty()) return;

    // The decoder's tree has also taken the symbol that a stream with an
    // explicit stop bit drops.
    lit::model slow_decoder(c.n);
    ASSERT_EQ(literal_decode(slow_decoder, got), in_range(in, c.n));
    for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(13), std::size_t(4096)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        ahuff::symbol_decoder dec(c.n, c.wide_limit, c.horizon);
        ASSERT_EQ(fast_decode(dec, got, piece), in_range(in, c.n));
        expect_same_tree(dec.state().tree, slow_decoder);
        // Unless the end took one symbol more (a stop bit read as a code,
        // then dropped), the encoder's updates were the same.
        if (ahuff::inspect(dec.state().tree).weight(dec.state().tree.root()) ==
            ahuff::inspect(enc.state().tree).weight(enc.state().tree.root()))
            expect_same_segment(dec.state().tree, enc.state().tree);
    }
}

std::vector<engine_case> engine_cases() {
    std::vector<engine_case> v;
    const shape all[] = {shape::uniform,   shape::zipf,      shape::runs,       shape::phases,
                         shape::fibonacci, shape::zero_runs, shape::one_heavy,  shape::few,
                         shape::heavy_over_many, shape::heavy_late};
    for (std::uint32_t n : {3u, 4u, 5u, 9u, 33u, 200u, 256u})
        for (shape sh : all)
            for (std::size_t count : {std::size_t(1), std::size_t(2), std::size_t(40), std::size_t(3000)})
                v.push_back({n, sh, count, default_limit});
    // Blocks long enough to be passed as groups, in large alphabets only.
    v.push_back({65536, shape::repeats, 30000, default_limit});
    v.push_back({65536, shape::repeats, 30000, 20001});
    v.push_back({4096, shape::repeats, 20000, default_limit});
    // Trees of more than 16384 places, where the large alphabets' loop asks
    // for the next symbols' lines ahead: known symbols among ten thousand
    // leaves, and in an alphabet below 65536 with symbols past it.
    v.push_back({40000, shape::repeats, 30000, default_limit});
    v.push_back({20000, shape::uniform, 30000, default_limit});
    v.push_back({256, shape::repeats, 20000, default_limit});
    for (shape sh : all) {
        v.push_back({256, sh, 60000, default_limit});
        v.push_back({257, sh, 20000, default_limit});
        v.push_back({4096, sh, 20000, default_limit});
        v.push_back({65536, sh, 15000, default_limit});
        // The switch to wide weights early in the run, and in the middle
        // of the pool codes of a large alphabet.
        v.push_back({256, sh, 20000, 1001});
        v.push_back({3, sh, 3000, 3});
        v.push_back({65536, sh, 8000, 4097});
        // Short segments of deferred raises: most leaves are deferred, and
        // segments end, and deferred leaves move, all the time.
        for (std::uint32_t horizon : {1u, 2u, 7u, 64u}) {
            v.push_back({256, sh, 20000, default_limit, horizon});
            v.push_back({9, sh, 3000, default_limit, horizon});
        }
        v.push_back({256, sh, 20000, 5001, 3});
        // Large alphabets' segments as short as they get (one update, at
        // horizons below 16) and a few lengths more: the top of the tree
        // changes and its counts are applied all the time.
        for (std::uint32_t horizon : {1u, 40u, 300u}) {
            v.push_back({65536, sh, 15000, default_limit, horizon});
            v.push_back({4096, sh, 12000, default_limit, horizon});
            v.push_back({600, sh, 12000, default_limit, horizon});
        }
        v.push_back({65536, sh, 15000, 6001, 100});
    }
    // The heavy leaf of a large tree in runs while the root is kept exact:
    // near the switch to wide weights, and where the root never stands
    // apart (segments longer than the weight of the rest of the tree).
    v.push_back({65536, shape::heavy_late, 15000, 20001});
    v.push_back({65536, shape::heavy_late, 15000, default_limit, 16384});
    v.push_back({65536, shape::heavy_late, 15000, 20001, 16384});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Exactness, Engines, ::testing::ValuesIn(engine_cases()), param_name);

// One symbol at a time through encode_symbol: the same code bits as the
// literal model for every symbol, and the same tree all along, while the
// caches are rebuilt and dropped.
struct bit_text {
    std::string bits;
    void put_code_bits(std::uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) bits += char('0' + ((v >> i) & 1));
    }
};

TEST(Exactness, CodeOfEverySymbol) {
    struct row {
        std::uint32_t n;
        shape sh;
        std::size_t count;
        std::uint64_t wide_limit;
        std::uint32_t horizon = ahuff::symbol_tree::default_horizon;
    };
    const row rows[] = {
        {16, shape::phases, 20000, default_limit}, {256, shape::phases, 30000, default_limit},
        {256, shape::zipf, 30000, 777},            {100, shape::runs, 20000, default_limit},
        {256, shape::fibonacci, 30000, 5000},      {1000, shape::phases, 20000, default_limit},
        {256, shape::zipf, 30000, default_limit, 1}, {40, shape::phases, 20000, default_limit, 5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(name(r.sh)) + " at N " + std::to_string(r.n));
        std::mt19937 rng(r.n + unsigned(r.sh));
        const symbols_t in = make_symbols(r.sh, r.n, r.count, rng);
        ahuff::model fast(r.n, r.wide_limit, r.horizon);
        lit::model slow(r.n);
        for (std::size_t i = 0; i < in.size(); ++i) {
            bit_text out;
            ahuff::encode_symbol(fast.tree, fast.pool, out, in[i]);
            std::string expected;
            for (int b : slow.encode_symbol_bits(in[i])) expected += char('0' + b);
            ASSERT_EQ(out.bits, expected) << "symbol #" << i;
            if (i % 1000 == 999) {
                expect_same_tree(fast.tree, slow);
                if (HasFatalFailure()) FAIL() << "after symbol #" << i;
            }
        }
    }
}

// The weights move to 64 bits exactly when the root's weight reaches the
// limit, whichever path the symbol that crosses it takes (a new symbol, a
// cached path, a climbed one, the decoder's word path or its bit path), so
// that no path can leave them narrow up to an overflow.
TEST(Exactness, WideWeightsFromTheLimitOn) {
    std::mt19937 rng(4);
    for (std::uint32_t n : {3u, 256u, 4096u}) {
        for (std::uint64_t limit : {3ull, 4ull, 101ull, 2000ull, 2001ull}) {
            SCOPED_TRACE("N " + std::to_string(n) + ", limit " + std::to_string(limit));
            const symbols_t in = make_symbols(shape::zipf, n, 1500, rng);
            ahuff::symbol_encoder enc(n, limit);
            bytes z;
            ahuff::vector_sink sink(z);
            enc.open(&sink);
            for (std::size_t i = 0; i < in.size(); ++i) {
                enc.encode(in[i]);
                const auto& t = enc.state().tree;
                ASSERT_EQ(ahuff::inspect(t).wide_weights(), ahuff::inspect(t).weight(t.root()) >= limit) << "after symbol #" << i;
            }
            enc.finish();
            ahuff::symbol_decoder dec(n, limit);
            dec.feed(z.data(), z.size());
            ASSERT_TRUE(dec.end_input());
            std::uint32_t s = 0;
            for (std::size_t i = 0; i < in.size(); ++i) {
                ASSERT_NE(dec.next(s), ahuff::symbol_decoder::step::ended);
                ASSERT_EQ(s, in[i] < n ? in[i] : 0);
                const auto& t = dec.state().tree;
                ASSERT_EQ(ahuff::inspect(t).wide_weights(), ahuff::inspect(t).weight(t.root()) >= limit) << "after symbol #" << i;
            }
        }
    }
}

// Any non-empty stream decodes to something: the same symbols as the
// literal decoder's, whatever the bytes, and however they are fed.
TEST(Exactness, AnyStreamDecodesLikeTheLiteralDecoder) {
    std::mt19937 rng(11);
    for (std::uint32_t n : {3u, 17u, 256u, 65536u}) {
        for (int round = 0; round < 60; ++round) {
            bytes file(1 + rng() % (round < 30 ? 40 : 3000));
            const unsigned style = rng() % 4;
            for (auto& b : file) {
                const unsigned r = rng();
                b = style == 0 ? std::uint8_t(r) : style == 1 ? std::uint8_t(r % 3 ? 0 : r) : style == 2 ? 0xff : std::uint8_t(r & 0x80);
            }
            // Endings that bring the end rule in: a trailing 00, 80 or 00 80.
            if (rng() % 2) file.push_back(rng() % 2 ? 0x00 : 0x80);
            if (rng() % 3 == 0) file.insert(file.end(), {0x00, 0x80});
            SCOPED_TRACE("N " + std::to_string(n) + ", round " + std::to_string(round));
            lit::model slow(n);
            const symbols_t expected = literal_decode(slow, file);
            for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
                ahuff::symbol_decoder dec(n);
                ASSERT_EQ(fast_decode(dec, file, piece), expected) << "pieces of " << piece;
                expect_same_tree(dec.state().tree, slow);
            }
        }
    }
}

// A run of 1 bits after mixed codes becomes a run of the code 1, which
// leaves the stop-bit state as it was: the state that the codes before it
// left, in whichever loop they were decoded, decides the end.
TEST(Exactness, RunOfOnesKeepsTheStateBeforeIt) {
    std::mt19937 rng(13);
    for (std::uint32_t n : {17u, 256u, 65536u}) {
        for (int round = 0; round < 20; ++round) {
            bytes file(20 + rng() % 400);
            for (auto& b : file) b = std::uint8_t(rng());
            file.insert(file.end(), 40 + rng() % 200, 0xff);
            SCOPED_TRACE("N " + std::to_string(n) + ", round " + std::to_string(round));
            lit::model slow(n);
            const symbols_t expected = literal_decode(slow, file);
            ahuff::symbol_decoder dec(n);
            ASSERT_EQ(fast_decode(dec, file, 0), expected);
            expect_same_tree(dec.state().tree, slow);
        }
    }
}

// A trained model decodes from the first bit on, so the first symbols meet
// a stream that may be shorter than the longest code: the word paths must
// stand back until the input has ended and the end rule is known.
TEST(Exactness, TrainedDecoderOnShortStreams) {
    std::mt19937 rng(12);
    for (std::uint32_t n : {3u, 40u, 256u}) {
        const symbols_t training = make_symbols(shape::zipf, n, 5000, rng);
        for (int round = 0; round < 200; ++round) {
            bytes file(1 + rng() % (round < 100 ? 6 : 60));
            for (auto& b : file) b = std::uint8_t(rng());
            SCOPED_TRACE("N " + std::to_string(n) + ", round " + std::to_string(round));
            lit::model slow(n);
            for (std::uint32_t s : training) slow.encode_symbol(s, [](int) {});
            const symbols_t expected = literal_decode(slow, file);
            for (std::size_t piece : {std::size_t(0), std::size_t(1)}) {
                ahuff::symbol_decoder dec(n);
                for (std::uint32_t s : training) dec.train(s);
                ASSERT_EQ(fast_decode(dec, file, piece), expected) << "pieces of " << piece;
                expect_same_tree(dec.state().tree, slow);
            }
        }
    }
}

// ---- the codings through the public interface ------------------------------

bytes to_bytes(const symbols_t& v) {
    bytes b(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) b[i] = std::uint8_t(v[i]);
    return b;
}

// Large enough to cross the writer's and the reader's 64 KB buffers and
// the reader's compaction, in pieces of many sizes.
TEST(Exactness, ByteCodingLikeTheLiteralCoder) {
    std::mt19937 rng(3);
    struct row {
        std::uint32_t n;
        shape sh;
        std::size_t count;
    };
    const row rows[] = {{256, shape::zipf, 400000}, {256, shape::phases, 300000}, {256, shape::runs, 300000},
                        {256, shape::uniform, 200000}, {40, shape::zipf, 200000}, {3, shape::runs, 300000}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(name(r.sh)) + " at N " + std::to_string(r.n));
        const bytes data = to_bytes(make_symbols(r.sh, 256, r.count, rng));
        const bytes expected = lit::compress_bytes(data, r.n);
        ASSERT_EQ(ahuff::compress(ahuff::coding::bytes(r.n), data), expected);
        const bytes back = lit::decompress_bytes(expected, r.n);
        ASSERT_EQ(ahuff::decompress(ahuff::coding::bytes(r.n), expected), back);

        const std::size_t piece = 1 + rng() % 70000;
        bytes z, out;
        ahuff::encoder enc(ahuff::coding::bytes(r.n));
        for (std::size_t i = 0; i < data.size(); i += piece)
            enc.feed(data.data() + i, std::min(piece, data.size() - i), z);
        enc.finish(z);
        ASSERT_EQ(z, expected) << "pieces of " << piece;
        ahuff::decoder dec(ahuff::coding::bytes(r.n));
        for (std::size_t i = 0; i < z.size(); i += piece) dec.feed(z.data() + i, std::min(piece, z.size() - i), out);
        dec.finish(out);
        ASSERT_EQ(out, back) << "pieces of " << piece;
    }
}

// Inputs that keep the nodes next to the root trading places at nearly
// every symbol, so that the decode table and the code cache stand down,
// come back on trial and stand down again, many times over: short patterns
// both ways, and streams of few 1 bits handed to the decoder, in pieces.
TEST(Exactness, ByteCodingWhereTheTopOfTheTreeKeepsMoving) {
    auto repeated = [](const std::string& p, std::size_t n) {
        bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(p[i % p.size()]);
        return b;
    };
    auto one_bit_every = [](std::size_t k, std::size_t n) {
        bytes b(n, 0);
        for (std::size_t i = k - 1; i < n; i += k) b[i] = 1;
        return b;
    };
    struct row {
        const char* what;
        bytes data;
        bool stream;  // decoded only
    };
    const row rows[] = {
        {"abab", repeated("ab", 150000), false},
        {"crlf", repeated("\r\n", 150000), false},
        {"abcde", repeated("abcde", 150000), false},
        {"zero bytes", bytes(40000, 0), true},
        {"bytes 55", bytes(40000, 0x55), true},
        {"a 1 bit every 8 bytes", one_bit_every(8, 40000), true},
        {"a 1 bit every 64 bytes", one_bit_every(64, 40000), true},
    };
    for (const row& r : rows) {
        for (std::uint32_t n : {256u, 40u}) {
            SCOPED_TRACE(std::string(r.what) + " at N " + std::to_string(n));
            const bytes z = r.stream ? r.data : lit::compress_bytes(r.data, n);
            if (!r.stream) {
                ASSERT_EQ(ahuff::compress(ahuff::coding::bytes(n), r.data), z);
            }
            const bytes back = lit::decompress_bytes(z, n);
            ASSERT_EQ(ahuff::decompress(ahuff::coding::bytes(n), z), back);
            if (!r.stream && n == 256) {
                ASSERT_EQ(back, r.data);
            }
            bytes out;
            ahuff::decoder dec(ahuff::coding::bytes(n));
            for (std::size_t i = 0; i < z.size(); i += 777)
                dec.feed(z.data() + i, std::min<std::size_t>(777, z.size() - i), out);
            dec.finish(out);
            ASSERT_EQ(out, back) << "in pieces";
        }
    }
}

// Phases that make the caches stand down (short patterns, where the
// bare update takes over) and phases that bring them back, on both sides:
// every part's invariants hold at every point checked, the stream is the
// literal coder's, and the trees are the literal model's at the end.
TEST(Exactness, BareUpdatesComeAndGo) {
    std::mt19937 rng(19);
    auto pattern = [](symbols_t& v, std::initializer_list<std::uint32_t> p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) v.push_back(p.begin()[i % p.size()]);
    };
    symbols_t in;
    for (int round = 0; round < 3; ++round) {
        pattern(in, {'a', 'b'}, 20000);
        for (std::size_t i = 0; i < 15000; ++i) in.push_back(rng() % 7 ? 'e' + rng() % 20 : rng() % 256);
        pattern(in, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 20000);
        for (std::size_t i = 0; i < 15000; ++i) in.push_back(rng() % 256);
    }
    for (std::uint32_t horizon : {ahuff::symbol_tree::default_horizon, 64u}) {
        SCOPED_TRACE("horizon " + std::to_string(horizon));
        lit::model slow(256);
        const bytes expected = literal_encode(slow, in);
        ahuff::symbol_encoder enc(256, default_limit, horizon);
        bool bare_seen = false, back_seen = false;
        auto watch = [&](const ahuff::symbol_tree& t, const char* side, std::size_t at) {
            ASSERT_TRUE(ahuff::inspect(t).consistent()) << side << " at " << at;
            const bool bare = ahuff::inspect(t).bare();
            back_seen = back_seen || (bare_seen && !bare);
            bare_seen = bare_seen || bare;
        };
        const bytes got = fast_encode(enc, in, [&](ahuff::symbol_encoder& e, std::size_t i) {
            if (i % 997 == 0) watch(e.state().tree, "encoder", i);
        });
        ASSERT_EQ(got, expected);
        expect_same_tree(enc.state().tree, slow);
        EXPECT_TRUE(bare_seen && back_seen) << "the encoder's caches stood down and came back";

        bare_seen = back_seen = false;
        lit::model slow_decoder(256);
        const symbols_t back = literal_decode(slow_decoder, got);
        ahuff::symbol_decoder dec(256, default_limit, horizon);
        const symbols_t out = fast_decode(dec, got, 1013, [&](const ahuff::symbol_decoder& d, std::size_t n) {
            if (n % 997 == 0) watch(d.state().tree, "decoder", n);
        });
        ASSERT_EQ(out, back);
        ASSERT_EQ(out, in);
        expect_same_tree(dec.state().tree, slow_decoder);
        EXPECT_TRUE(bare_seen && back_seen) << "the decoder's caches stood down and came back";
    }
}

// Short patterns, which the bare loops' memo takes from the states it has
// recorded: rates equal and unequal, the largest tree it takes and one
// leaf more, a large alphabet's pairs and runs of one pair, and noise that
// makes it give up, with a pattern after its wait. Both
// ways against the literal coder, the decoder fed in pieces that end its
// runs anywhere; every part's invariants hold at every point checked, and
// the trees are the literal model's at the end.
TEST(Exactness, RememberedStatesOfPatterns) {
    struct memo_case {
        const char* name;
        std::uint32_t n;
        symbols_t in;
        std::size_t remembered;  // at least this many symbols taken by the memo, both ways
    };
    auto repeat = [](std::initializer_list<std::uint32_t> p, std::size_t count, symbols_t v = {}) {
        for (std::size_t i = 0; i < count; ++i) v.push_back(p.begin()[i % p.size()]);
        return v;
    };
    auto cycle = [](std::uint32_t from, std::uint32_t values, std::size_t count) {
        symbols_t v;
        for (std::size_t i = 0; i < count; ++i) v.push_back(from + std::uint32_t(i % values));
        return v;
    };
    std::mt19937 rng(41);
    symbols_t noisy = repeat({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 30000);
    for (int i = 0; i < 40000; ++i) noisy.push_back('a' + rng() % 6);
    noisy = repeat({'a', 'b', 'c', 'd'}, 120000, noisy);
    // Runs of one pair, taken whole where the step loops, of every length
    // around the decoder's word.
    symbols_t runs;
    for (int i = 0; runs.size() < 60000; ++i) {
        runs.insert(runs.end(), 1 + (i * 37) % 130, 1000);
        if (i % 3 == 0) runs.push_back(7);
    }
    // Where the rates differ (aab), the caches stay and the memo is not
    // used; where three symbols share the rate (abc), the root's children
    // drift apart, a difference the memo watches.
    const std::vector<memo_case> cases = {
        {"ab", 256, repeat({'a', 'b'}, 60000), 30000},
        {"abc", 256, repeat({'a', 'b', 'c'}, 60000), 30000},
        {"abcde", 256, repeat({'a', 'b', 'c', 'd', 'e'}, 60000), 30000},
        {"aab", 256, repeat({'a', 'a', 'b'}, 60000), 0},
        {"cycle20", 256, cycle(100, 20, 60000), 30000},
        {"cycle64", 256, cycle(100, 64, 60000), 30000},
        {"cycle65", 256, cycle(100, 65, 60000), 0},
        {"wide", 65536, repeat({1000, 40000, 7, 65535, 300}, 60000), 30000},
        {"wide run", 65536, repeat({1000}, 60000), 30000},
        {"wide runs", 65536, runs, 30000},
        {"noise", 256, noisy, 40000},
    };
    for (const memo_case& c : cases) {
        SCOPED_TRACE(c.name);
        lit::model slow(c.n);
        const bytes expected = literal_encode(slow, c.in);
        ahuff::symbol_encoder enc(c.n);
        const bytes got = fast_encode(enc, c.in, [&](ahuff::symbol_encoder& e, std::size_t i) {
            if (i % 4999 == 0) {
                ASSERT_TRUE(ahuff::inspect(e.state().tree).consistent()) << "encoder at " << i;
            }
        });
        ASSERT_EQ(got, expected);
        expect_same_tree(enc.state().tree, slow);
        const std::uint64_t coded = ahuff::inspect(enc.state().tree).remembered();
        EXPECT_GE(coded, c.remembered);
        if (!c.remembered) {
            EXPECT_EQ(coded, 0u);
        }

        lit::model slow_decoder(c.n);
        ASSERT_EQ(literal_decode(slow_decoder, got), c.in);
        for (std::size_t piece : {std::size_t(0), std::size_t(997)}) {
            ahuff::symbol_decoder dec(c.n);
            const symbols_t out = fast_decode(dec, got, piece, [&](const ahuff::symbol_decoder& d, std::size_t k) {
                if (k % 4999 == 0) {
                    ASSERT_TRUE(ahuff::inspect(d.state().tree).consistent()) << "decoder at " << k;
                }
            });
            ASSERT_EQ(out, c.in);
            expect_same_tree(dec.state().tree, slow_decoder);
            const std::uint64_t decoded = ahuff::inspect(dec.state().tree).remembered();
            EXPECT_GE(decoded, c.remembered);
            if (!c.remembered) {
                EXPECT_EQ(decoded, 0u);
            }
        }
    }
    // Streams no encoder made, whose symbols settle into a pattern: a
    // repeated byte, and bytes that take few values.
    for (std::uint8_t b : {std::uint8_t(0x55), std::uint8_t(0x00), std::uint8_t(0xa7)}) {
        SCOPED_TRACE(int(b));
        bytes stream(60000, b);
        for (std::size_t i = 0; i < stream.size(); i += 7) stream[i] = std::uint8_t(b ^ (i % 3));
        lit::model slow_decoder(256);
        const symbols_t expected = literal_decode(slow_decoder, stream);
        ahuff::symbol_decoder dec(256);
        ASSERT_EQ(fast_decode(dec, stream, 4093), expected);
        expect_same_tree(dec.state().tree, slow_decoder);
    }
    // Zero bytes decode to a ruler sequence, a new state at every symbol:
    // the decoder's probe gives up on them without recording, and its
    // next try takes the pattern of the 0x55 bytes that follow.
    bytes ruler_then_pattern(4000, 0);
    ruler_then_pattern.insert(ruler_then_pattern.end(), 60000, 0x55);
    lit::model slow_decoder(256);
    const symbols_t expected = literal_decode(slow_decoder, ruler_then_pattern);
    for (std::size_t piece : {std::size_t(0), std::size_t(997)}) {
        ahuff::symbol_decoder dec(256);
        ASSERT_EQ(fast_decode(dec, ruler_then_pattern, piece), expected);
        expect_same_tree(dec.state().tree, slow_decoder);
        EXPECT_GE(ahuff::inspect(dec.state().tree).remembered(), 30000u);
    }
}

// A few symbols that take nearly every update, whose leaves sit a level or
// two below the root and are raised eagerly by their own loops, on both
// sides and in training: every part's invariants hold at every point
// checked (such a leaf's entry says so exactly while its path is that
// short), the streams are the literal coder's and the data comes back. The
// rare symbols push the few leaves up and down a level, one value alone
// for a while puts its leaf right below the root, and sixteen values put
// theirs four levels down.
TEST(Exactness, LeavesNearTheRoot) {
    std::mt19937 rng(29);
    symbols_t in;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 12000; ++i) in.push_back(rng() % 50 ? "acgt"[rng() % 4] : rng() % 256);
        for (int i = 0; i < 3000; ++i) in.push_back(rng() % 30 ? 'a' : "cgt"[rng() % 3]);
        for (int i = 0; i < 12000; ++i) in.push_back(rng() % 50 ? 'A' + rng() % 16 : rng() % 256);
    }
    // At the short horizon the few leaves are deferred instead.
    for (std::uint32_t horizon : {ahuff::symbol_tree::default_horizon, 16u}) {
        SCOPED_TRACE("horizon " + std::to_string(horizon));
        const std::size_t near_wanted = horizon == ahuff::symbol_tree::default_horizon ? 100 : 0;
        std::size_t near_seen = 0;
        auto watch = [&](const ahuff::symbol_tree& t, const char* side, std::size_t at) {
            ASSERT_TRUE(ahuff::inspect(t).consistent()) << side << " at " << at;
            near_seen += ahuff::inspect(t).near_root_leaves() != 0;
        };
        lit::model slow(256);
        const bytes expected = literal_encode(slow, in);
        ahuff::symbol_encoder enc(256, default_limit, horizon);
        const bytes got = fast_encode(enc, in, [&](ahuff::symbol_encoder& e, std::size_t i) {
            if (i % 331 == 0) watch(e.state().tree, "encoder", i);
        });
        ASSERT_EQ(got, expected);
        expect_same_tree(enc.state().tree, slow);
        EXPECT_GE(near_seen, near_wanted) << "the encoder's leaves near the root";

        near_seen = 0;
        ahuff::symbol_decoder dec(256, default_limit, horizon);
        const symbols_t out = fast_decode(dec, got, 1013, [&](const ahuff::symbol_decoder& d, std::size_t n) {
            if (n % 331 == 0) watch(d.state().tree, "decoder", n);
        });
        ASSERT_EQ(out, in);
        EXPECT_GE(near_seen, near_wanted) << "the decoder's leaves near the root";
    }
    // Trained on every value once and then the same symbols, as
    // condcoder's model is, then both ways.
    symbols_t training(256);
    for (std::uint32_t s = 0; s < 256; ++s) training[s] = s;
    training.insert(training.end(), in.begin(), in.end());
    ahuff::model trained(256);
    ahuff::train_each(trained, training.size(), [&](std::size_t i) { return training[i]; });
    ASSERT_TRUE(ahuff::inspect(trained.tree).consistent());
    lit::model slow(256);
    for (std::uint32_t s : training) slow.encode_symbol(s, [](int) {});
    expect_same_tree(trained.tree, slow);
    ahuff::symbol_encoder enc(trained);
    const bytes z = fast_encode(enc, in);
    ASSERT_EQ(z, literal_encode(slow, in));
    ahuff::symbol_decoder dec(trained);
    const symbols_t out = fast_decode(dec, z, 4096, [](const ahuff::symbol_decoder& d, std::size_t n) {
        if (n % 331 == 0) {
            ASSERT_TRUE(ahuff::inspect(d.state().tree).consistent()) << "after symbol " << n;
        }
    });
    ASSERT_EQ(out, in);
}

// Runs of the leaf at position 1 (the code 1) are coded and decoded as one
// step: runs of every length around the decoder's word and the table's
// width, and short ones between rare bytes (nine bytes in ten one value),
// with the leaf deferred, settled near the root after its budget, and
// eager; runs that end at the input's end, at a segment's end (short
// horizons), at the widening of the weights (a low limit), and at the
// pieces the decoder is fed in.
TEST(Exactness, RunsOfTheTopLeaf) {
    std::mt19937 rng(41);
    const std::size_t lengths[] = {1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 20, 55, 56, 57, 58, 59, 63, 64, 65, 120, 300};
    auto rare = [&] { return std::uint32_t(1 + rng() % 255); };
    symbols_t in;
    for (int round = 0; round < 40; ++round) {
        for (std::size_t len : lengths) {
            in.insert(in.end(), len, 0);
            in.push_back(rare());
        }
        for (int i = 0; i < 2000; ++i) in.push_back(rng() % 10 ? 0 : rare());
    }
    in.insert(in.end(), 70, 0);  // up to the input's end
    struct row {
        std::uint64_t wide_limit;
        std::uint32_t horizon;
    };
    const row rows[] = {{default_limit, ahuff::symbol_tree::default_horizon}, {default_limit, 16}, {default_limit, 3},
                        {40001, ahuff::symbol_tree::default_horizon}, {300001, 64}};
    for (const row& r : rows) {
        SCOPED_TRACE("limit " + std::to_string(r.wide_limit) + ", horizon " + std::to_string(r.horizon));
        std::set<ahuff::leaf_state> seen;
        auto watch = [&](const ahuff::symbol_tree& t, const char* side, std::size_t at) {
            ASSERT_TRUE(ahuff::inspect(t).consistent()) << side << " after symbol " << at;
            if (const auto kind = ahuff::inspect(t).top_leaf_state()) seen.insert(*kind);
        };
        lit::model slow(256);
        const bytes expected = literal_encode(slow, in);
        ahuff::symbol_encoder enc(256, r.wide_limit, r.horizon);
        const bytes got = fast_encode(enc, in, [&](ahuff::symbol_encoder& e, std::size_t i) {
            if (i % 97 == 0) watch(e.state().tree, "encoder", i);
        });
        ASSERT_EQ(got, expected);
        expect_same_tree(enc.state().tree, slow);
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(4096)}) {
            ahuff::symbol_decoder dec(256, r.wide_limit, r.horizon);
            const symbols_t out = fast_decode(dec, got, piece, [&](const ahuff::symbol_decoder& d, std::size_t n) {
                if (n % 97 == 0) watch(d.state().tree, "decoder", n);
            });
            ASSERT_EQ(out, in) << "pieces of " << piece;
            expect_same_tree(dec.state().tree, slow);
        }
        if (r.horizon == ahuff::symbol_tree::default_horizon) {
            EXPECT_TRUE(seen.count(ahuff::leaf_state::deferred)) << "the leaf deferred";
            EXPECT_TRUE(seen.count(ahuff::leaf_state::near_root)) << "the leaf settled";
        }
    }
}

// A model trained into the bare state (training takes no table) and then
// decoding: every part's invariants hold from the first symbol on, and
// the data comes back.
TEST(Exactness, DecoderTrainedIntoBareUpdates) {
    ahuff::model trained(256);
    for (int i = 0; i < 60000; ++i) ahuff::train_model(trained, i % 2 ? 'b' : 'a');
    ASSERT_TRUE(ahuff::inspect(trained.tree).bare());
    std::mt19937 rng(23);
    symbols_t in;
    for (int i = 0; i < 3000; ++i) in.push_back(i % 2 ? 'b' : 'a');
    for (int i = 0; i < 3000; ++i) in.push_back(rng() % 256);
    ahuff::symbol_encoder enc(trained);
    const bytes z = fast_encode(enc, in);

    ahuff::symbol_decoder dec(trained);
    const symbols_t out = fast_decode(dec, z, 97, [](const ahuff::symbol_decoder& d, std::size_t n) {
        ASSERT_TRUE(ahuff::inspect(d.state().tree).consistent()) << "after symbol " << n;
    });
    ASSERT_EQ(out, in);
}

// Every byte value once, into both models, as condcoder trains its model.
void train_every_byte(ahuff::model& fast, lit::model& slow) {
    for (std::uint32_t s = 0; s < 256; ++s) {
        ahuff::train_model(fast, s);
        slow.encode_symbol(s, [](int) {});
    }
}

// `in` coded both ways from copies of `trained` and of `slow`, its
// literal twin: the same stream, symbols and trees as the literal model,
// and every part's invariants every `every` symbols of the decoding.
void expect_like_literal(const ahuff::model& trained, lit::model slow, const symbols_t& in, std::size_t every) {
    lit::model slow_decoder = slow;
    const bytes expected = literal_encode(slow, in);
    ahuff::symbol_encoder enc(trained);
    ASSERT_EQ(fast_encode(enc, in), expected);
    expect_same_tree(enc.state().tree, slow);

    ASSERT_EQ(literal_decode(slow_decoder, expected), in);
    ahuff::symbol_decoder dec(trained);
    const symbols_t out = fast_decode(dec, expected, 4096, [every](const ahuff::symbol_decoder& d, std::size_t n) {
        if (n % every != 0) return;
        ASSERT_TRUE(ahuff::inspect(d.state().tree).consistent()) << "after symbol " << n;
    });
    ASSERT_EQ(out, in);
    expect_same_tree(dec.state().tree, slow_decoder);
}

// Near-equal counts: random bytes put every leaf in a block of equal
// weights, from blocks longer than eight (the early tree, where most
// leaves weigh the same) to a few, and nearly every symbol's leaf trades
// places with its block's leader, the two trading their codes, paths and
// table ranges. Then four values after a training on every value: the
// nodes near the root that trade places hold hundreds of light leaves that
// are never cached. Both ways against the literal model, every part's
// invariants checked along the way.
TEST(Exactness, LeavesOfEqualCountsTradePlaces) {
    std::mt19937 rng(47);
    struct row {
        const char* what;
        bool trained;
        std::uint32_t values;
    };
    const row rows[] = {{"random bytes", false, 256}, {"trained, random bytes", true, 256},
                        {"trained, four values", true, 4}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ahuff::model trained(256);
        lit::model slow(256);
        if (r.trained) train_every_byte(trained, slow);
        symbols_t in;
        for (int i = 0; i < 40000; ++i) in.push_back(rng() % r.values);
        expect_like_literal(trained, slow, in, 89);
    }
}

// Bytes of one value most of the time and random bytes between: the rare
// leaves sit deep in a subtree of near-equal counts, where a leaf often
// passes a block of internal nodes of its own count, and every node of the
// block moves one place on (the table's ranges of the whole block carried
// along or dropped in one pass, the codes below each node dropped). Rows: how
// often the common value comes, whether the model is trained on every byte
// value first, and the horizon (a short one caps the table's writes low,
// so that it stands down in the middle of such a pass).
TEST(Exactness, LeafPassesBlocksOfInternalNodes) {
    std::mt19937 rng(53);
    struct row {
        const char* what;
        unsigned common_in;  // the common value, all but one symbol in this many
        bool trained;
        std::uint32_t horizon;
        bool geometric;  // the common symbols of a geometric shape instead: blocks across the table's depth
    };
    constexpr std::uint32_t h = ahuff::symbol_tree::default_horizon;
    const row rows[] = {{"nine in ten", 10, false, h, false},
                        {"nine in ten, trained", 10, true, h, false},
                        {"99 in 100", 100, false, h, false},
                        {"two in three, short segments", 3, false, 2, false},
                        {"geometric, three in four", 4, false, h, true},
                        {"geometric, three in four, trained", 4, true, h, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ahuff::model trained(256, default_limit, r.horizon);
        lit::model slow(256);
        if (r.trained) train_every_byte(trained, slow);
        symbols_t in;
        for (int i = 0; i < 50000; ++i) {
            const std::uint32_t common = r.geometric ? 7 + std::countr_zero(rng() | 1u << 24) : 7;
            in.push_back(rng() % r.common_in ? common : rng() % 256);
        }
        expect_like_literal(trained, slow, in, 37);
    }
}

// A decoder trained on every value once and handed streams that are not
// some encoder's output: zero bytes lead it to the lightest leaves, which
// trade places at nearly every symbol while the caches write little, and
// random bytes between let the caches come back. The caches stand down on
// the moves alone and come back, every part's invariants hold along the
// way, and the symbols and the tree are the literal decoder's.
TEST(Exactness, DecoderStandsDownWhereEveryUpdateMoves) {
    std::mt19937 rng(31);
    bytes stream;
    for (int round = 0; round < 2; ++round) {
        stream.insert(stream.end(), 60000, 0);
        for (int i = 0; i < 60000; ++i) stream.push_back(std::uint8_t(rng()));
    }
    ahuff::model trained(256);
    lit::model slow(256);
    for (std::uint32_t s = 0; s < 256; ++s) {
        ahuff::train_model(trained, s);
        slow.encode_symbol(s, [](int) {});
    }
    const symbols_t expected = literal_decode(slow, stream);
    ahuff::symbol_decoder dec(trained);
    bool bare_seen = false, back_seen = false;
    const symbols_t out = fast_decode(dec, stream, 4096, [&](const ahuff::symbol_decoder& d, std::size_t n) {
        if (n % 997 != 0) return;
        ASSERT_TRUE(ahuff::inspect(d.state().tree).consistent()) << "after symbol " << n;
        const bool bare = ahuff::inspect(d.state().tree).bare();
        back_seen = back_seen || (bare_seen && !bare);
        bare_seen = bare_seen || bare;
    });
    ASSERT_EQ(out, expected);
    expect_same_tree(dec.state().tree, slow);
    EXPECT_TRUE(bare_seen && back_seen) << "the decoder's caches stood down and came back";
}

// The bare decoder's two loops: the walk that raises each place on its way
// down, where few updates move anything (random pairs of a few values,
// whose small tree has no caches), and the climb, where nearly every one
// moves (zero bytes, whose leaves trade places at every step), which it
// turns to and leaves again after its wait; trees of at most 57 internal
// nodes, whose walk does not test the word's end, and larger ones. Each
// stream is a pattern's stream, zero bytes, then random bytes, fed in
// pieces; against the literal decoder, every part's invariants checked.
// A byte coding's tree is bare only while its caches stand down: there
// on the zero bytes, where it climbs.
TEST(Exactness, BareDecoderRaisesOnItsWayDown) {
    struct raising_case {
        const char* name;
        std::uint32_t n, values;
        bool raises;  // the walk that raises is seen, before and after the climb
    };
    const raising_case cases[] = {
        {"pairs of 16 values", 65536, 16, true},
        {"pairs of 40 values", 65536, 40, true},
        {"pairs of 200 values", 65536, 200, true},
        {"bytes of 16 values", 256, 16, false},
    };
    for (const raising_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(41);
        symbols_t in;
        for (int i = 0; i < 30000; ++i) in.push_back(std::uint32_t(rng() % c.values));
        lit::model encoder(c.n);
        bytes stream = literal_encode(encoder, in);
        stream.insert(stream.end(), 20000, 0);
        for (int i = 0; i < 20000; ++i) stream.push_back(std::uint8_t(rng()));
        lit::model slow(c.n);
        const symbols_t expected = literal_decode(slow, stream);
        ahuff::symbol_decoder dec(c.n);
        bool raising_seen = false, climbing_seen = false, back_seen = false;
        const symbols_t out = fast_decode(dec, stream, 1013, [&](const ahuff::symbol_decoder& d, std::size_t n) {
            if (n % 997 != 0) return;
            const auto tree = ahuff::inspect(d.state().tree);
            ASSERT_TRUE(tree.consistent()) << "after symbol " << n;
            if (!tree.bare()) return;
            const bool climbing = tree.climbing();
            back_seen = back_seen || (climbing_seen && !climbing);
            climbing_seen = climbing_seen || climbing;
            raising_seen = raising_seen || !climbing;
        });
        ASSERT_EQ(out, expected);
        expect_same_tree(dec.state().tree, slow);
        EXPECT_TRUE(climbing_seen);
        if (c.raises) {
            EXPECT_TRUE(raising_seen && back_seen) << "raising, climbing, and raising again";
        }
    }
}

// A large alphabet's tree of one symbol and the escape node, with wide
// weights from the start: the decoder's word loop takes it (the bare loop
// is for narrow weights), and the leaf right behind the root, whose
// sibling weighs 1, is raised without a check.
TEST(Exactness, WideTreeOfOneSymbolWithWideWeights) {
    for (std::uint64_t limit : {3ull, 101ull}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const symbols_t in(3000, 7);
        lit::model slow(65536);
        const bytes expected = literal_encode(slow, in);
        ahuff::symbol_encoder enc(65536, limit);
        ASSERT_EQ(fast_encode(enc, in), expected);
        lit::model slow_decoder(65536);
        const symbols_t back = literal_decode(slow_decoder, expected);
        ahuff::symbol_decoder dec(65536, limit);
        ASSERT_EQ(fast_decode(dec, expected, 0), back);
        expect_same_tree(dec.state().tree, slow_decoder);
    }
}

// A large alphabet's fixed top (the nodes a segment cannot move) takes
// the raises of every update that reaches it as counts: the true weights
// and every invariant checked along the way on both sides, with the top
// in use and counts waiting at many of those checks, through segments of
// several lengths and the switch to wide weights. (Alphabets up to 512
// keep their trees small, in the bare form, which counts nothing.)
TEST(Exactness, WideTopTakesTheRaisesAsCounts) {
    struct row {
        std::uint32_t n;
        shape sh;
        std::uint64_t wide_limit;
        std::uint32_t horizon;
    };
    const row rows[] = {
        {65536, shape::zipf, default_limit, 24},   {65536, shape::phases, default_limit, 40},
        {4096, shape::zipf, default_limit, 300},   {600, shape::zipf, 5001, 24},
        {65536, shape::phases, 9001, 100},         {65536, shape::uniform, default_limit, ahuff::symbol_tree::default_horizon},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(name(r.sh)) + " at N " + std::to_string(r.n) + ", horizon " + std::to_string(r.horizon));
        std::mt19937 rng(r.n + unsigned(r.sh) + r.horizon);
        const symbols_t in = make_symbols(r.sh, r.n, 20000, rng);
        lit::model slow(r.n);
        const bytes expected = literal_encode(slow, in);
        std::size_t with_counts = 0, checks = 0;
        auto watch = [&](const ahuff::symbol_tree& t, std::size_t at) {
            ASSERT_TRUE(ahuff::inspect(t).consistent()) << "at " << at;
            ++checks;
            with_counts += ahuff::inspect(t).top_size() > 1 && ahuff::inspect(t).top_counts() != 0;
        };
        bytes got;
        ahuff::vector_sink sink(got);
        ahuff::symbol_encoder enc(r.n, r.wide_limit, r.horizon);
        enc.open(&sink);
        for (std::size_t i = 0; i < in.size(); ++i) {
            enc.encode(in[i]);
            if (i % 61 == 0) watch(enc.state().tree, i);
        }
        enc.finish();
        ASSERT_EQ(got, expected);
        expect_same_tree(enc.state().tree, slow);
        EXPECT_GT(with_counts, checks / 4) << "the encoder's top held counts";

        with_counts = checks = 0;
        lit::model slow_decoder(r.n);
        const symbols_t back = literal_decode(slow_decoder, got);
        ahuff::symbol_decoder dec(r.n, r.wide_limit, r.horizon);
        const symbols_t out = fast_decode(dec, got, 509, [&](const ahuff::symbol_decoder& d, std::size_t n) {
            if (n % 61 == 0) watch(d.state().tree, n);
        });
        ASSERT_EQ(out, back);
        expect_same_tree(dec.state().tree, slow_decoder);
        EXPECT_GT(with_counts, checks / 4) << "the decoder's top held counts";
    }
}

TEST(Exactness, WideCodingLikeTheLiteralCoder) {
    std::mt19937 rng(5);
    for (std::uint32_t n : {300u, 65536u}) {
        for (shape sh : {shape::zipf, shape::phases, shape::uniform}) {
            SCOPED_TRACE(std::string(name(sh)) + " at N " + std::to_string(n));
            const symbols_t pairs = make_symbols(sh, 65536, 12000, rng);
            bytes data;
            for (std::uint32_t p : pairs) data.insert(data.end(), {std::uint8_t(p), std::uint8_t(p >> 8)});
            if (rng() % 2) data.push_back(std::uint8_t(rng()));
            const bytes expected = lit::compress_wide(data, n);
            const bytes z = ahuff::compress(ahuff::coding::wide(n), data);
            ASSERT_EQ(z, expected);
            if (n == 65536) {
                EXPECT_EQ(ahuff::decompress(ahuff::coding::wide(n), z), data);
            }
        }
    }
}

TEST(Exactness, ConditionedCodingLikeTheLiteralCoder) {
    std::mt19937 rng(9);
    for (shape sh : {shape::zipf, shape::phases, shape::runs}) {
        SCOPED_TRACE(name(sh));
        const bytes condition = to_bytes(make_symbols(sh, 256, 50000, rng));
        const bytes data = to_bytes(make_symbols(sh, 256, 100000, rng));
        const bytes expected = lit::compress_cond(data, condition);
        ASSERT_EQ(ahuff::compress(ahuff::coding::conditioned(condition), data), expected);
        ASSERT_EQ(ahuff::decompress(ahuff::coding::conditioned(condition), expected),
                  lit::decompress_cond(expected, condition));
    }
}

// ---- the bit stream's word paths ---------------------------------------------

// Whole code words, as the model hands them to the front end, against the
// literal front end fed bit by bit: codes of 1 to 64 bits, all-zero codes
// that pile up long held-back runs, several words for one symbol, and
// training stretches in between.
TEST(Exactness, FrontEndTakesWordsAsBits) {
    std::mt19937_64 rng(2);
    for (int round = 0; round < 300; ++round) {
        bytes expected, got;
        lit::encoder slow;
        slow.open_writer(expected);
        ahuff::vector_sink sink(got);
        ahuff::code_bit_writer fast;
        fast.open_writer(&sink);
        const int symbols = 1 + int(rng() % 400);
        const bool zero_heavy = round % 3 == 0;
        for (int i = 0; i < symbols; ++i) {
            slow.begin_symbol_out();
            fast.begin_symbol_out();
            const int words = rng() % 5 == 0 ? 2 : 1;
            for (int w = 0; w < words; ++w) {
                const unsigned count = rng() % 4 == 0 ? 1 + unsigned(rng() % 64) : 1 + unsigned(rng() % 12);
                std::uint64_t v = rng();
                if (zero_heavy && rng() % 4) v = 0;
                if (count < 64) v &= (std::uint64_t(1) << count) - 1;
                for (unsigned k = count; k-- > 0;) slow.put_code_bit(int((v >> k) & 1));
                if (words == 1 && rng() % 2) {
                    ahuff::code_word c;
                    c.make(v, count);
                    fast.put_code_word(c);
                } else {
                    fast.put_code_bits(v, count);
                }
                ASSERT_EQ(fast.needs_stop_bit, slow.needs_stop_bit) << "round " << round << ", symbol " << i;
                ASSERT_EQ(fast.zero_run, std::uint64_t(slow.zero_run)) << "round " << round << ", symbol " << i;
            }
        }
        slow.begin_symbol_out();
        fast.begin_symbol_out();
        slow.finish_output();
        fast.finish_output();
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

// The reader's 64-bit view against the file's bits, at every position,
// with the input given in pieces and compacted as the decoder does.
TEST(Exactness, ReaderWordViewIsTheFilesBits) {
    std::mt19937 rng(8);
    for (std::size_t size : {std::size_t(1), std::size_t(9), std::size_t(100), std::size_t(300000)}) {
        bytes file(size);
        for (auto& b : file) b = std::uint8_t(rng());
        auto bit = [&file](std::uint64_t i) -> std::uint64_t {
            return i / 8 < file.size() ? (file[i / 8] >> (7 - i % 8)) & 1 : 0;
        };
        ahuff::bit_byte r;
        r.open_reader();
        std::size_t fed = 0;
        std::uint64_t pos = 0;
        while (pos < 8 * size) {
            if (fed < size && 8 * fed < pos + 64 + 8) {
                const std::size_t piece = std::min<std::size_t>(1 + rng() % 50000, size - fed);
                r.compact();
                r.append_input(file.data() + fed, piece);
                fed += piece;
                continue;
            }
            std::uint64_t expected = 0;
            for (unsigned k = 0; k < 64; ++k) expected = (expected << 1) | (8 * fed > pos + k ? bit(pos + k) : 0);
            ASSERT_EQ(r.bit_position(), pos);
            ASSERT_EQ(r.peek64(), expected) << "size " << size << ", bit " << pos;
            const std::uint64_t step = 1 + rng() % (size > 1000 ? 300 : 9);
            r.skip(step);
            pos += step;
        }
    }
}

}  // namespace
