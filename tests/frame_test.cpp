// The framed format from the library's side: round trips for every coding,
// payload equal to the bare stream, every kind of damage refused, frames
// one after another, inputs cut anywhere, and the refusal of inputs that
// would not come back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "ahuff/frame.hpp"
#include "cli_support.hpp"
#include "frame_support.hpp"

namespace {

using namespace ahuff::testing;
using kind = ahuff::error::kind;

// Holds a short record-like text followed by the 256 byte values 0 to 255, so each possible input
// byte occurs in the condition and exact coding under it refuses none. Built on the first call and
// returned by reference, so later calls see the same bytes.
const bytes& condition_bytes() {
    static const bytes c = [] {
        bytes b = of("a family of records: {\"id\": 1, \"name\": \"x\"}\n");
        for (int i = 0; i < 256; ++i) b.push_back(std::uint8_t(i));
        return b;
    }();
    return c;
}

struct named_coding {
    std::string name;
    ahuff::coding c;
};

// Each kind appears at its default alphabet size and, for bytes and wide, at a smaller one too,
// where values of N or more cannot be coded. The name goes into the trace of a failing check.
std::vector<named_coding> codings() {
    return {{"bytes 256", ahuff::coding::bytes()},
            {"bytes 100", ahuff::coding::bytes(100)},
            {"wide 65536", ahuff::coding::wide()},
            {"wide 300", ahuff::coding::wide(300)},
            {"conditioned", ahuff::coding::conditioned(condition_bytes())}};
}

// Gives the decoder what it needs beyond the frame. For bytes and wide the decoding calls pass
// nothing, as kind and alphabet size are read from the frame; a conditioned frame also needs the
// coding that holds its condition.
std::optional<ahuff::coding> condition_of(const ahuff::coding& c) {
    if (c.type() == ahuff::coding::kind::conditioned) return c;
    return std::nullopt;
}

// The input the coding gives back exactly: values kept below N.
bytes exact_input(const ahuff::coding& c, std::size_t n, unsigned seed) {
    if (c.type() == ahuff::coding::kind::bytes) return random_bytes(n, seed, c.alphabet_size());
    if (c.type() == ahuff::coding::kind::wide && c.alphabet_size() < 65536) {
        // Pairs are read low byte first, so a zero high byte leaves a pair equal to its low byte,
        // under 200 and so below N = 300. An odd length ends in a single byte, set to 1 because a
        // last 00 would be coded as 0x8000, far above such an N. An empty input has an even size,
        // so back() is not reached.
        bytes b = random_bytes(n, seed, 200);
        for (std::size_t i = 1; i < b.size(); i += 2) b[i] = 0;  // pairs below 256
        if (b.size() % 2) b.back() = 1;                            // an odd byte below 256
        return b;
    }
    // Reached by wide 65536, where any pair is below N, and by the conditioned coding, whose
    // condition holds each byte value. Unrestricted random bytes therefore survive both.
    return random_bytes(n, seed);
}

// The chunks' bytes; the trailer must follow the end mark.
bytes payload_of(const bytes& frame, std::size_t header) {
    // The frame must be whole and alone in the buffer: the walk goes by the chunk lengths it
    // reads, and the size check expects just the 16-byte trailer after the end mark.
    std::size_t end = 0;
    bytes out = frame_payload(frame, header, &end);
    EXPECT_EQ(end + 16, frame.size()) << "the trailer follows the end mark";
    return out;
}

std::size_t header_size(const ahuff::coding& c) {
    // Offsets into a frame depend on this: the first chunk length sits at 15, or 16 bytes later in
    // a conditioned frame.
    return c.type() == ahuff::coding::kind::conditioned ? 31 : 15;
}

// Turns the outcome of decoding into a value: the error's kind when refused, nullopt when the
// frame decoded. `out` is written only on success, and exceptions other than ahuff::error pass
// through.
std::optional<kind> error_of(const bytes& frame, std::optional<ahuff::coding> cond, bytes* out = nullptr) {
    try {
        bytes got = ahuff::frame_decompress(frame, std::move(cond));
        if (out) *out = got;
    } catch (const ahuff::error& e) {
        return e.code();
    }
    return std::nullopt;
}

TEST(Frame, RoundTripsEveryCodingAndCarriesTheBareStream) {
    for (const auto& [name, c] : codings()) {
        // The small sizes cover no input, a lone odd byte, one pair, and a pair plus an odd byte
        // for the wide coding. The largest is there for streams that no longer fit in one 64 KiB
        // chunk.
        for (std::size_t n : {0u, 1u, 2u, 3u, 100u, 65535u, 200000u}) {
            SCOPED_TRACE(name + ", " + std::to_string(n) + " bytes");
            const bytes in = exact_input(c, n, unsigned(n) + 7);
            const bytes z = ahuff::frame_compress(c, in);
            EXPECT_EQ(payload_of(z, header_size(c)), ahuff::compress(c, in));
            EXPECT_EQ(ahuff::frame_decompress(z, condition_of(c)), in);
            // A few dozen bytes over the bare stream, plus 4 per 64 KiB chunk.
            const std::size_t bare = ahuff::compress(c, in).size();
            // The 20 is the 4-byte end mark plus the 16-byte trailer. The division rounds up to a
            // chunk count: a bare stream of 70000 bytes gives 70000 / 65536 + 1 = 2 chunks, so 8
            // bytes of lengths.
            EXPECT_LE(z.size(), bare + header_size(c) + 20 + 4 * (bare / 65536 + 1));
        }
    }
}

TEST(Frame, PiecesOfAnySizeGiveTheSameFrameAndContent) {
    const auto c = ahuff::coding::wide();
    const bytes in = random_bytes(300000, 3);
    const bytes whole = ahuff::frame_compress(c, in);
    std::mt19937 rng(5);
    ahuff::frame_encoder enc(c);
    bytes z;
    for (std::size_t p = 0; p < in.size();) {
        // A piece may be empty, may be odd and so split a pair of the wide coding, or may exceed
        // 64 KiB. The min keeps the last piece inside the input; a zero draw just goes round
        // again.
        const std::size_t n = std::min<std::size_t>(rng() % 70000, in.size() - p);
        enc.feed(in.data() + p, n, z);
        p += n;
    }
    // The comparison has to wait for finish, which takes the output as well and may still append
    // to it.
    enc.finish(z);
    EXPECT_EQ(z, whole);
    ahuff::frame_decoder dec;
    bytes back;
    for (std::size_t p = 0; p < z.size();) {
        const std::size_t n = std::min<std::size_t>(rng() % 9000, z.size() - p);
        dec.feed(z.data() + p, n, back);
        p += n;
    }
    dec.finish(back);
    EXPECT_EQ(back, in);
    ASSERT_EQ(dec.frames().size(), 1u);
    EXPECT_EQ(dec.frames()[0].content_size, in.size());
    // frame_size counts the whole frame with header, lengths and trailer, while content_size
    // counts the decoded bytes.
    EXPECT_EQ(dec.frames()[0].frame_size, z.size());
}

TEST(Frame, EveryCutIntoTwoPiecesDecodesTheSame) {
    for (const auto& [name, c] : codings()) {
        SCOPED_TRACE(name);
        // Kept short because the loop below decodes the whole stream once per cut, so the work
        // grows with the square of its size.
        const bytes in = exact_input(c, 300, 11);
        bytes z = ahuff::frame_compress(c, in);
        const bytes second = ahuff::frame_compress(c, exact_input(c, 5, 12));
        z.insert(z.end(), second.begin(), second.end());
        // The reference is the one-call decoding of both frames, so a mismatch below comes from
        // the cut alone.
        const bytes expect = ahuff::frame_decompress(z, condition_of(c));
        // Both ends are included, so one of the two pieces is empty there. In between, cuts fall
        // inside headers, lengths, payload and trailers, and also exactly between the two frames.
        for (std::size_t cut = 0; cut <= z.size(); ++cut) {
            ahuff::frame_decoder dec(condition_of(c));
            bytes back;
            dec.feed(z.data(), cut, back);
            dec.feed(z.data() + cut, z.size() - cut, back);
            try {
                dec.finish(back);
            } catch (const ahuff::error& e) {
                FAIL() << "cut at " << cut << " of " << z.size() << ": " << e.what();
            }
            ASSERT_EQ(back, expect) << "cut at " << cut;
        }
    }
}

TEST(Frame, FramesFollowOneAnotherAndAnEmptyInputIsAFrame) {
    const bytes a = of("first member\n"), b = of("second, in another coding\n");
    bytes z = ahuff::frame_compress(ahuff::coding::bytes(), a);
    // Placed between two frames with content, the empty one must add nothing and must not stop the
    // decoder from reading on.
    const bytes empty = ahuff::frame_compress(ahuff::coding::wide(), {});
    const bytes zb = ahuff::frame_compress(ahuff::coding::wide(), b);
    z.insert(z.end(), empty.begin(), empty.end());
    z.insert(z.end(), zb.begin(), zb.end());
    bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(ahuff::frame_decompress(z), ab);
    // Header, end mark and trailer make 35 bytes; no chunk is written for an empty input.
    EXPECT_EQ(empty.size(), 15u + 4u + 16u);
    EXPECT_EQ(ahuff::frame_decompress(empty), bytes{});
}

// Every single flipped bit, and every truncation, is refused: none decodes
// to other bytes with success.
TEST(Frame, EveryFlippedByteAndEveryTruncationIsRefused) {
    for (const auto& [name, c] : codings()) {
        SCOPED_TRACE(name);
        const bytes in = exact_input(c, 40, 21);
        const bytes z = ahuff::frame_compress(c, in);
        for (std::size_t i = 0; i < z.size(); ++i) {
            // Flips the lowest bit, the highest bit, or all eight bits of the byte.
            for (std::uint8_t mask : {0x01, 0x80, 0xff}) {
                bytes d = z;
                d[i] ^= mask;
                // The ASSERT has to come before `*e` is read, since a decoded frame leaves the
                // optional empty.
                const auto e = error_of(d, condition_of(c));
                ASSERT_TRUE(e.has_value()) << "byte " << i << " ^ " << int(mask) << " decoded";
                // Damage to the header can make a frame ask for a condition that was not given or
                // does not match, so that kind is accepted beside bad_frame.
                EXPECT_TRUE(*e == kind::bad_frame || *e == kind::wrong_condition) << "byte " << i;
            }
        }
        // Starts at the empty input and stops one byte short of the whole. This holds because z is
        // a single frame: with two, a cut between them would leave a valid stream.
        for (std::size_t n = 0; n < z.size(); ++n)
            ASSERT_EQ(error_of(bytes(z.begin(), z.begin() + std::ptrdiff_t(n)), condition_of(c)), kind::bad_frame)
                << "cut to " << n;
    }
}

TEST(Frame, RefusalsSayWhy) {
    const auto cond = ahuff::coding::conditioned(condition_bytes());
    // Same length as the real condition with one byte changed, so comparing sizes alone could not
    // tell them apart.
    bytes other_condition = condition_bytes();
    other_condition[0] = 'A';
    const bytes z = ahuff::frame_compress(cond, of("{\"id\": 7}"));
    const bytes plain = ahuff::frame_compress(ahuff::coding::bytes(), of("text"));
    struct row {
        std::string what;
        bytes data;
        std::optional<ahuff::coding> condition;
        kind expect;
        std::string message;
        std::optional<ahuff::frame_error::reason> reason = std::nullopt;  // bad_frame only
    };
    bytes wrong_magic = plain;
    wrong_magic[1] = 'B';
    bytes garbage_after = plain;
    garbage_after.push_back('x');
    bytes damaged = plain;
    // Offset 19: the 15-byte header, then the 4-byte length of the first chunk.
    damaged[15 + 4] ^= 0x10;  // the first payload byte
    bytes future = plain;
    future[4] = 2;
    using why = ahuff::frame_error::reason;
    const std::vector<row> rows = {
        {"no condition", z, std::nullopt, kind::wrong_condition, "needs the condition file it was made with"},
        {"another condition", z, ahuff::coding::conditioned(other_condition), kind::wrong_condition,
         "made with another condition file"},
        {"wrong magic", wrong_magic, std::nullopt, kind::bad_frame, "wrong magic number", why::not_a_frame},
        {"bare stream", ahuff::compress(ahuff::coding::bytes(), of("text")), std::nullopt, kind::bad_frame,
         "not in the ahz format", why::not_a_frame},
        {"garbage after", garbage_after, std::nullopt, kind::bad_frame, "trailing data after frame 1",
         why::not_a_frame},
        {"damaged payload", damaged, std::nullopt, kind::bad_frame, "damaged", why::damaged},
        {"truncated", bytes(plain.begin(), plain.end() - 1), std::nullopt, kind::bad_frame, "truncated",
         why::truncated},
        {"empty", {}, std::nullopt, kind::bad_frame, "empty input", why::no_frame},
        {"newer version", future, std::nullopt, kind::bad_frame, "unsupported format version 2",
         why::unsupported_version},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        try {
            ahuff::frame_decompress(r.data, r.condition);
            ADD_FAILURE() << "accepted";
        } catch (const ahuff::error& e) {
            EXPECT_EQ(e.code(), r.expect);
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
            // The error is caught by reference, so its real type is kept; the pointer cast gives
            // null for a plain ahuff::error instead of throwing. Rows without a reason thus also
            // check that no frame_error was raised.
            const auto* f = dynamic_cast<const ahuff::frame_error*>(&e);
            EXPECT_EQ(f != nullptr, r.reason.has_value());
            if (f && r.reason) {
                EXPECT_EQ(f->why(), *r.reason);
            }
        }
    }
}

// ---- inputs that would not come back ----------------------------------------

TEST(Frame, RefusesTheFirstValueThatWouldBeLost) {
    struct row {
        std::string what;
        ahuff::coding c;
        bytes in;
        std::string message;  // empty: accepted
    };
    const auto abc = ahuff::coding::conditioned(of("abcabc"));
    // Worked limits: 0x64 is 100, so it is refused at N = 100. Bytes 41 42 form 0x4241 = 16961,
    // over 256. The odd 00 mark 0x8000 is 32768 and needs N of at least 32769; the closing symbol
    // 0x0080 is 128 and needs at least 129. With several bad values, as in 41 c8 ff, the first is
    // the one reported.
    const std::vector<row> rows = {
        {"bytes: below N", ahuff::coding::bytes(128), of("ascii"), ""},
        {"bytes: 0xc8 with N 128", ahuff::coding::bytes(128), {0x41, 0xc8, 0xff}, "byte 0xc8 at offset 1 is not below the alphabet size 128"},
        {"bytes: N itself", ahuff::coding::bytes(100), {99, 100}, "byte 0x64 at offset 1"},
        {"condition: all present", abc, of("cab"), ""},
        {"condition: x missing", abc, of("abxc"), "byte 0x78 at offset 2 does not occur in the condition"},
        {"wide: pairs below N", ahuff::coding::wide(256), {0x41, 0x00, 0x42, 0x00, 0x43}, ""},
        {"wide: pair of N or more", ahuff::coding::wide(256), {0x41, 0x00, 0x41, 0x42}, "pair 0x4241 at offset 2"},
        {"wide: odd 00 marked", ahuff::coding::wide(256), {0x00}, "last byte 0x00 at offset 0 of an odd length is coded as 0x8000"},
        {"wide: odd 00 marked, big N", ahuff::coding::wide(32769), {0x00}, ""},
        {"wide: closing symbol, N 128", ahuff::coding::wide(128), {0x41, 0x00}, "the end at offset 2 needs the closing symbol 0x0080"},
        {"wide: closing symbol, N 129", ahuff::coding::wide(129), {0x41, 0x00}, ""},
        {"wide: no closing needed", ahuff::coding::wide(3), {0x00, 0x00}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        try {
            const bytes z = ahuff::frame_compress(r.c, r.in);
            EXPECT_EQ(r.message, "") << "accepted";
            EXPECT_EQ(ahuff::frame_decompress(z, condition_of(r.c)), r.in);
        } catch (const ahuff::error& e) {
            EXPECT_EQ(e.code(), kind::not_exact);
            EXPECT_NE(r.message, "") << e.what();
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
        // Lossy: the bare stream, and a checksum of what comes back.
        const bytes z = ahuff::frame_compress(r.c, r.in, {.lossy = true});
        EXPECT_EQ(payload_of(z, header_size(r.c)), ahuff::compress(r.c, r.in));
        const bytes bare = ahuff::compress(r.c, r.in);
        // Lossy decoding must return what the bare round trip returns, even where that differs
        // from the input. An empty bare stream is not handed to decompress; it stands for empty
        // content.
        EXPECT_EQ(ahuff::frame_decompress(z, condition_of(r.c)), bare.empty() ? bytes{} : ahuff::decompress(r.c, bare));
    }
}

// The check agrees with the coding itself: an input is refused exactly when
// the bare round trip would change it.
TEST(Frame, TheCheckMatchesWhatTheCodingLoses) {
    std::mt19937 rng(99);
    int refused = 0, accepted = 0;
    for (int t = 0; t < 3000; ++t) {
        // N runs from 3 to 302, clamped to 256 for the byte coding, which gets a third of the
        // trials.
        const std::uint32_t n = 3 + rng() % 300;
        ahuff::coding c = t % 3 == 0 ? ahuff::coding::bytes(std::min<std::uint32_t>(n, 256)) : ahuff::coding::wide(n);
        bytes in(rng() % 7);
        // Few values, chosen near the limits, make losses frequent: 80 00 is the pair 0x0080,
        // equal to the closing symbol, and 00 80 is 0x8000, equal to the odd 00 mark.
        static const std::uint8_t values[] = {0x00, 0x80, 0x01, 0x41, 0x7f, 0xff};
        for (auto& b : in) b = values[rng() % std::size(values)];
        const bool lost = !in.empty() && ahuff::decompress(c, ahuff::compress(c, in)) != in;
        try {
            ahuff::frame_compress(c, in);
            ++accepted;
            EXPECT_FALSE(lost) << "accepted an input that does not come back, N " << n;
        } catch (const ahuff::error& e) {
            ++refused;
            EXPECT_TRUE(lost) << "refused an input that comes back, N " << n << ": " << e.what();
        }
    }
    // Without these counts the test could pass while one of the two outcomes hardly occurred. The
    // fixed seed makes the same trials come up on each run.
    EXPECT_GT(refused, 100);
    EXPECT_GT(accepted, 100);
}

TEST(Frame, ObjectsRefuseUseAfterFinishOrFailure) {
    // 200 is not below the alphabet size 100, so feed itself throws; after that the encoder
    // answers finish with kind::finished.
    ahuff::frame_encoder enc(ahuff::coding::bytes(100));
    bytes out;
    const std::uint8_t high = 200;
    EXPECT_THROW(enc.feed(&high, 1, out), ahuff::error);
    try {
        enc.finish(out);
        ADD_FAILURE();
    } catch (const ahuff::error& e) {
        EXPECT_EQ(e.code(), kind::finished);
    }
    ahuff::frame_decoder dec;
    const bytes z = ahuff::frame_compress(ahuff::coding::bytes(), of("x"));
    dec.feed(z.data(), z.size(), out);
    dec.finish(out);
    // The bytes are a valid frame, so the refusal comes from the earlier finish. The list of
    // frames stays readable and does not grow.
    EXPECT_THROW(dec.feed(z.data(), z.size(), out), ahuff::error);
    EXPECT_EQ(dec.frames().size(), 1u);
}

TEST(Frame, ListingWalksFramesWithoutDecoding) {
    const auto cond = ahuff::coding::conditioned(condition_bytes());
    bytes z = ahuff::frame_compress(cond, of("{\"id\": 1}"));
    // "ab" is the pair 0x6261 = 25185, above N = 1000, so it can be framed only as lossy.
    const bytes w = ahuff::frame_compress(ahuff::coding::wide(1000), of("ab"), {.lossy = true});
    z.insert(z.end(), w.begin(), w.end());
    ahuff::frame_decoder dec(std::nullopt, {.skip_payload = true});  // no condition needed
    bytes out;
    dec.feed(z.data(), z.size(), out);
    dec.finish(out);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(dec.frames().size(), 2u);
    const auto& f = dec.frames();
    EXPECT_EQ(f[0].type, ahuff::coding::kind::conditioned);
    EXPECT_EQ(f[0].condition_size, condition_bytes().size());
    EXPECT_EQ(f[0].condition_digest, cond.condition_digest());
    // The nine characters of {"id": 1}, known here although the payload was skipped.
    EXPECT_EQ(f[0].content_size, 9u);
    EXPECT_EQ(f[1].type, ahuff::coding::kind::wide);
    EXPECT_EQ(f[1].alphabet_size, 1000u);
    EXPECT_TRUE(f[1].lossy);
    // The sizes add up to the whole stream, so skipping left no byte unaccounted for between or
    // after the frames.
    EXPECT_EQ(f[0].frame_size + f[1].frame_size, z.size());
}

}  // namespace
