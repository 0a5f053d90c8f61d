// The public API as a program that embeds it uses it: many streams in one
// process, one after another, interleaved and in threads, all giving the
// bytes of the programs; input cut into pieces of any size; and every
// failure coming back as ahuff::error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ahuff/ahuff.hpp"
#include "cli_support.hpp"

namespace {

using namespace ahuff::testing;

// ---- data ------------------------------------------------------------------

bytes random_bytes(std::size_t n, unsigned seed) {
    // The standard fixes the engine's output, so a seed gives the same bytes on every run. Each
    // draw is 32 bits wide and the cast keeps its low eight.
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}

// Words from a small vocabulary: skewed statistics, a deep tree.
bytes text(std::size_t n, unsigned seed) {
    static const char* const words[] = {"the ", "adaptive ", "code ", "tree ", "is ", "updated ", "after ",
                                        "every ", "symbol", ", ", ".\n", "and ", "a ", "stream "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % std::size(words)];
    // The loop overshoots by part of a word at most, so this cuts the last word to give exactly n
    // bytes. With n = 0 no word is added and the result is empty.
    s.resize(n);
    return of(s);
}

// Long runs of zero bytes (long runs of held-back zero bits), then a tail
// that makes widecoder close the stream with its closing symbol.
bytes zeros_then_tail(std::size_t n) {
    bytes b(n, 0);
    // The result has n + 3 bytes, so an even n gives an odd length: 70000 zeros make 70003 bytes.
    b.insert(b.end(), {0x41, 0x00, 0x80});
    return b;
}

bytes every_byte_value() {
    bytes b(256);
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int i = 0; i < 256; ++i) b[std::size_t(i)] = std::uint8_t(i);
    return b;
}

// ---- the codings, and the programs that make the same streams --------------

struct setting {
    std::string name;
    // A factory and not a finished coding: each call builds a new one, so no test gets an object
    // that another test has used.
    std::function<ahuff::coding()> make;
};

// Takes its argument by value and appends to the copy, so the result is 256 bytes longer: 3000
// bytes of text become 3256. Each byte value then occurs at least once, however few of them the
// text uses.
bytes with_every_value(bytes b) {
    const bytes all = every_byte_value();
    b.insert(b.end(), all.begin(), all.end());
    return b;
}

const std::vector<setting>& settings() {
    // Built on the first call and kept, so later calls return the same list in the same order. The
    // interleaving test relies on this: it finds the name of its i-th coder as settings()[i].
    static const std::vector<setting> all = {
        {"bytes 256", [] { return ahuff::coding::bytes(256); }},
        {"bytes 100", [] { return ahuff::coding::bytes(100); }},
        {"bytes 3", [] { return ahuff::coding::bytes(3); }},
        {"wide 65536", [] { return ahuff::coding::wide(65536); }},
        {"wide 300", [] { return ahuff::coding::wide(300); }},
        {"conditioned on text", [] { return ahuff::coding::conditioned(with_every_value(text(3000, 7))); }},
        {"conditioned on abcabc", [] { return ahuff::coding::conditioned(of("abcabc")); }},
    };
    return all;
}

struct sample {
    std::string name;
    bytes data;
};

const std::vector<sample>& samples() {
    // Built once for all tests, as the larger samples take time to make. Tests get them by const
    // reference and must copy what they want to change.
    static const std::vector<sample> all = {
        {"empty", {}},
        {"one byte", of("a")},
        {"abracadabra", of("abracadabra")},
        {"odd length", of("abcdefg")},
        {"ends 41 00", {0x41, 0x00}},
        {"text", text(20000, 1)},
        {"random", random_bytes(5000, 2)},
        {"zeros", zeros_then_tail(70000)},
    };
    return all;
}

