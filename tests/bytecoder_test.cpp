// The byte coding, through the library and through the bytecoder program:
// exact streams, round trips for every alphabet size, the one-to-one
// property both ways, and the command line's cases and failures.
#include <gtest/gtest.h>

#include <random>

#include "ahuff/ahuff.hpp"
#include "cli_support.hpp"
#include "reference/literal_model.hpp"
#include "tests/hex.hpp"

namespace {

using namespace ahuff::testing;

// One-shot library calls with N first. The program tests further down use the same two helpers to
// work out what bytecoder should write.
bytes compress(std::uint32_t n, const bytes& in) { return ahuff::compress(ahuff::coding::bytes(n), in); }
bytes decompress(std::uint32_t n, const bytes& in) { return ahuff::decompress(ahuff::coding::bytes(n), in); }

// Streams and data are held as hex text. The restored bytes have their own field because an input
// byte of N or more is lost: at N 128, c8 (200) comes back as 00 while 41 survives.
struct stream_row {
    std::uint32_t n;
    const char* input;
    const char* compressed;
    const char* restored;
};

const std::vector<stream_row> stream_rows = {
    {256, "61", "86", "61"},
    {256, "61 62 63", "86 40 50", "61 62 63"},
    {256, "61 61 61 61", "86 e0", "61 61 61 61"},
    {256, "00", "00", "00"},
    {256, "ff", "ff", "ff"},
    {256, "00 00", "00 c0", "00 00"},
    {256, "61 62 72 61 63 61 64 61 62 72 61", "86 40 41 16 8f e4 06 98", "61 62 72 61 63 61 64 61 62 72 61"},
    // 0x64 and 0x72 are not below 100, so they come back as 00.
    {100, "61 62 72 61 63 61 64 61 62 72 61", "be 82 02 c0 7d a4", "61 62 00 61 63 61 00 61 62 00 61"},
    {3, "00 01 02 02 01 00", "35 c0", "00 01 02 02 01 00"},
    {128, "c8 41", "00 42", "00 41"},
};

TEST(ByteCoding, ExactStreams) {
    for (const auto& r : stream_rows) {
        EXPECT_EQ(compress(r.n, hex(r.input)), hex(r.compressed)) << r.input << " at N " << r.n;
        // Decoding starts from the stream in the table, not from what compress just returned, so
        // matching mistakes in the two directions cannot cancel out.
        EXPECT_EQ(decompress(r.n, hex(r.compressed)), hex(r.restored)) << r.compressed << " at N " << r.n;
    }
}

// The empty input is the one case that does not round trip: it compresses to an empty stream,
// which the decoder refuses. This is why the random sizes in the other tests start at 1.
TEST(ByteCoding, EmptyInputAndEmptyStream) {
    EXPECT_TRUE(compress(256, {}).empty());
    try {
        decompress(256, {});
        // Reached only when decompress returns without throwing. An exception of another type
        // passes the handler below and is reported by the test framework as a failure.
        FAIL() << "an empty stream must be refused";
    } catch (const ahuff::error& e) {
        EXPECT_EQ(e.code(), ahuff::error::kind::empty_stream);
    }
}

enum class fill { uniform, runs, zeros_and_80, text_like };

// Gives exactly size bytes, all below n, so a round trip must restore them unchanged. The same
// generator state and arguments are needed to get the same data again.
bytes random_input(std::mt19937& rng, std::uint32_t n, std::size_t size, fill f) {
    bytes v;
    v.reserve(size);
    while (v.size() < size) {
        switch (f) {
        case fill::uniform: v.push_back(std::uint8_t(rng() % n)); break;
        case fill::runs: v.insert(v.end(), 1 + rng() % 300, std::uint8_t(rng() % n)); break;
        // About two bytes in three are 00 or 80, the rest uniform. 0x80 is a legal value only when
        // n is at least 129, so for smaller alphabets 00 takes its place.
        case fill::zeros_and_80: v.push_back(rng() % 3 ? (n > 0x80 && rng() % 2 ? 0x80 : 0) : std::uint8_t(rng() % n)); break;
        case fill::text_like: {
            // Small values are the likeliest: 0 has probability 0.15 and the mean is about 5.7.
            // The remainder by n matters for small alphabets, where 7 at N 3 becomes 1.
            std::geometric_distribution<int> g(0.15);
            v.push_back(std::uint8_t(g(rng) % n));
            break;
        }
        }
    }
    // A run of up to 300 bytes can overshoot the wanted size. With 699 of 700 bytes present, a run
    // of 300 makes 999, and this cuts it back to 700.
    v.resize(size);
    return v;
}

// Every alphabet size, inputs below N of several sizes and shapes; the
// stream also matches the literal coder's.
TEST(ByteCoding, RoundTripsForEveryAlphabetSize) {
    std::mt19937 rng(7);
    for (std::uint32_t n = 3; n <= 256; ++n) {
        for (fill f : {fill::uniform, fill::runs, fill::zeros_and_80, fill::text_like}) {
            // Long inputs, up to 20000 bytes, go to the 16 sizes divisible by 16; the others get
            // at most 700. Adding 1 keeps the input from being empty.
            const std::size_t size = std::size_t(1) + rng() % (n % 16 == 0 ? 20000 : 700);
            const bytes in = random_input(rng, n, size, f);
            const bytes z = compress(n, in);
            ASSERT_EQ(decompress(n, z), in) << "N " << n << " size " << size;
            // True for 32 sizes: 3, 11, 19 and so on to 251. All are odd, so none is a multiple of
            // 16 and the literal coder sees inputs of 700 bytes at most.
            if (n % 8 == 3) {
                ASSERT_EQ(z, ahuff::literal::compress_bytes(in, n)) << "N " << n;
            }
        }
    }
}

TEST(ByteCoding, BytesOfNOrMoreComeBackAsZero) {
    std::mt19937 rng(8);
    for (std::uint32_t n : {3u, 100u, 128u, 255u}) {
        bytes in(5000);
        for (auto& b : in) b = std::uint8_t(rng());
        // Builds the expected result separately: bytes below n stay, the rest become 00. At N 255
        // that changes ff alone; at N 3 just 00, 01 and 02 survive.
        bytes want = in;
        for (auto& b : want)
            if (b >= n) b = 0;
        EXPECT_EQ(decompress(n, compress(n, in)), want) << "N " << n;
    }
}

// Any non-empty file is a stream, and compressing what it decodes to gives
// the file back.
TEST(ByteCoding, OneToOneEveryShortFile) {
    // Values below 256 are the one-byte files. From 256 to 65535 the high byte runs from 01 to ff,
    // and from 65536 on it wraps to 00, so 65536 stands for 00 00 and each two-byte file comes up
    // once.
    for (unsigned v = 0; v < 256 + 65536; ++v) {
        const bytes f = v < 256 ? bytes{std::uint8_t(v)} : bytes{std::uint8_t(v >> 8), std::uint8_t(v)};
        ASSERT_EQ(compress(256, decompress(256, f)), f) << "file " << v;
    }
}

TEST(ByteCoding, OneToOneRandomFiles) {
    std::mt19937 rng(9);
    for (std::uint32_t n : {3u, 5u, 17u, 100u, 200u, 256u}) {
        for (int i = 0; i < 60; ++i) {
            // The first 50 files have at most 64 bytes, the last 10 up to 30000.
            const std::size_t size = 1 + rng() % (i < 50 ? 64 : 30000);
            bytes f(size);
            for (auto& b : f) b = rng() % 4 == 0 ? (rng() % 2 ? 0x00 : 0x80) : std::uint8_t(rng());
            const bytes plain = decompress(n, f);
            // The file may hold any byte values whatever n is, but what it decodes to must stay
            // below n. Otherwise compressing would turn those bytes into 00 and could not give the
            // file back.
            for (auto b : plain) ASSERT_LT(b, n);
            ASSERT_EQ(compress(n, plain), f) << "N " << n << " size " << size;
        }
    }
}

// The decoder holds input back until a symbol surely lies in what it has;
// feeding in any pieces gives the same result as feeding all at once.
TEST(ByteCoding, PiecesGiveTheSameBytes) {
    std::mt19937 rng(10);
    for (std::uint32_t n : {3u, 256u}) {
        const bytes in = random_input(rng, n, 50000, fill::text_like);
        const bytes z = compress(n, in);
        // Piece 70000 exceeds the 50000 input bytes, so that round feeds the input in one call. At
        // 4096 there are 12 full pieces and a last one of 848, which std::min cuts to size.
        for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(4096), std::size_t(70000)}) {
            // Feed and finish append to the buffer they are given, so both start empty for each
            // piece size. The coders are new each time too, since a finished one takes no more.
            bytes out, back;
            ahuff::encoder e(ahuff::coding::bytes(n));
            for (std::size_t i = 0; i < in.size(); i += piece) e.feed(in.data() + i, std::min(piece, in.size() - i), out);
            e.finish(out);
            ASSERT_EQ(out, z) << "piece " << piece;
            ahuff::decoder d(ahuff::coding::bytes(n));
            for (std::size_t i = 0; i < z.size(); i += piece) d.feed(z.data() + i, std::min(piece, z.size() - i), back);
            d.finish(back);
            ASSERT_EQ(back, in) << "piece " << piece;
        }
    }
}

