// Tests of the wide coding: byte pairs as 16-bit symbols, the framing that
// brings back inputs of any length and tail, the streams it makes, and the
// widecoder program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "model/symbol_coder.hpp"
#include "tests/cli_support.hpp"
#include "tests/tree_inspector.hpp"
#include "tests/reference/literal_model.hpp"
#include "tests/hex.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using symbols = std::vector<std::uint32_t>;

constexpr std::uint32_t full = 65536;

// "86 40 50" -> {0x86, 0x40, 0x50}
using ahuff::testing::hex;

std::string hex_of(const bytes& b) {
    std::string s;
    char buf[4];
    for (std::uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%s%02x", s.empty() ? "" : " ", x);
        s += buf;
    }
    return s;
}

bytes compress(std::uint32_t n, const bytes& in) { return ahuff::compress(ahuff::coding::wide(n), in); }
bytes decompress(std::uint32_t n, const bytes& z) { return ahuff::decompress(ahuff::coding::wide(n), z); }

// The stream that codes exactly these symbols, without any framing.
bytes stream_of(std::uint32_t n, const symbols& syms) {
    bytes out;
    ahuff::vector_sink sink(out);
    ahuff::symbol_encoder enc(n);
    enc.open(&sink);
    for (std::uint32_t s : syms) enc.encode(s);
    enc.finish();
    return out;
}

// The symbols a stream holds, and whether its end showed only on the attempt
// after the last one (the stream closed by an explicit stop bit) rather than
// within the last one.
struct decoded {
    symbols syms;
    bool ended_after_last = false;
};

decoded symbols_in(std::uint32_t n, const bytes& z) {
    decoded d;
    ahuff::symbol_decoder dec(n);
    dec.feed(z.data(), z.size());
    EXPECT_TRUE(dec.end_input());
    for (;;) {
        std::uint32_t s = 0;
        const auto st = dec.next(s);
        if (st == ahuff::symbol_decoder::step::ended) {
            d.ended_after_last = true;
            break;
        }
        EXPECT_NE(st, ahuff::symbol_decoder::step::need_input);
        d.syms.push_back(s);
        if (st == ahuff::symbol_decoder::step::last_symbol) break;
    }
    return d;
}

void update_tail(int& flag, std::uint32_t v) {
    if (v == 0)
        flag = 1;
    else if (v != 0x80)
        flag = 0;
}

// What decompression must write for a whole sequence of symbols, known in
// advance: both bytes of every symbol, low first, with a high byte held
// while byte_zero_tail is 1 after it; at the end a held byte is written only
// when pair_zero_tail is 1 too; and a last symbol 0x0080 that comes while
// byte_zero_tail is 1 and pair_zero_tail is 0 stands for the held byte alone.
bytes output_for(const symbols& syms) {
    bytes out;
    int byte_zero_tail = 0;
    int pair_zero_tail = 0;
    std::uint8_t held = 0;
    for (std::size_t i = 0; i < syms.size(); ++i) {
        const std::uint32_t s = syms[i];
        if (i + 1 == syms.size() && s == 0x80 && byte_zero_tail && !pair_zero_tail) {
            out.push_back(held);
            return out;
        }
        if (byte_zero_tail) out.push_back(held);
        const std::uint8_t lo = std::uint8_t(s), hi = std::uint8_t(s >> 8);
        update_tail(byte_zero_tail, lo);
        update_tail(pair_zero_tail, s);
        out.push_back(lo);
        update_tail(byte_zero_tail, hi);
        if (byte_zero_tail)
            held = hi;
        else
            out.push_back(hi);
    }
    if (byte_zero_tail && pair_zero_tail) out.push_back(held);
    return out;
}

// Bytes that the tail rule treats alike: 00, 80, and anything else.
std::uint8_t other_byte(std::mt19937& rng) {
    for (;;) {
        const std::uint8_t b = std::uint8_t(rng());
        if (b != 0x00 && b != 0x80) return b;
    }
}

bytes random_bytes(std::mt19937& rng, std::size_t n) {
    bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}

// Random bytes with many 00 and 80 among them, so that the tail flags and
// the symbols 0x0000, 0x0080 and 0x8000 come up often.
bytes tail_heavy_bytes(std::mt19937& rng, std::size_t n) {
    bytes b(n);
    for (auto& x : b) {
        const unsigned r = rng() % 4;
        x = r == 0 ? 0x00 : r == 1 ? 0x80 : r == 2 ? 0x41 : std::uint8_t(rng());
    }
    return b;
}