// Runs the program that corresponds to `c` on `in` ('c' compresses, 'd'
// decompresses) and returns its output file.
bytes by_program(const scratch& s, const ahuff::coding& c, char mode, const bytes& in) {
    // The file names are fixed, so a later call on the same scratch replaces what an earlier one
    // wrote. Calls that share a scratch must therefore run one after another, not from two
    // threads.
    write_file(s / "in", in);
    const std::string files = " " + quote(s.path("in")) + " " + quote(s.path("out"));
    std::string command;
    switch (c.type()) {
    case ahuff::coding::kind::bytes:
        // Mode and alphabet size form a single argument: 'c' with 256 symbols gives c256, followed
        // by the input and output names.
        command = quote(BYTECODER_PATH) + " " + mode + std::to_string(c.alphabet_size()) + files;
        break;
    case ahuff::coding::kind::wide:
        command = quote(WIDECODER_PATH) + " " + mode + std::to_string(c.alphabet_size()) + files;
        break;
    case ahuff::coding::kind::conditioned:
        // This program gets no alphabet size; it takes the condition as a third file. The coding
        // must still be able to hand out its condition bytes, so one made by conditioned_from
        // cannot be used here.
        write_file(s / "condition", c.condition());
        command = quote(CONDCODER_PATH) + " " + mode + files + " " + quote(s.path("condition"));
        break;
    }
    const result r = s.run(command);
    // A fatal assertion cannot be used in a function that returns a value. A failed run is
    // recorded with its command and error output, and the function goes on to read the output
    // file.
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return read_file(s / "out");
}

// Feeds `data` to `coder` in pieces whose sizes come from `next_size`.
template <class Coder>
bytes feed_in_pieces(Coder& coder, const bytes& data, const std::function<std::size_t()>& next_size) {
    bytes out;
    std::size_t at = 0;
    while (at < data.size()) {
        // A size of 0 is allowed: the coder is fed an empty piece, the position stays where it is
        // and the next size is drawn. The loop ends only if next_size gives a positive size often
        // enough; a source of nothing but zeros would keep it running.
        const std::size_t n = std::min(next_size(), data.size() - at);
        coder.feed(data.data() + at, n, out);
        at += n;
    }
    // Runs even when data is empty and the loop was skipped, so a coder that saw no input is still
    // finished.
    coder.finish(out);
    return out;
}

// Returns a source of sizes from 0 to max, both included: max = 7 takes the draw modulo 8. max
// must be below the largest std::size_t, or max + 1 wraps to 0 and the remainder is undefined. The
// engine sits behind a shared pointer because the lambda's call operator is const, and because
// copies of the function then continue one sequence instead of repeating it.
std::function<std::size_t()> random_sizes(unsigned seed, std::size_t max) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, max] { return std::size_t((*rng)() % (max + 1)); };
}

// ---- many streams in one process --------------------------------------------

// One stream after another, each coding and each sample, in one process: a
// coder must leave nothing behind for the next. Every stream is also made
// by the program, and every decompression checked against it.
TEST(ApiStreams, OneAfterAnotherGiveTheProgramsBytes) {
    scratch s;
    for (const auto& st : settings()) {
        // One coding serves all samples of a setting, so anything a stream changed in it would
        // show in the streams after it.
        const ahuff::coding c = st.make();
        for (const auto& smp : samples()) {
            SCOPED_TRACE(st.name + ", " + smp.name);
            const bytes z = ahuff::compress(c, smp.data);
            EXPECT_EQ(z, by_program(s, c, 'c', smp.data));
            // An empty stream cannot be decompressed: it is reported as empty_stream, which the
            // error tests check.
            if (z.empty()) continue;
            // The reference is the program's output and not the sample, so the test does not claim
            // that a coding with a small alphabet restores every byte.
            EXPECT_EQ(ahuff::decompress(c, z), by_program(s, c, 'd', z));
        }
    }
}