// A finished stream takes nothing more: later calls are refused, not coded.
TEST(ByteCoding, NothingAfterFinish) {
    // True only for an ahuff::error of kind finished. A call that succeeds, or fails with another
    // kind of error, gives false and so fails the expectation.
    const auto finished = [](auto&& call) {
        try {
            call();
        } catch (const ahuff::error& e) {
            return e.code() == ahuff::error::kind::finished;
        }
        return false;
    };
    bytes out;
    ahuff::encoder e(ahuff::coding::bytes());
    e.feed("abc", 3, out);
    e.finish(out);
    EXPECT_TRUE(finished([&] { e.feed("d", 1, out); }));
    EXPECT_TRUE(finished([&] { e.finish(out); }));
    ahuff::decoder d(ahuff::coding::bytes());
    bytes back;
    d.feed(out.data(), out.size(), back);
    d.finish(back);
    EXPECT_EQ(back, of("abc"));
    EXPECT_TRUE(finished([&] { d.feed(out.data(), out.size(), back); }));
    EXPECT_TRUE(finished([&] { d.finish(back); }));
    // A finish that failed ends the stream too.
    ahuff::decoder empty(ahuff::coding::bytes());
    EXPECT_THROW(empty.finish(back), ahuff::error);
    // The first finish fails because nothing was fed. The second must report finished instead of
    // repeating the empty stream error.
    EXPECT_TRUE(finished([&] { empty.finish(back); }));
}