// Every sequence of up to `max_len` bytes drawn from `alphabet`.
std::vector<bytes> all_sequences(const bytes& alphabet, std::size_t max_len) {
    std::vector<bytes> all{{}};
    std::vector<bytes> layer{{}};
    for (std::size_t len = 1; len <= max_len; ++len) {
        std::vector<bytes> next;
        for (const bytes& b : layer)
            for (std::uint8_t x : alphabet) {
                bytes c = b;
                c.push_back(x);
                next.push_back(c);
            }
        all.insert(all.end(), next.begin(), next.end());
        layer = std::move(next);
    }
    return all;
}

// ---------------------------------------------------------------------------
// Known streams
// ---------------------------------------------------------------------------

struct known_case {
    std::uint32_t n;
    std::string input;
    std::string compressed;
    std::string output;
};

class WideKnownStreams : public testing::TestWithParam<known_case> {};

TEST_P(WideKnownStreams, CompressToTheseBytesAndBack) {
    const known_case& c = GetParam();
    const bytes in = hex(c.input);
    const bytes z = compress(c.n, in);
    EXPECT_EQ(hex_of(z), c.compressed);
    EXPECT_EQ(hex_of(ahuff::literal::compress_wide(in, c.n)), c.compressed);
    EXPECT_EQ(hex_of(decompress(c.n, z)), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WideKnownStreams,
    testing::Values(known_case{full, "41 42 43", "82 42 20 3e 80", "41 42 43"},
                    known_case{full, "41 42", "82 42", "41 42"},
                    known_case{full, "00", "00 01", "00"},
                    known_case{full, "80", "01", "80"},
                    known_case{full, "00 00", "00 00", "00 00"},
                    known_case{full, "41 00 80", "82 00 01 00", "41 00 80"},
                    known_case{256, "41 00 42 00 43", "82 40 50", "41 00 42 00 43"},
                    known_case{full, "61 62 72 61 63 61 64 61 62 72 61",
                               "86 46 44 7f d1 ff e4 00 0c fe 11 3f ec 40", "61 62 72 61 63 61 64 61 62 72 61"},
                    // The closing symbol brings back the even length.
                    known_case{full, "41 00", "82 00 7e", "41 00"},
                    // The closing symbol 0x0080 is N or more, so it is coded
                    // as 0 and comes back as 00 00.
                    known_case{3, "01 00 00 00 02 00", "9b", "01 00 00 00 02 00 00 00"}));

TEST(WideKnownStreams, EmptyInputGivesEmptyStream) {
    EXPECT_TRUE(compress(full, {}).empty());
    try {
        decompress(full, {});
        ADD_FAILURE() << "an empty stream decoded";
    } catch (const ahuff::error& e) {
        EXPECT_EQ(e.code(), ahuff::error::kind::empty_stream);
    }
}

// ---------------------------------------------------------------------------
// Framing: which symbols an input becomes, and what comes back
// ---------------------------------------------------------------------------

struct framing_case {
    std::uint32_t n;
    std::string input;
    symbols syms;
    std::string output;  // "=" for the input itself
};

class WideFraming : public testing::TestWithParam<framing_case> {};

TEST_P(WideFraming, InputBecomesTheseSymbolsAndComesBack) {
    const framing_case& c = GetParam();
    const bytes in = hex(c.input);
    const bytes z = compress(c.n, in);
    EXPECT_EQ(z, stream_of(c.n, c.syms));
    symbols coded = c.syms;
    for (auto& s : coded)
        if (s >= c.n) s = 0;
    EXPECT_EQ(symbols_in(c.n, z).syms, coded);
    EXPECT_EQ(hex_of(decompress(c.n, z)), c.output == "=" ? c.input : c.output);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, WideFraming,
    testing::Values(
        // Odd lengths: the last byte, plus 0x8000 when the bytes end in 00 80*.
        framing_case{full, "41 42 43", {0x4241, 0x0043}, "="},
        framing_case{full, "00", {0x8000}, "="},
        framing_case{full, "80", {0x0080}, "="},
        framing_case{full, "00 80 00", {0x8000, 0x8000}, "="},
        framing_case{full, "41 00 80", {0x0041, 0x8080}, "="},
        framing_case{full, "00 80 80", {0x8000, 0x8080}, "="},
        framing_case{full, "00 41 80", {0x4100, 0x0080}, "="},
        // Even lengths whose symbols end in 0x0000 (0x0080)*: no closing symbol.
        framing_case{full, "00 00", {0x0000}, "="},
        framing_case{full, "80 00 00 00", {0x0080, 0x0000}, "="},
        framing_case{full, "00 00 80 00", {0x0000, 0x0080}, "="},
        framing_case{full, "00 00 80 00 80 00", {0x0000, 0x0080, 0x0080}, "="},
        // Even lengths ending in 00 80* otherwise: a closing symbol follows.
        framing_case{full, "41 00", {0x0041, 0x0080}, "="},
        framing_case{full, "00 80", {0x8000, 0x0080}, "="},
        framing_case{full, "41 00 80 80", {0x0041, 0x8080, 0x0080}, "="},
        framing_case{full, "41 42 43 00", {0x4241, 0x0043, 0x0080}, "="},
        framing_case{full, "00 00 00 80", {0x0000, 0x8000, 0x0080}, "="},
        // A 0x0080 in that state that is not last is an ordinary pair,
        // including one right before the closing symbol.
        framing_case{full, "41 00 80 00 42 43", {0x0041, 0x0080, 0x4342}, "="},
        framing_case{full, "41 00 80 00", {0x0041, 0x0080, 0x0080}, "="},
        framing_case{full, "41 00 80 00 80 00 80", {0x0041, 0x0080, 0x0080, 0x8080}, "="},
        framing_case{full, "41 00 80 00 80 00 80 00", {0x0041, 0x0080, 0x0080, 0x0080, 0x0080}, "="},
        // Even lengths that end with byte_zero_tail 0.
        framing_case{full, "41 42", {0x4241}, "="},
        framing_case{full, "00 41", {0x4100}, "="},
        framing_case{full, "80 80", {0x8080}, "="},
        // Small alphabets: values of N or more are coded as 0 while the
        // flags follow the real bytes.
        framing_case{256, "41 00 42 00 43", {0x0041, 0x0042, 0x0043}, "="},
        framing_case{256, "41 42", {0x4241}, "00 00"},
        framing_case{256, "00", {0x8000}, "00 00"},
        framing_case{256, "41 00", {0x0041, 0x0080}, "="},
        framing_case{128, "41 00", {0x0041, 0x0080}, "41 00 00 00"},
        framing_case{3, "01 00 00 00 02 00", {0x0001, 0x0000, 0x0002, 0x0080}, "01 00 00 00 02 00 00 00"}));

// Every input of one to five bytes over 00, 80 and one other byte comes
// back, and its stream is the one the literal coder makes.
TEST(WideRoundTrip, EveryShortInputOverZeroEightyAndOther) {
    for (const bytes& in : all_sequences({0x00, 0x80, 0x41}, 5)) {
        if (in.empty()) continue;
        const bytes z = compress(full, in);
        ASSERT_EQ(z, ahuff::literal::compress_wide(in, full)) << hex_of(in);
        ASSERT_EQ(decompress(full, z), in) << hex_of(in);
    }
}

// Random bodies of odd and even length, each followed by every tail of up to
// four bytes drawn from {00, 80, other}.
TEST(WideRoundTrip, RandomBodiesWithEveryTail) {
    std::mt19937 rng(3);
    const std::vector<bytes> tails = all_sequences({0x00, 0x80, 0x41}, 4);
    for (std::size_t body_len : {0u, 1u, 6u, 7u, 300u, 301u}) {
        for (const bytes& tail : tails) {
            bytes in = random_bytes(rng, body_len);
            for (std::uint8_t t : tail) in.push_back(t == 0x41 ? other_byte(rng) : t);
            if (in.empty()) continue;
            const bytes z = compress(full, in);
            ASSERT_EQ(z, ahuff::literal::compress_wide(in, full)) << hex_of(in);
            ASSERT_EQ(decompress(full, z), in) << hex_of(in);
        }
    }
}

// Long tails of 00 and 80 bytes, whose symbols the decoder takes mostly in
// one run: the tail flags after the run must follow what the last values
// other than 0x80 (or 0x0080) set, as a closing symbol may hang on them.
TEST(WideRoundTrip, LongTailsOfZerosAndEighties) {
    std::mt19937 rng(21);
    for (const char* before : {"", "00 00", "41 00", "00 41"})
        for (const char* pair : {"80 00", "00 80", "80 80"})
            for (std::size_t k : {2u, 3u, 40u, 1000u})
                for (const char* end : {"", "00", "80", "80 00 00"}) {
                    bytes in = random_bytes(rng, 300);
                    auto append = [&in](const bytes& b) { in.insert(in.end(), b.begin(), b.end()); };
                    append(hex(before));
                    for (std::size_t i = 0; i < k; ++i) append(hex(pair));
                    append(hex(end));
                    const bytes z = compress(full, in);
                    ASSERT_EQ(z, ahuff::literal::compress_wide(in, full)) << hex_of(in);
                    ASSERT_EQ(decompress(full, z), in) << hex_of(in);
                }
}

// The decompressor learns that a closing symbol was the last one either
// within it or only on the next attempt, depending on how the stream was
// closed; both must give the input back. The inputs here all end with one.
TEST(WideRoundTrip, ClosingSymbolKnownLastEitherWay) {
    std::mt19937 rng(11);
    int within = 0;
    int after = 0;
    for (int i = 0; i < 400; ++i) {
        bytes in = tail_heavy_bytes(rng, 2 * (rng() % 20));
        const unsigned eighties = rng() % 3;
        // ... x 00 80*, ending at a pair boundary with pair_zero_tail 0.
        if ((in.size() + 2 + eighties) % 2) in.push_back(0x41);
        in.push_back(0x41);
        in.push_back(0x00);
        in.insert(in.end(), eighties, 0x80);
        const bytes z = compress(full, in);
        const decoded d = symbols_in(full, z);
        ASSERT_FALSE(d.syms.empty());
        if (d.syms.back() != 0x0080) continue;  // the tail was made otherwise
        (d.ended_after_last ? after : within) += 1;
        ASSERT_EQ(decompress(full, z), in) << hex_of(in);
    }
    EXPECT_GT(within, 0);
    EXPECT_GT(after, 0);
}

// ---------------------------------------------------------------------------
// Streams given in pieces
// ---------------------------------------------------------------------------

bytes compress_in_pieces(std::uint32_t n, const bytes& in, const std::vector<std::size_t>& cuts) {
    bytes out;
    ahuff::encoder enc(ahuff::coding::wide(n));
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        enc.feed(in.data() + at, cut - at, out);
        at = cut;
    }
    enc.feed(in.data() + at, in.size() - at, out);
    enc.finish(out);
    return out;
}