// All codings at once, in one thread, fed the same input piece by piece in
// turn: none disturbs another.
TEST(ApiStreams, InterleavedStreamsDoNotMix) {
    for (const auto& smp : samples()) {
        SCOPED_TRACE(smp.name);
        std::vector<ahuff::coding> codings;
        std::vector<ahuff::encoder> encoders;
        for (const auto& st : settings()) {
            codings.push_back(st.make());
            encoders.emplace_back(codings.back());
        }
        std::vector<bytes> out(encoders.size());
        auto sizes = random_sizes(11, 300);
        for (std::size_t at = 0; at < smp.data.size();) {
            // One size is drawn per round and used for all encoders, so they stand at the same
            // input position after each round. A draw of 0 gives each of them an empty piece.
            const std::size_t n = std::min(sizes(), smp.data.size() - at);
            for (std::size_t i = 0; i < encoders.size(); ++i) encoders[i].feed(smp.data.data() + at, n, out[i]);
            at += n;
        }
        // No encoder is finished until all have had their whole input, so every stream is still
        // open while the others are being fed.
        for (std::size_t i = 0; i < encoders.size(); ++i) encoders[i].finish(out[i]);

        std::vector<ahuff::decoder> decoders;
        for (const auto& c : codings) decoders.emplace_back(c);
        std::vector<bytes> back(decoders.size());
        // The decoders, too, take their bytes in turn, one at a time.
        std::size_t longest = 0;
        // The longest stream sets the number of rounds. A decoder whose stream is shorter drops
        // out once the position passes its end, while the others go on.
        for (const auto& z : out) longest = std::max(longest, z.size());
        for (std::size_t at = 0; at < longest; ++at)
            for (std::size_t i = 0; i < decoders.size(); ++i)
                if (at < out[i].size()) decoders[i].feed(&out[i][at], 1, back[i]);
        for (std::size_t i = 0; i < decoders.size(); ++i) {
            EXPECT_EQ(out[i], ahuff::compress(codings[i], smp.data)) << settings()[i].name;
            // This decoder was fed nothing, so finish would throw empty_stream. The check of the
            // encoder's output above still covers this case.
            if (out[i].empty()) continue;
            decoders[i].finish(back[i]);
            EXPECT_EQ(back[i], ahuff::decompress(codings[i], out[i])) << settings()[i].name;
        }
    }
}

// Two encoders (and then two decoders) in two threads on different data,
// many streams each, started together: the bytes are those of the one-shot
// API and of the bytecoder program on the same data.
TEST(ApiStreams, TwoThreadsGiveTheProgramsBytes) {
    struct job {
        ahuff::coding coding;
        bytes data;
        bytes expected;   // one-shot compress, checked against the program
        bytes restored;   // one-shot decompress of expected
        // One entry per round. Only the job's own thread appends to them and the main thread reads
        // them after the join, so they need no lock.
        std::vector<bytes> compressed, decompressed;
    };
    scratch s;
    std::vector<job> jobs;
    jobs.push_back({ahuff::coding::bytes(256), text(300000, 3), {}, {}, {}, {}});
    jobs.push_back({ahuff::coding::bytes(256), random_bytes(200000, 4), {}, {}, {}, {}});
    for (auto& j : jobs) {
        j.expected = ahuff::compress(j.coding, j.data);
        // Fatal, because the threads' results are compared with this reference alone; a wrong one
        // would make the later checks meaningless.
        ASSERT_EQ(j.expected, by_program(s, j.coding, 'c', j.data));
        j.restored = ahuff::decompress(j.coding, j.expected);
        ASSERT_EQ(j.restored, j.data);
    }
    constexpr int rounds = 4;
    // The count must equal the number of threads. Each thread arrives once and waits, so none
    // starts coding until all are running; with a higher count they would wait for ever.
    std::latch start(std::ptrdiff_t(jobs.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < jobs.size(); ++t) {
        // The index is captured by value because the loop changes it while the thread may still be
        // starting. The rest is captured by reference, which holds because the threads are joined
        // before those objects go and jobs does not grow while they run.
        threads.emplace_back([&, t] {
            job& j = jobs[t];
            // Each thread has its own source, seeded 100 or 101, since the engine behind it has no
            // lock. The source is made outside the round loop and continues through it, so each
            // round cuts the same data in other places.
            auto sizes = random_sizes(unsigned(100 + t), 5000);
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                ahuff::encoder e(j.coding);
                j.compressed.push_back(feed_in_pieces(e, j.data, sizes));
                ahuff::decoder d(j.coding);
                j.decompressed.push_back(feed_in_pieces(d, j.expected, sizes));
            }
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t t = 0; t < jobs.size(); ++t) {
        // Fatal, because the loop below indexes by round and would read past the end if an entry
        // were missing.
        ASSERT_EQ(jobs[t].compressed.size(), std::size_t(rounds));
        for (int r = 0; r < rounds; ++r) {
            EXPECT_EQ(jobs[t].compressed[std::size_t(r)], jobs[t].expected) << "thread " << t << ", round " << r;
            EXPECT_EQ(jobs[t].decompressed[std::size_t(r)], jobs[t].restored) << "thread " << t << ", round " << r;
        }
    }
}

// The other codings side by side as well: the condition bytes of a coding
// shared by two threads, and the wide coding's larger state.
TEST(ApiStreams, ThreadsSharingOneCoding) {
    const ahuff::coding codings[] = {ahuff::coding::conditioned(with_every_value(text(5000, 8))),
                                     ahuff::coding::wide()};
    for (const auto& c : codings) {
        // One length is even and the other odd, so the two threads also differ in how their input
        // ends.
        const bytes data[] = {text(100000, 5), random_bytes(100001, 6)};
        // Each thread assigns its own element, and different elements may be written at the same
        // time without a lock.
        bytes got[2];
        std::latch start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            got[0] = ahuff::compress(c, data[0]);
        });
        std::thread b([&] {
            start.arrive_and_wait();
            got[1] = ahuff::compress(c, data[1]);
        });
        a.join();
        b.join();
        // The programs run after both joins, one call after the other, because by_program uses the
        // same file names each time.
        scratch s;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(got[i], by_program(s, c, 'c', data[i])) << "data " << i;
    }
}