// ---- the program ---------------------------------------------------------------

const std::string bytecoder = BYTECODER_PATH;

// The test framework makes a new fixture object for each test, so file names such as "in" and
// "out" can be used again without tests sharing an object.
class Bytecoder : public ::testing::Test {
protected:
    scratch dir;
    std::string file(const std::string& name, const bytes& content) {
        write_file(dir / name, content);
        return dir.path(name);
    }
    // The arguments go to the shell as written, so callers must quote paths themselves. With
    // /dev/null as the default input, a run that reads standard input meets its end at once
    // instead of waiting.
    result run(const std::string& args, const std::string& in = "/dev/null") {
        return dir.run(quote(bytecoder) + " " + args, in);
    }
};

TEST_F(Bytecoder, UsageWithoutArguments) {
    const result r = run("");
    EXPECT_EQ(r.status, 1);
    const std::string name = bytecoder;
    // Adjacent literals join with nothing between them, so the expected text runs on as "output
    // filefor decompression: ". The usage goes to standard output, though the status is 1.
    EXPECT_EQ(r.out, "for compression: " + name +
                         " c[s]nn infile outfile\nnn -- alphabet size\ninfile -- source file\noutfile -- output file"
                         "for decompression: " +
                         name + " d[s]nn infile outfile\nnn -- alphabet size\ninfile -- source file\noutfile -- output file");
}