bytes decompress_in_pieces(std::uint32_t n, const bytes& z, std::mt19937& rng, std::size_t max_piece) {
    bytes out;
    ahuff::decoder dec(ahuff::coding::wide(n));
    for (std::size_t at = 0; at < z.size();) {
        const std::size_t len = std::min(z.size() - at, 1 + rng() % max_piece);
        dec.feed(z.data() + at, len, out);
        at += len;
    }
    dec.finish(out);
    return out;
}

// A pair split between two feeds, at every place.
TEST(WidePieces, EncoderGivesTheSameStreamWhereverTheInputIsCut) {
    for (const char* text : {"61 62 72 61 63 61 64 61 62 72 61", "41 00 80 00 80 00", "41 00 80 80",
                             "00 80 80 00 00 80 80 80 80 00 41 80"}) {
        const bytes in = hex(text);
        const bytes whole = compress(full, in);
        for (std::size_t a = 0; a <= in.size(); ++a)
            for (std::size_t b = a; b <= in.size(); ++b)
                ASSERT_EQ(compress_in_pieces(full, in, {a, b}), whole) << text << " cut at " << a << ", " << b;
    }
}

// The output of a possible closing symbol waits for the next decode
// attempt, which may come only with a later feed.
TEST(WidePieces, DecoderGivesTheSameBytesWhateverThePieces) {
    std::mt19937 rng(5);
    for (int i = 0; i < 60; ++i) {
        bytes in = tail_heavy_bytes(rng, rng() % 3000);
        if (in.empty()) in.push_back(0x00);
        const bytes z = compress(full, in);
        ASSERT_EQ(decompress_in_pieces(full, z, rng, 1), in);
        ASSERT_EQ(decompress_in_pieces(full, z, rng, 700), in);
    }
}