// ---- pieces -------------------------------------------------------------------

// Counts and checks the blocks handed to a sink.
class recording_sink final : public ahuff::byte_sink {
public:
    void write(const std::uint8_t* data, std::size_t n) override {
        // An empty block is counted and not reported on the spot, so the test can check the total
        // at the end. The insert below adds nothing for it.
        if (n == 0) ++empty_writes;
        got.insert(got.end(), data, data + n);
    }
    bytes got;
    int empty_writes = 0;
};

// However the input is cut (pieces of 0 bytes included), encoder and
// decoder give the bytes of the one-shot calls. The decoder is also fed
// bytes that no encoder made: every such input is a stream too.
TEST(ApiPieces, RandomPieceSizesGiveTheOneShotBytes) {
    // The limits are inclusive and sizes start at 0. With a limit of 1 about half of the pieces
    // are empty and the rest hold a single byte; 4096 takes the short samples in one or a few
    // pieces.
    const std::size_t max_piece[] = {1, 7, 4096};
    for (const auto& st : settings()) {
        const ahuff::coding c = st.make();
        for (const auto& smp : samples()) {
            const bytes z = ahuff::compress(c, smp.data);
            // One byte longer than the sample, so that it is not empty even for the empty sample;
            // decompressing an empty input would throw.
            const bytes foreign = random_bytes(smp.data.size() + 1, unsigned(smp.data.size()));
            for (std::size_t m : max_piece) {
                SCOPED_TRACE(st.name + ", " + smp.name + ", pieces up to " + std::to_string(m));
                auto sizes = random_sizes(unsigned(m), m);
                ahuff::encoder e(c);
                EXPECT_EQ(feed_in_pieces(e, smp.data, sizes), z);
                if (!z.empty()) {
                    ahuff::decoder d(c);
                    EXPECT_EQ(feed_in_pieces(d, z, sizes), ahuff::decompress(c, z));
                }
                ahuff::decoder f(c);
                EXPECT_EQ(feed_in_pieces(f, foreign, sizes), ahuff::decompress(c, foreign));
            }
        }
    }
}