// The first argument: mode letter, then the size as atoi reads it.
TEST_F(Bytecoder, ModeAndSizeArgument) {
    const bytes in = of("abracadabra, with some more bytes: \x01\x02\xfe");
    const std::string input = file("in", in);
    struct arg_case {
        const char* arg;
        std::uint32_t n;  // 0: the range message
    };
    // The number starts after the first character and 0 means 256, so "cs100" gives 256 because
    // atoi stops at the s. 4294967552 is 2^32 + 256 and must be refused, not wrapped to 256.
    // Arguments with inner quotes carry them for the shell. Refused cases come last, when "out"
    // already holds a stream that could be damaged.
    const std::vector<arg_case> cases = {
        {"c", 256},   {"cs", 256},  {"c0", 256},  {"c256", 256}, {"c100", 100}, {"cs100", 256},
        {"x100", 100}, {"D", 256},   {"''", 256},  {"'c 50'", 50}, {"c+7", 7},     {"c-0", 256},
        {"c2", 0},    {"c257", 0},  {"c-5", 0},   {"c4294967552", 0}, {"c99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        const bytes before = read_file(dir / "out");
        const result r = run(std::string(c.arg) + " " + quote(input) + " " + quote(dir.path("out")));
        if (c.n == 0) {
            EXPECT_EQ(r.status, 2) << c.arg;
            EXPECT_EQ(r.out, " size % has to be in range 3 to 256 try again \n") << c.arg;
            EXPECT_EQ(read_file(dir / "out"), before) << c.arg;  // refused before the output is touched
        } else {
            EXPECT_EQ(r.status, 0) << c.arg;
            EXPECT_EQ(read_file(dir / "out"), compress(c.n, in)) << c.arg;
        }
    }
}

TEST_F(Bytecoder, FilesAndFilterModeAgree) {
    const bytes in = of("filter mode reads standard input and writes standard output");
    const std::string input = file("in", in);
    EXPECT_EQ(run("c " + quote(input) + " " + quote(dir.path("z"))).status, 0);
    // Here the input is redirected to standard input and no path is given. The later call with a
    // single path reads that file but still writes to standard output.
    const result filtered = run("c", input);
    EXPECT_EQ(filtered.status, 0);
    EXPECT_EQ(of(filtered.out), read_file(dir / "z"));
    const result to_stdout = run("c " + quote(input));
    EXPECT_EQ(of(to_stdout.out), read_file(dir / "z"));
    const result back = run("d", dir.path("z"));
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(of(back.out), in);
}

TEST_F(Bytecoder, EmptyInputAndEmptyStream) {
    const std::string empty = file("empty", {});
    EXPECT_EQ(run("c " + quote(empty) + " " + quote(dir.path("z"))).status, 0);
    EXPECT_TRUE(read_file(dir / "z").empty());
    const result r = run("d " + quote(dir.path("z")) + " " + quote(dir.path("back")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, " empty file in bit_byte \n");
    // The refusal must come before the output is created, so no empty file is left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "back"));
    EXPECT_EQ(run("d", empty).status, 1);
}

TEST_F(Bytecoder, MissingInputLeavesTheOutputAsItWas) {
    file("out", of("old content"));
    const result r = run("c " + quote(dir.path("missing")) + " " + quote(dir.path("out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bytecoder: " + dir.path("missing") + ": No such file or directory\n");
    EXPECT_EQ(read_file(dir / "out"), of("old content"));
}

TEST_F(Bytecoder, SameFileAsInputAndOutputIsRefused) {
    const bytes in = of("precious data");
    const std::string f = file("data", in);
    // The hard link and the path through "." name the same file differently, so comparing path
    // text would not catch them. Opening the output for writing could empty the input before it is
    // read, hence the check of its content.
    std::filesystem::create_hard_link(f, dir / "alias");
    for (const std::string& other : {f, dir.path("alias"), dir.path(".") + "/data"}) {
        const result r = run("c " + quote(f) + " " + quote(other));
        EXPECT_EQ(r.status, 1) << other;
        EXPECT_NE(r.err.find("bytecoder: "), std::string::npos) << other;
        EXPECT_EQ(read_file(f), in) << other;
    }
}

// A full disk is a failure, in file mode and in filter mode.
TEST_F(Bytecoder, WriteErrorsAreReported) {
    // Random bytes hardly shrink, so both the stream and the decoded data are large enough to meet
    // the full device while coding is still under way.
    bytes big(300000);
    std::mt19937 rng(11);
    for (auto& b : big) b = std::uint8_t(rng());
    const std::string input = file("in", big);
    const std::string z = file("z", compress(256, big));
    for (const std::string& args : {"c " + quote(input) + " /dev/full", "d " + quote(z) + " /dev/full"}) {
        const result r = run(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("bytecoder: "), std::string::npos) << args;
    }
    for (const std::string& args : {std::string("c"), std::string("d")}) {
        // The braces tie the redirection to the program itself, so its output reaches /dev/full
        // however the surrounding command captures output.
        const result r = dir.run("{ " + quote(bytecoder) + " " + args + " >/dev/full; }", args == "c" ? input : z);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("bytecoder: "), std::string::npos) << args;
    }
    // Small outputs fail at close, not during the run.
    const std::string small = file("small", of("abc"));
    EXPECT_EQ(run("c " + quote(small) + " /dev/full").status, 1);
}

TEST_F(Bytecoder, ReadErrorsAreReported) {
    // On Linux a folder can be opened for reading but reading from it fails, which makes this a
    // different failure from a missing file.
    std::filesystem::create_directory(dir / "folder");
    const result r = run("c " + quote(dir.path("folder")) + " " + quote(dir.path("out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bytecoder: "), std::string::npos);
}

TEST_F(Bytecoder, AnyFileDecodesUnderEveryN) {
    std::mt19937 rng(12);
    // Steps of 11 give 24 sizes and land exactly on both ends, 3 and 256.
    for (std::uint32_t n = 3; n <= 256; n += 11) {
        bytes f(1 + rng() % 2000);
        for (auto& b : f) b = std::uint8_t(rng());
        const std::string z = file("z", f);
        const result r = run("d" + std::to_string(n) + " " + quote(z) + " " + quote(dir.path("out")));
        ASSERT_EQ(r.status, 0) << "N " << n;
        EXPECT_EQ(read_file(dir / "out"), decompress(n, f));
    }
}

}  // namespace