TEST(WidePieces, LongInputFedInBlocks) {
    std::mt19937 rng(8);
    bytes in = tail_heavy_bytes(rng, 3'000'001);
    const std::vector<std::size_t> cuts{1, 65536, 65537, 1'000'000, 2'999'999};
    const bytes z = compress_in_pieces(full, in, cuts);
    ASSERT_EQ(z, compress(full, in));
    EXPECT_EQ(decompress_in_pieces(full, z, rng, 100'000), in);
}

// ---------------------------------------------------------------------------
// Smaller alphabets
// ---------------------------------------------------------------------------

// With N below 65536, symbol values of N or more are coded as 0; every pair
// that has another symbol after it comes back as itself or as 00 00.
TEST(WideSmallAlphabet, ValuesOfNOrMoreComeBackAsZero) {
    std::mt19937 rng(21);
    for (std::uint32_t n : {3u, 129u, 256u, 300u, 0x8000u, 0x8081u, 65535u}) {
        for (int i = 0; i < 40; ++i) {
            bytes in = tail_heavy_bytes(rng, 1 + rng() % 200);
            // Pairs of small values, so that some stay below N.
            for (std::size_t k = 1; k < in.size(); k += 2)
                if (rng() % 2) in[k] = 0;
            const bytes z = compress(n, in);
            ASSERT_EQ(z, ahuff::literal::compress_wide(in, n)) << n << ": " << hex_of(in);
            const decoded d = symbols_in(n, z);
            const bytes out = decompress(n, z);
            ASSERT_EQ(out, output_for(d.syms)) << n << ": " << hex_of(in);
            const std::size_t pairs = in.size() / 2;
            ASSERT_GE(out.size() + 2, 2 * pairs);
            for (std::size_t k = 0; k + 1 < pairs; ++k) {
                const std::uint32_t v = in[2 * k] + 256u * in[2 * k + 1];
                const std::uint32_t got = out[2 * k] + 256u * out[2 * k + 1];
                ASSERT_EQ(got, v < n ? v : 0) << n << ": " << hex_of(in) << " pair " << k;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Deep trees
// ---------------------------------------------------------------------------

// Counts that grow like Fibonacci numbers make the tree a chain: after 33
// symbols with counts 1, 1, 2, 3, 5, ... the escape node lies 33 edges below
// the root, so new symbols take paths longer than 32 bits plus their pool
// codes, and the deepest leaves are as deep.
TEST(WideDeepTree, PathsLongerThanThirtyTwoEdges) {
    constexpr int leaves = 33;
    symbols order;
    std::uint64_t a = 1, b = 1;
    for (std::uint32_t i = 0; i < leaves; ++i) {
        const std::uint32_t s = 0x0101 + i * 1987;  // spread over the alphabet
        order.insert(order.end(), a, s);
        const std::uint64_t next = a + b;
        a = b;
        b = next;
    }
    // Then new symbols and the deepest leaf, at that depth.
    for (std::uint32_t i = 0; i < 5; ++i) order.push_back(0xfe00 + i);
    for (std::uint32_t i = 0; i < 3; ++i) order.push_back(0x0101);

    // The fixture really is deep.
    ahuff::model m(full);
    struct none {
        void put_code_bits(std::uint64_t, unsigned) {}
    } sink;
    std::uint32_t deepest = 0;
    for (std::uint32_t s : order) {
        std::uint32_t depth = 0;
        for (std::uint32_t p = ahuff::inspect(m.tree).position(m.tree.is_new(s) ? m.tree.escape : s); p != 0;
             p = ahuff::inspect(m.tree).position(m.tree.parent_at(p)))
            ++depth;
        deepest = std::max(deepest, depth);
        ahuff::encode_symbol(m.tree, m.pool, sink, s);
    }
    ASSERT_GT(deepest, 32u);

    bytes in;
    in.reserve(2 * order.size() + 1);
    for (std::uint32_t s : order) {
        in.push_back(std::uint8_t(s));
        in.push_back(std::uint8_t(s >> 8));
    }
    in.push_back(0x00);  // odd length, odd-byte symbol 0x8000 at the end
    const bytes z = compress(full, in);
    EXPECT_EQ(z, ahuff::literal::compress_wide(in, full));
    EXPECT_EQ(decompress(full, z), in);
}

// ---------------------------------------------------------------------------
// Any file decodes, and compresses back to itself
// ---------------------------------------------------------------------------

void expect_one_to_one(std::uint32_t n, const bytes& f) {
    bytes out;
    try {
        out = decompress(n, f);
    } catch (const std::exception& e) {
        FAIL() << n << ": " << hex_of(f) << " failed to decode: " << e.what();
    }
    ASSERT_EQ(compress(n, out), f) << n << ": " << hex_of(f) << " decoded to " << hex_of(out);
}

TEST(WideOneToOne, EveryOneByteFile) {
    for (std::uint32_t n : {full, 3u, 256u, 300u}) {
        for (unsigned b = 0; b < 256; ++b) {
            expect_one_to_one(n, {std::uint8_t(b)});
            if (HasFatalFailure()) return;
        }
    }
}

TEST(WideOneToOne, ShortFilesThatEndInAClosingSymbolOrNearly) {
    // 01 00 decodes to symbols that end in a closing symbol; read as an
    // ordinary symbol it would give a file of odd length, which compresses
    // to another stream.
    for (const char* f : {"01 00", "82 00 7e", "00 00", "00 01", "7e", "80 80", "00 80 80"}) {
        expect_one_to_one(full, hex(f));
        if (HasFatalFailure()) return;
    }
}

TEST(WideOneToOne, RandomFiles) {
    std::mt19937 rng(17);
    for (std::uint32_t n : {full, 3u, 129u, 256u, 300u, 0x8000u, 0x8081u}) {
        for (int i = 0; i < (n == full ? 1500 : 300); ++i) {
            const std::size_t len = i % 50 == 0 ? 1 + rng() % 4000 : 1 + rng() % 24;
            const bytes f = i % 2 ? random_bytes(rng, len) : tail_heavy_bytes(rng, len);
            expect_one_to_one(n, f);
            if (HasFatalFailure()) return;
        }
    }
}

// Every two-byte file over bytes that make short codes and tail cases.
TEST(WideOneToOne, TwoByteFilesOverTailBytes) {
    const bytes some{0x00, 0x01, 0x02, 0x40, 0x41, 0x7e, 0x7f, 0x80, 0x81, 0xc0, 0xfe, 0xff};
    for (const bytes& f : all_sequences(some, 2)) {
        if (f.size() != 2) continue;
        expect_one_to_one(full, f);
        if (HasFatalFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// The widecoder program
// ---------------------------------------------------------------------------

namespace fs = std::filesystem;
using ahuff::testing::quote;
using ahuff::testing::read_file;
using ahuff::testing::write_file;

class WidecoderProgram : public testing::Test {
protected:
    // Runs the program from the scratch folder, so that file names may be
    // relative, with standard input from the file `in` there (or empty).
    ahuff::testing::result run(const std::vector<std::string>& args, const std::string& in = "") const {
        std::string cmd = "cd " + quote(dir.path(".")) + " && " + quote(WIDECODER_PATH);
        for (const std::string& a : args) cmd += " " + quote(a);
        return dir.run(cmd, in.empty() ? "/dev/null" : dir.path(in));
    }
    bytes file(const std::string& name) const { return read_file(dir / name); }
    void put(const std::string& name, const bytes& b) const { write_file(dir / name, b); }

    ahuff::testing::scratch dir;
};

std::string usage_text(const std::string& argv0) {
    return "for compression: " + argv0 +
           " c[s]nn infile outfile\nnn -- alphabet size\ninfile -- source file\noutfile -- output file"
           "for decompression: " +
           argv0 +
           " d[s]nn infile outfile\nnn -- alphabet size\ninfile -- source file\noutfile -- output file"
           " for 2 byte wide symbols default 65536 symbols file can be odd length \n"
           " size % has to be in range 3 to 65536 try again \n";
}

TEST_F(WidecoderProgram, NoArgumentPrintsUsageByteForByte) {
    const auto r = dir.run(quote(WIDECODER_PATH));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage_text(WIDECODER_PATH));
    EXPECT_EQ(r.err, "");
}

// The alphabet size read from argument 1 decides the stream: 41 42 is the
// symbol 0x4241, which N = 300 codes as 0.
TEST_F(WidecoderProgram, ModeLetterAndAlphabetSize) {
    struct row {
        std::string arg;
        std::uint32_t n;
    };
    const bytes in = hex("41 42 43 00");
    ASSERT_NE(compress(300, in), compress(full, in));
    put("in", in);
    for (const row& r : {row{"c", full}, row{"cs", full}, row{"c0", full}, row{"c65536", full},
                         row{"c300", 300}, row{"cs300", full}, row{"x300", 300}, row{"D", full},
                         row{"", full}, row{"c 300", 300}, row{"c+300", 300}, row{"c300x", 300},
                         row{"c00300", 300}, row{"c3", 3}}) {
        SCOPED_TRACE("argument '" + r.arg + "'");
        const auto res = run({r.arg, "in", "out"});
        ASSERT_EQ(res.status, 0);
        EXPECT_EQ(file("out"), compress(r.n, in));
        EXPECT_EQ(res.out, "");
    }
    put("z", compress(300, in));
    ASSERT_EQ(run({"d300", "z", "out"}).status, 0);
    EXPECT_EQ(file("out"), decompress(300, compress(300, in)));
}

TEST_F(WidecoderProgram, SizeOutOfRange) {
    put("in", hex("41 42"));
    for (const char* arg :
         {"c2", "c65537", "c-5", "d2", "c99999999999999999999999", "c-4294967296", "c4294967299", "c4294967296"}) {
        SCOPED_TRACE(arg);
        fs::remove(dir / "out");
        const auto r = run({arg, "in", "out"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, " size % has to be in range 3 to 65536 try again \n");
        EXPECT_FALSE(fs::exists(dir / "out"));  // the size is checked before the output is made
    }
}

TEST_F(WidecoderProgram, StandardStreamsWhenNoFileIsNamed) {
    const bytes in = hex("61 62 72 61 63 61 64 61 62 72 61");
    put("in", in);
    auto r = run({"c"}, "in");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(ahuff::testing::of(r.out), compress(full, in));
    put("z", compress(full, in));
    r = run({"d"}, "z");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(ahuff::testing::of(r.out), in);
    r = run({"c", "in"});  // input named, output to standard output
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(ahuff::testing::of(r.out), compress(full, in));
}

TEST_F(WidecoderProgram, RoundTripOfFilesWithEveryTail) {
    std::mt19937 rng(2);
    for (const char* tail :
         {"", "00", "00 80", "00 80 80", "80 00 00 00", "00 00 80 00", "00 80 00", "41 00 80", "41 00"}) {
        for (std::size_t len : {100'000u, 100'001u}) {
            SCOPED_TRACE(std::string(tail) + " after " + std::to_string(len));
            bytes in = random_bytes(rng, len);
            for (std::uint8_t b : hex(tail)) in.push_back(b);
            put("in", in);
            ASSERT_EQ(run({"c", "in", "z"}).status, 0);
            EXPECT_EQ(file("z"), compress(full, in));
            ASSERT_EQ(run({"d", "z", "back"}).status, 0);
            EXPECT_EQ(file("back"), in);
        }
    }
}

TEST_F(WidecoderProgram, EmptyInputAndEmptyStream) {
    put("empty", {});
    ASSERT_EQ(run({"c", "empty", "z"}).status, 0);
    ASSERT_TRUE(fs::exists(dir / "z"));
    EXPECT_EQ(fs::file_size(dir / "z"), 0u);
    auto r = run({"d", "z", "out"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, " empty file in bit_byte \n");
    EXPECT_FALSE(fs::exists(dir / "out"));
    r = run({"d"});  // from an empty standard input
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, " empty file in bit_byte \n");
    EXPECT_EQ(r.out, "");
}

TEST_F(WidecoderProgram, MissingInputCreatesNoOutput) {
    const auto r = run({"c", "missing", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "widecoder: missing: No such file or directory\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(WidecoderProgram, OutputThatCannotBeOpened) {
    put("in", hex("41 42"));
    const auto r = run({"c", "in", "no/such/folder/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST_F(WidecoderProgram, SameFileAsInputAndOutputIsRefused) {
    const bytes in = hex("41 42 43");
    put("in", in);
    for (const char* out : {"in", "./in"}) {
        const auto r = run({"c", "in", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err, "");
        EXPECT_EQ(file("in"), in);
    }
}

TEST_F(WidecoderProgram, WriteAndReadErrorsAreReported) {
    put("in", hex("41 42 43"));
    if (fs::exists("/dev/full")) {
        const auto r = run({"c", "in", "/dev/full"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err, "");
    }
    fs::create_directories(dir / "folder");
    const auto r = run({"c", "folder", "out"});  // opens, but cannot be read
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
}

}  // namespace