TEST(ApiPieces, SinksGetOnlyNonEmptyBlocks) {
    for (const auto& st : settings()) {
        SCOPED_TRACE(st.name);
        const ahuff::coding c = st.make();
        bytes data = zeros_then_tail(200000);
        const bytes words = text(5000, 10);  // something that every coding keeps
        data.insert(data.end(), words.begin(), words.end());
        recording_sink zs, back;
        ahuff::encoder e(c);
        // The data is 200003 + 5000 = 205003 bytes long, so the last of the 206 pieces has just 3
        // bytes. The minimum keeps that piece from running past the end.
        for (std::size_t at = 0; at < data.size(); at += 1000) e.feed(data.data() + at, std::min<std::size_t>(1000, data.size() - at), zs);
        // A null pointer with length 0 is a valid piece. It must neither pass an empty block to
        // the sink nor change the stream, which the comparison below would show.
        e.feed(nullptr, 0, zs);
        e.finish(zs);
        EXPECT_EQ(zs.got, ahuff::compress(c, data));
        ahuff::decoder d(c);
        // With one byte per call, a feed may complete no symbol at all, and that is when an empty
        // block could reach the sink.
        for (std::size_t at = 0; at < zs.got.size(); ++at) d.feed(&zs.got[at], 1, back);
        d.finish(back);
        EXPECT_EQ(back.got, ahuff::decompress(c, zs.got));
        // Neither count can be negative, so the sum is 0 only if both are.
        EXPECT_EQ(zs.empty_writes + back.empty_writes, 0);
    }
}

// ---- errors -------------------------------------------------------------------

std::optional<ahuff::error::kind> error_of(const std::function<void()>& f) {
    // Gives the kind of the library error that f throws, or no value if f returns normally. Any
    // other exception is not caught here and fails the calling test, so a standard exception
    // cannot pass for a library error.
    try {
        f();
    } catch (const ahuff::error& e) {
        EXPECT_STRNE(e.what(), "");
        return e.code();
    }
    return std::nullopt;
}

// The tests compare these names and not the kinds, so a failure prints words. The switch has no
// default label, which lets a compiler warn when a new kind is added and not named here.
std::string kind_name(std::optional<ahuff::error::kind> k) {
    if (!k) return "no error";
    switch (*k) {
    case ahuff::error::kind::empty_stream: return "empty_stream";
    case ahuff::error::kind::bad_alphabet_size: return "bad_alphabet_size";
    case ahuff::error::kind::bad_condition: return "bad_condition";
    case ahuff::error::kind::io: return "io";
    case ahuff::error::kind::finished: return "finished";
    case ahuff::error::kind::bad_frame: return "bad_frame";
    case ahuff::error::kind::wrong_condition: return "wrong_condition";
    case ahuff::error::kind::not_exact: return "not_exact";
    }
    return "?";
}

// Opens a FILE* for one case and closes it afterwards.
struct file_closer {
    // std::unique_ptr does not call its deleter for a null pointer, so a failed open does not
    // reach fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file = std::unique_ptr<std::FILE, file_closer>;

TEST(ApiErrors, ComeBackAsTheLibrarysError) {
    using k = ahuff::error::kind;
    scratch s;
    write_file(s / "data", text(1000, 9));
    write_file(s / "stream", ahuff::compress(ahuff::coding::bytes(), text(1000, 9)));
    write_file(s / "empty", {});
    // A name that starts with a slash is used as it stands, as for /dev/full; others lie in the
    // scratch directory. The file is returned by value, and in the cases below that temporary
    // lives to the end of the full expression, so the FILE* stays open for the whole library call
    // and is closed after it.
    const auto open = [&](const char* name, const char* mode) {
        file f(std::fopen(name[0] == '/' ? name : s.path(name).c_str(), mode));
        EXPECT_TRUE(f) << name;
        return f;
    };
    struct error_case {
        std::string what;
        std::function<void()> run;
        std::optional<k> expected;
    };
    const auto b = ahuff::coding::bytes();
    // No value in the last column means that the call must succeed. The sizes test both sides of
    // the limits: 2 fails, 3 passes, 257 and 65537 fail, and 4294967295 is the largest 32-bit
    // value, where adding 1 would wrap to 0. A condition needs three different bytes, so abab
    // fails and abc passes. On the full disk the short output may sit in the stream's buffer, so
    // the library has to notice the failed write before it returns.
    const std::vector<error_case> cases = {
        {"bytes(0)", [] { ahuff::coding::bytes(0); }, k::bad_alphabet_size},
        {"bytes(2)", [] { ahuff::coding::bytes(2); }, k::bad_alphabet_size},
        {"bytes(3)", [] { ahuff::coding::bytes(3); }, std::nullopt},
        {"bytes(257)", [] { ahuff::coding::bytes(257); }, k::bad_alphabet_size},
        {"wide(2)", [] { ahuff::coding::wide(2); }, k::bad_alphabet_size},
        {"wide(65537)", [] { ahuff::coding::wide(65537); }, k::bad_alphabet_size},
        {"wide(4294967295)", [] { ahuff::coding::wide(4294967295u); }, k::bad_alphabet_size},
        {"conditioned on nothing", [] { ahuff::coding::conditioned({}); }, k::bad_condition},
        {"conditioned on abab", [] { ahuff::coding::conditioned(of("abab")); }, k::bad_condition},
        {"conditioned on abc", [] { ahuff::coding::conditioned(of("abc")); }, std::nullopt},
        {"decompress nothing, bytes", [&] { ahuff::decompress(b, {}); }, k::empty_stream},
        {"decompress nothing, wide", [] { ahuff::decompress(ahuff::coding::wide(), {}); }, k::empty_stream},
        {"decompress nothing, conditioned",
         [] { ahuff::decompress(ahuff::coding::conditioned(of("abc")), {}); }, k::empty_stream},
        {"decoder fed only empty pieces",
         [&] {
             // Empty pieces do not count as input: finish must report the same error as for a
             // decoder that was not fed.
             ahuff::decoder d(b);
             bytes out;
             d.feed(nullptr, 0, out);
             d.feed(nullptr, 0, out);
             d.finish(out);
         },
         k::empty_stream},
        {"compress nothing", [&] { ahuff::compress(b, {}); }, std::nullopt},
        {"decompress an empty FILE*", [&] { ahuff::decompress(b, open("empty", "rb").get(), open("out", "wb").get()); },
         k::empty_stream},
        {"compress into a full disk",
         [&] { ahuff::compress(b, open("data", "rb").get(), open("/dev/full", "wb").get()); }, k::io},
        {"decompress into a full disk",
         [&] { ahuff::decompress(b, open("stream", "rb").get(), open("/dev/full", "wb").get()); }, k::io},
        {"compress into a stream open for reading",
         [&] { ahuff::compress(b, open("data", "rb").get(), open("data", "rb").get()); }, k::io},
        {"compress from a stream open for writing",
         [&] { ahuff::compress(b, open("out", "wb").get(), open("out2", "wb").get()); }, k::io},
        {"decompress from a stream open for writing",
         [&] { ahuff::decompress(b, open("out", "wb").get(), open("out2", "wb").get()); }, k::io},
    };
    for (const auto& c : cases) EXPECT_EQ(kind_name(error_of(c.run)), kind_name(c.expected)) << c.what;
}

// A sink's own exception goes through the library unchanged.
TEST(ApiErrors, SinkExceptionsPassThrough) {
    struct refusing_sink final : ahuff::byte_sink {
        void write(const std::uint8_t*, std::size_t) override { throw std::length_error("sink is full"); }
    };
    for (const auto& st : settings()) {
        SCOPED_TRACE(st.name);
        const ahuff::coding c = st.make();
        refusing_sink sink;
        ahuff::encoder e(c);
        // Feed and finish share one check because a coder may hold its output back until it is
        // finished; the exception may come from either call.
        EXPECT_THROW(
            {
                e.feed("abcabcabc", 9, sink);
                e.finish(sink);
            },
            std::length_error);
        // The decoder needs no stream made by the encoder, since any non-empty input decodes to
        // something.
        ahuff::decoder d(c);
        EXPECT_THROW(
            {
                d.feed("abc", 3, sink);
                d.finish(sink);
            },
            std::length_error);
    }
}


// ---- a condition read from a file --------------------------------------------

// The condition read from a file, a file read from the middle and a pipe
// build the model the same bytes in memory build: the same streams both
// ways, and the condition's length. The condition spans many read pieces.
TEST(ApiCondition, FromFilesAndPipesAsFromBytes) {
    scratch s;
    const bytes condition = with_every_value(text(300000, 3));
    const bytes data = text(50000, 4);
    const ahuff::coding in_memory = ahuff::coding::conditioned(condition);
    const bytes expected = ahuff::compress(in_memory, data);

    bytes prefixed = of("a prefix that is not read");
    // Taken before the condition is appended, so it is the length of the prefix alone, 25 bytes.
    const long skip = long(prefixed.size());
    prefixed.insert(prefixed.end(), condition.begin(), condition.end());
    write_file(s / "condition", condition);
    write_file(s / "prefixed", prefixed);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The condition has 300256 bytes, more than a pipe holds by default. Written from this thread
    // before anything reads, it would block for ever, so a second thread writes while the library
    // reads.
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < condition.size()) {
            // A write to a pipe may take fewer bytes than it was offered, so the position moves by
            // the count returned. An error ends the loop.
            const ssize_t n = write(fds[1], condition.data() + at, condition.size() - at);
            if (n <= 0) break;
            at += std::size_t(n);
        }
        // The reader sees the end of the file only when the write end is closed; without this it
        // would wait for more bytes.
        close(fds[1]);
    });
    file from_pipe(fdopen(fds[0], "rb"));
    ASSERT_TRUE(from_pipe);
    file whole(std::fopen(s.path("condition").c_str(), "rb"));
    file middle(std::fopen(s.path("prefixed").c_str(), "rb"));
    ASSERT_TRUE(whole && middle);
    // The condition starts at the stream's current position. Each pass over the file has to start
    // from offset 25, not from 0, or the prefix would become part of the model.
    ASSERT_EQ(std::fseek(middle.get(), skip, SEEK_SET), 0);

    const std::vector<std::pair<std::string, std::FILE*>> sources = {
        {"file", whole.get()}, {"file read from the middle", middle.get()}, {"pipe", from_pipe.get()}};
    for (const auto& [name, f] : sources) {
        SCOPED_TRACE(name);
        const ahuff::coding c = ahuff::coding::conditioned_from(f);
        EXPECT_EQ(c.alphabet_size(), in_memory.alphabet_size());
        EXPECT_EQ(c.condition_size(), condition.size());
        // A coding read from a stream reports the condition's length but hands out no bytes. The
        // expected stream therefore comes from the coding built in memory.
        EXPECT_TRUE(c.condition().empty());
        EXPECT_EQ(ahuff::compress(c, data), expected);
        EXPECT_EQ(ahuff::decompress(c, expected), data);
    }
    // Joined after the loop has read the pipe to its end. Before that the writer may be blocked on
    // a full pipe, and a join would not return.
    writer.join();
}

// A stream that reads as "abcabc" the first time and as `second` after it
// is moved back to its start: a file that changes between the two reads.
struct changing_file {
    std::string first = "abcabc", second;
    std::size_t at = 0;
    // Counts the moves back to the start, not the calls of read: 0 selects first, anything higher
    // selects second.
    int reads = 0;

    // Static, because the C library calls it through a plain function pointer; the object arrives
    // as the cookie.
    static ssize_t read(void* cookie, char* buf, std::size_t size) {
        auto* c = static_cast<changing_file*>(cookie);
        const std::string& now = c->reads == 0 ? c->first : c->second;
        // The inner minimum keeps the unsigned subtraction from wrapping when the position lies
        // beyond a shorter content. For abcabc at position 0 a large request gets 6 bytes; at
        // position 6 it gets 0, which means end of file.
        const std::size_t n = std::min(size, now.size() - std::min(c->at, now.size()));
        std::copy_n(now.data() + c->at, n, buf);
        c->at += n;
        return ssize_t(n);
    }
    // SEEK_SET moves the position; any other whence leaves it alone and reports it, which answers
    // a query for the current place. The position goes back through offset, as the C library
    // expects of this callback, and 0 means success.
    static int seek(void* cookie, off64_t* offset, int whence) {
        auto* c = static_cast<changing_file*>(cookie);
        if (whence == SEEK_SET) {
            // A move to 0 before anything was read does not count, so an early rewind leaves first
            // in place. After all 6 bytes of abcabc, the same move raises the count and second is
            // served.
            if (*offset == 0 && c->at != 0) ++c->reads;
            c->at = std::size_t(*offset);
        }
        *offset = off64_t(c->at);
        return 0;
    }
    file open() {
        // The stream holds a pointer to this object and has no close function, so the object must
        // outlive the returned file and is not freed by it.
        return file(fopencookie(this, "rb", cookie_io_functions_t{&changing_file::read, nullptr, &seek, nullptr}));
    }
};

TEST(ApiCondition, FileErrorsComeBackAsTheLibrarysError) {
    using k = ahuff::error::kind;
    scratch s;
    write_file(s / "abab", of("abab"));
    write_file(s / "abc", of("abc"));
    const auto from = [&](const char* name) {
        // The lambda returns nothing, as ASSERT_TRUE requires. A failed assertion leaves only the
        // lambda, and error_of then sees no error.
        return [&s, name] {
            file f(std::fopen(s.path(name).c_str(), "rb"));
            ASSERT_TRUE(f);
            ahuff::coding::conditioned_from(f.get());
        };
    };
    // The second content is the first parameter, so that most cases can leave out the other and
    // start from abcabc.
    const auto changing = [](std::string second, std::string first = "abcabc") {
        return [second, first] {
            // Declared before the file that reads from it, and therefore destroyed after that file
            // is closed.
            changing_file cf;
            cf.first = first;
            cf.second = second;
            file f = cf.open();
            ASSERT_TRUE(f);
            ahuff::coding::conditioned_from(f.get());
        };
    };
    struct error_case {
        std::string what;
        std::function<void()> run;
        std::optional<k> expected;
    };
    // The changed contents differ in one respect each. abcabd has the same length but another last
    // byte; abcabca begins with the same 6 bytes, so the second pass must look for the end of the
    // file too. The long contents are all 1002 bytes: one differs in a single byte at offset 500,
    // and the other holds the same 8-byte words in another order, which a plain sum of words would
    // miss.
    const std::vector<error_case> cases = {
        {"abc", from("abc"), std::nullopt},
        {"abab", from("abab"), k::bad_condition},
        {"no file", [] { ahuff::coding::conditioned_from(nullptr); }, k::io},
        {"a stream open for writing",
         [&s] {
             file f(std::fopen(s.path("out").c_str(), "wb"));
             ahuff::coding::conditioned_from(f.get());
         },
         k::io},
        {"unchanged between the reads", changing("abcabc"), std::nullopt},
        {"other bytes on the second read", changing("abcabd"), k::io},
        {"fewer bytes on the second read", changing("abc"), k::io},
        {"more bytes on the second read", changing("abcabca"), k::io},
        // Long enough that the digest takes whole words.
        {"a long file unchanged", changing(std::string(1000, 'a') + "bc", std::string(1000, 'a') + "bc"), std::nullopt},
        {"one byte changed in a long file",
         changing(std::string(500, 'a') + "b" + std::string(499, 'a') + "bc", std::string(1000, 'a') + "bc"), k::io},
        {"two words swapped in a long file",
         changing("bcdefgha" + std::string(8, 'a') + std::string(984, 'a') + "bc",
                  std::string(8, 'a') + "bcdefgha" + std::string(984, 'a') + "bc"),
         k::io},
    };
    for (const auto& c : cases) EXPECT_EQ(kind_name(error_of(c.run)), kind_name(c.expected)) << c.what;
}

}  // namespace
