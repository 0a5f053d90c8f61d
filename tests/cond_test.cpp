// The conditioned coding: slots from the condition bytes, the trained start,
// dropped bytes, the literal oracle on random conditions and inputs, the
// one-to-one property, and the condcoder command line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "codings/slots.hpp"
#include "reference/literal_model.hpp"
#include "tests/hex.hpp"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using ahuff::detail::slot_table;

bytes ascii(const std::string& s) { return bytes(s.begin(), s.end()); }

// "7c d4" -> {0x7c, 0xd4}
using ahuff::testing::hex;

// Starts from 0 and counts up, so the value at index i is i. Callers that want another order
// reverse or shuffle the result.
bytes all_values() {
    bytes v(256);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// Throws ahuff::error with kind bad_condition when the condition holds fewer than three distinct
// values, so the compress and decompress helpers below throw as well.
ahuff::coding cond(const bytes& c) { return ahuff::coding::conditioned(c); }

// The condition is not part of the result. decompress has to be given the same condition bytes
// again to get the input back.
bytes compress(const bytes& condition, const bytes& in) { return ahuff::compress(cond(condition), in); }
bytes decompress(const bytes& condition, const bytes& in) { return ahuff::decompress(cond(condition), in); }

// What compression keeps of `in`: the bytes that have a slot.
bytes with_slots(const bytes& condition, const bytes& in) {
    // Uses the coder's own slot table, so the expected bytes follow the same first-appearance
    // rule. With condition "abc", the input "abxc" is reduced to "abc", because x has no slot.
    const slot_table t(condition);
    bytes out;
    for (std::uint8_t b : in)
        if (t.value_to_slot[b] != slot_table::no_slot) out.push_back(b);
    return out;
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

struct slot_case {
    std::string condition;
    std::string slot_order;  // the byte value of slot 0, 1, ...
};

TEST(CondSlots, NumberedByFirstAppearance) {
    // Repeats never use up a slot, wherever they stand: after a thousand z, y still gets slot 1
    // and x slot 2. The empty condition is a valid table with n equal to 0.
    const slot_case cases[] = {
        {"abcabc", "abc"},      {"cba", "cba"},     {"aaaaabc", "abc"}, {"abracadabra", "abrcd"},
        {"bbbaaac", "bac"},     {"", ""},           {"abab", "ab"},     {std::string(1000, 'z') + "yx", "zyx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("condition " + c.condition.substr(0, 20));
        const slot_table t(ascii(c.condition));
        ASSERT_EQ(t.n, c.slot_order.size());
        for (int v = 0; v < 256; ++v) {
            // The position in slot_order is the expected slot. For "cba", c is found at 0, b at 1
            // and a at 2, and the other 253 values must map to no_slot.
            const auto at = c.slot_order.find(char(v));
            EXPECT_EQ(t.value_to_slot[v], at == std::string::npos ? slot_table::no_slot : int(at)) << "value " << v;
        }
        // Runs over the whole table and not just the first n entries, so the unused slots from n
        // to 255 must hold no_slot too.
        for (std::size_t s = 0; s < 256; ++s)
            EXPECT_EQ(t.slot_to_value[s], s < t.n ? int(std::uint8_t(c.slot_order[s])) : slot_table::no_slot);
    }
}

TEST(CondSlots, AllByteValuesInAnyOrder) {
    bytes c = all_values();
    std::reverse(c.begin(), c.end());
    c.insert(c.end(), c.begin(), c.begin() + 100);  // repeats change nothing
    const slot_table t(c);
    ASSERT_EQ(t.n, 256u);
    // In descending order value 255 appears first and takes slot 0, while value 0 takes slot 255,
    // hence slot 255 - v in both directions.
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(t.value_to_slot[v], 255 - v);
        EXPECT_EQ(t.slot_to_value[255 - v], v);
    }
}

TEST(CondSlots, FewerThanThreeValuesAreRefused) {
    // The limit is on distinct values, not on length: "abababab" has eight bytes but only two
    // values. slot_table itself accepts such conditions, as the test of the numbering uses "" and
    // "abab"; the refusal comes from coding::conditioned.
    for (const std::string c : {"", "a", "ab", "abababab"}) {
        SCOPED_TRACE("condition " + c);
        try {
            ahuff::coding::conditioned(ascii(c));
            // Reached only when nothing was thrown. Without it a condition that is wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const ahuff::error& e) {
            EXPECT_EQ(e.code(), ahuff::error::kind::bad_condition);
        }
    }
    // The two ends of the accepted range, 3 and 256 distinct values.
    EXPECT_EQ(cond(ascii("abc")).alphabet_size(), 3u);
    EXPECT_EQ(cond(all_values()).alphabet_size(), 256u);
}

// ---------------------------------------------------------------------------
// Worked examples
// ---------------------------------------------------------------------------

struct worked_case {
    std::string condition;
    std::string input;
    std::string compressed;  // hex
    // Kept apart from the input because dropped bytes do not come back: "abxc" and "abc" share the
    // stream 70, and both decode to "abc".
    std::string decompressed;
};

// Slots a, b, c, ...; with the tree trained, even the first data symbols are
// coded by their paths, and a byte without a slot leaves no trace.
const worked_case worked[] = {
    {"abcabc", "abc", "70", "abc"},
    {"abcabc", "abxc", "70", "abc"},
    {"abcabc", "cba", "b8", "cba"},
    {"aaaaabc", "aaaa", "f0", "aaaa"},
    {"abc", "a", "40", "a"},
    {"abracadabra", "abracadabra", "7c d4 6c 80", "abracadabra"},
};

TEST(CondCoding, WorkedExamples) {
    for (const auto& w : worked) {
        SCOPED_TRACE(w.condition + " / " + w.input);
        const bytes z = compress(ascii(w.condition), ascii(w.input));
        EXPECT_EQ(z, hex(w.compressed));
        EXPECT_EQ(decompress(ascii(w.condition), z), ascii(w.decompressed));
        // The literal model takes the input first and the condition second, the reverse of
        // compress above. Both are byte vectors, so swapped arguments would still compile.
        EXPECT_EQ(ahuff::literal::compress_cond(ascii(w.input), ascii(w.condition)), hex(w.compressed));
    }
}

TEST(CondCoding, EmptyInputGivesEmptyStream) {
    EXPECT_TRUE(compress(ascii("abc"), {}).empty());
    // Only dropped bytes: nothing coded either.
    EXPECT_TRUE(compress(ascii("abc"), ascii("xyzzy")).empty());
    // No bytes in gives no bytes out, but the way back is an error and not an empty result. Tests
    // that decode what they compressed therefore skip empty inputs or draw lengths from 1.
    try {
        decompress(ascii("abc"), {});
        ADD_FAILURE() << "decoded an empty stream";
    } catch (const ahuff::error& e) {
        EXPECT_EQ(e.code(), ahuff::error::kind::empty_stream);
    }
}

// ---------------------------------------------------------------------------
// Random conditions and inputs
// ---------------------------------------------------------------------------

// A condition of n distinct values (in random order of first appearance)
// and a skewed spread of repeats, as real condition files have.
struct condition_gen {
    // One generator feeds make, input, between and, in some tests, the random file bytes. An
    // added, removed or reordered draw changes the data of every later case in that test.
    std::mt19937 rng;
    bytes values;  // the distinct values, slot order

    // The result has at least n bytes, even if length is smaller, since each value is placed once
    // before any repeat is added. n must not exceed 256.
    bytes make(std::size_t n, std::size_t length) {
        values = all_values();
        std::shuffle(values.begin(), values.end(), rng);
        // Cutting a shuffled list of all values keeps the n that remain distinct. They go to the
        // front of the condition in this order, which makes the index in values the slot number.
        values.resize(n);
        bytes c = values;
        std::geometric_distribution<std::size_t> pick(4.0 / double(n));
        while (c.size() < length) c.push_back(values[std::min(pick(rng), n - 1)]);
        // Keep the first appearances first, shuffle the rest.
        std::shuffle(c.begin() + std::ptrdiff_t(n), c.end(), rng);
        return c;
    }
    // Bytes from the condition's values; with `foreign`, some others too.
    bytes input(std::size_t length, bool foreign) {
        // Needs a non-empty values, so make has to run before input; with no values the upper
        // bound would wrap around.
        std::uniform_int_distribution<std::size_t> any(0, values.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255), percent(0, 99);
        bytes in(length);
        // About one byte in ten is drawn from the full range when foreign is set. Such a byte may
        // still happen to be one of the condition's values, and with n equal to 256 it always is.
        for (auto& b : in) b = foreign && percent(rng) < 10 ? std::uint8_t(byte(rng)) : values[any(rng)];
        return in;
    }
    // Both ends are included, so between(0, k) can return 0 and callers that need data start from
    // 1.
    std::size_t between(std::size_t lo, std::size_t hi) {
        return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
    }
};

TEST(CondCoding, MatchesLiteralOracleAndRoundTrips) {
    condition_gen g{std::mt19937(4001), {}};
    for (int i = 0; i < 300; ++i) {
        // Every fifth case uses the full alphabet of 256, which a random draw would rarely hit.
        const std::size_t n = i % 5 == 0 ? 256 : g.between(3, 256);
        // Every seventh case may add up to 20000 repeats instead of 2000, for a tree trained on
        // far more symbols.
        const bytes c = g.make(n, n + g.between(0, i % 7 == 0 ? 20000 : 2000));
        const bytes in = g.input(g.between(0, 3000), i % 3 == 0);
        SCOPED_TRACE("case " + std::to_string(i) + ", N " + std::to_string(n));
        const bytes z = compress(c, in);
        ASSERT_EQ(z, ahuff::literal::compress_cond(in, c));
        // The compressed form was already compared with the oracle. There is nothing to decode,
        // because an empty stream is refused.
        if (in.empty()) continue;
        ASSERT_EQ(decompress(c, z), with_slots(c, in));
    }
}

TEST(CondCoding, AllByteValuesAreLossless) {
    condition_gen g{std::mt19937(4002), {}};
    for (int i = 0; i < 50; ++i) {
        const bytes c = g.make(256, g.between(256, 5000));
        // Foreign bytes are allowed here, yet nothing can be dropped, since every value has a
        // slot. The output is therefore compared with the input itself and not with with_slots.
        const bytes in = g.input(g.between(1, 5000), true);
        ASSERT_EQ(decompress(c, compress(c, in)), in) << "case " << i;
    }
}

// Any non-empty file decodes, and the decoding compresses back to that file.
TEST(CondCoding, OneToOneBothWays) {
    condition_gen g{std::mt19937(4003), {}};
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 300; ++i) {
        const std::size_t n = g.between(3, 256);
        const bytes c = g.make(n, n + g.between(0, 2000));
        // Every tenth file has only 1 to 4 bytes, so that the end of the stream comes right after
        // its start.
        bytes f(g.between(1, i % 10 == 0 ? 4 : 2000));
        for (auto& b : f) b = std::uint8_t(byte(g.rng));
        // Multiples of 8 end in 0x80 and the other multiples of 4 in 0x00: case 4 gets 0x00, case
        // 8 gets 0x80.
        if (i % 4 == 0) f.back() = i % 8 ? 0x00 : 0x80;  // the end rule's special bytes
        SCOPED_TRACE("case " + std::to_string(i) + ", N " + std::to_string(n));
        const bytes d = decompress(c, f);
        ASSERT_EQ(d, ahuff::literal::decompress_cond(f, c));
        // Together with the decoding above this makes the mapping one-to-one: the file must come
        // back bit for bit, including its last byte.
        ASSERT_EQ(compress(c, d), f);
    }
}

TEST(CondCoding, AnotherConditionDecodesToOtherBytes) {
    const bytes text = ascii("abracadabra");
    const bytes z = compress(text, text);
    // Same values, other statistics; other values; another N.
    for (const std::string other : {"abracadabrabbbbbbbbbbb", "drcba", "xyzxyzxyzxyzxyz", "abc"}) {
        bytes d;
        // A wrong condition is not detected. Decoding succeeds and yields other bytes, which are
        // still fully determined, as the comparison with the oracle below requires.
        ASSERT_NO_THROW(d = decompress(ascii(other), z)) << other;
        EXPECT_NE(d, text) << other;
        EXPECT_EQ(d, ahuff::literal::decompress_cond(z, ascii(other))) << other;
    }
}

// The stream does not depend on how the input is cut into pieces, and the
// decoder waits for the bits a trained tree's long codes need.
TEST(CondCoding, PiecesGiveTheSameStream) {
    condition_gen g{std::mt19937(4004), {}};
    for (int i = 0; i < 40; ++i) {
        const bytes c = g.make(g.between(3, 256), g.between(300, 3000));
        const bytes in = g.input(g.between(1, 4000), i % 2 == 0);
        const bytes z = compress(c, in);
        // Encoder and decoder are each built from the same condition, so both begin with the same
        // trained tree.
        ahuff::encoder enc(cond(c));
        ahuff::decoder dec(cond(c));
        bytes z2, back;
        for (std::size_t at = 0; at < in.size();) {
            // A piece may be empty, which must change nothing. The position then stays put and the
            // loop draws again.
            const std::size_t k = std::min(in.size() - at, g.between(0, 40));
            enc.feed(in.data() + at, k, z2);
            at += k;
        }
        // Has to follow the last feed. Output is appended to z2 across the calls, so only after
        // finish can it be compared with the stream made in one go.
        enc.finish(z2);
        ASSERT_EQ(z2, z) << "case " << i;
        for (std::size_t at = 0; at < z.size();) {
            // At most 3 bytes at a time, so a code longer than that, or one lying across a piece
            // boundary, must be carried over to the next feed.
            const std::size_t k = std::min(z.size() - at, g.between(0, 3));
            dec.feed(z.data() + at, k, back);
            at += k;
        }
        dec.finish(back);
        ASSERT_EQ(back, with_slots(c, in)) << "case " << i;
    }
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

const std::string tool = CONDCODER_PATH;

// Inside single quotes the shell treats nothing as special except the closing quote. A quote in s
// therefore ends the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// Compared byte for byte with the program's output, so the spelling and the trailing blanks count.
// The program's path appears in it as it was called.
std::string usage_text() {
    return "for compression: " + tool +
           " c infile outfile conditonfile\nnn -- alphabet size\ninfile -- source file\noutfile -- output file\n"
           "for decompression: " +
           tool +
           " d infile outfile condtionfile\nnn -- alphabet size\ninfile -- source file\noutfile -- output file\n"
           " **condtion** as symbol first appers assigned a slot \n"
           " each addtion appearance cause it to build huffman tree \n";
}

// n is the number of distinct values and trained the length of the condition with its repeats:
// "abcabc" gives 3 and 6.
std::string counts(unsigned n, unsigned trained) {
    return " number of symbols allowed is " + std::to_string(n) + " \n the number of symbol values used to make tree " +
           std::to_string(trained) + " \n";
}

const std::string range_message = " size % has to be in range 3 to 256 try again \n";

struct result {
    // The exit status, or -1 when the shell itself did not exit normally.
    int status;
    std::string out, err;
};

class CondCli : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's folders.
        dir_ = fs::temp_directory_path() /
               ("cond_test_" + std::to_string(::getpid()) + "_" + info->name());
        // A folder left by an earlier run with the same process id would otherwise bring old files
        // into this test.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void put(const std::string& name, const bytes& data) const {
        // The stream is a temporary, closed at the end of this statement, so the data is in the
        // file before a command is started. Existing content is replaced.
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                          std::streamsize(data.size()));
    }
    bytes get(const std::string& name) const {
        // A missing file reads as empty, which is why tests that care about the difference also
        // ask exists.
        std::ifstream f(path(name), std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(f), {});
    }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }

    // Runs a shell command line in the test's directory.
    result shell(const std::string& line) const {
        // The braces make the redirections cover the whole line, pipelines included. They are
        // opened after the cd, so .stdout and .stderr land in the test's folder, where relative
        // names in the line are resolved too.
        const std::string cmd = "cd " + quoted(dir_.string()) + " && { " + line + " ; } >.stdout 2>.stderr";
        const int raw = std::system(cmd.c_str());
        result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, to_string(get(".stdout")), to_string(get(".stderr"))};
        fs::remove(path(".stdout"));
        fs::remove(path(".stderr"));
        return r;
    }
    result run(const std::vector<std::string>& args) const {
        std::string line = quoted(tool);
        // Quoting keeps each argument whole, so an empty mode or one with a leading blank reaches
        // the program unchanged.
        for (const auto& a : args) line += " " + quoted(a);
        return shell(line);
    }
    static std::string to_string(const bytes& b) { return std::string(b.begin(), b.end()); }

    fs::path dir_;
};

TEST_F(CondCli, WorkedExamples) {
    for (const auto& w : worked) {
        SCOPED_TRACE(w.condition + " / " + w.input);
        put("cond", ascii(w.condition));
        put("in", ascii(w.input));
        // Both directions train on the condition file and so print the same counts. For
        // "abracadabra" these are 5 and 11.
        const std::string msgs = counts(unsigned(slot_table(ascii(w.condition)).n), unsigned(w.condition.size()));
        const result c = run({"c", "in", "z", "cond"});
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.out, msgs);
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(get("z"), hex(w.compressed));
        const result d = run({"d", "z", "back", "cond"});
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.out, msgs);
        EXPECT_EQ(d.err, "");
        EXPECT_EQ(get("back"), ascii(w.decompressed));
    }
}

TEST_F(CondCli, UsageForWrongArgumentsOpensNothing) {
    // Input and condition exist and are valid, so the usage text can only be caused by the
    // arguments.
    put("in", ascii("abc"));
    put("cond", ascii("abc"));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"c", "in", "out"},
        {"c", "in", "out", "cond", "extra"},
        {"C", "in", "out", "cond"},
        {"D", "in", "out", "cond"},
        {"", "in", "out", "cond"},
        {"x", "in", "out", "cond"},
        {" c", "in", "out", "cond"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? std::string("no arguments") : "first argument '" + args[0] + "'");
        const result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_text());
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(exists("out"));
    }
}

TEST_F(CondCli, OnlyTheFirstLetterOfTheModeCounts) {
    put("cond", ascii("abracadabra"));
    put("in", ascii("abracadabra"));
    ASSERT_EQ(run({"compress", "in", "z", "cond"}).status, 0);
    EXPECT_EQ(get("z"), hex("7c d4 6c 80"));
    ASSERT_EQ(run({"dz", "z", "back", "cond"}).status, 0);
    EXPECT_EQ(get("back"), ascii("abracadabra"));
}

TEST_F(CondCli, TooFewConditionValuesGiveStatus2AndLeaveTheOutput) {
    put("in", ascii("abc"));
    for (const std::string c : {"", "ab", "abababababab"}) {
        for (const std::string mode : {"c", "d"}) {
            SCOPED_TRACE("condition '" + c + "', mode " + mode);
            put("cond", ascii(c));
            // Written anew for each run. It survives only if the program checks the condition
            // before it opens the output for writing.
            put("out", ascii("old content"));
            const result r = run({mode, "in", "out", "cond"});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, range_message);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(get("out"), ascii("old content"));
        }
    }
}

TEST_F(CondCli, FilesThatCannotBeOpened) {
    put("in", ascii("abc"));
    put("cond", ascii("abc"));
    struct open_case {
        std::vector<std::string> args;
        // Empty for a missing input or condition, which must fail before the counts are printed. A
        // bad output path fails after them, so the output is opened last.
        std::string out;  // the counts, printed once the condition is read
        std::string err;
    };
    const std::string counted = counts(3, 3);
    const open_case cases[] = {
        {{"c", "missing", "out", "cond"}, "", "condcoder: missing: No such file or directory\n"},
        {{"c", "in", "out", "missing"}, "", "condcoder: missing: No such file or directory\n"},
        {{"d", "in", "out", "missing"}, "", "condcoder: missing: No such file or directory\n"},
        {{"c", "in", "no/such/dir/out", "cond"}, counted, "condcoder: no/such/dir/out: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.args[3]);
        // Clears the name, so that the check for its absence below speaks about this run alone.
        fs::remove(path("out"));
        const result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists("out"));
    }
}

TEST_F(CondCli, EmptyInputAndEmptyStream) {
    put("cond", ascii("abcabc"));
    put("empty", {});
    const result c = run({"c", "empty", "z", "cond"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, counts(3, 6));
    EXPECT_TRUE(exists("z"));
    EXPECT_TRUE(get("z").empty());
    const result d = run({"d", "z", "back", "cond"});
    // Compressing nothing still creates an empty z, but decoding that file fails and must not
    // leave a back file behind.
    EXPECT_NE(d.status, 0);
    EXPECT_EQ(d.out, counts(3, 6));
    EXPECT_EQ(d.err, " empty file in bit_byte \n");
    EXPECT_FALSE(exists("back"));
    // Both count messages come before the empty-stream message.
    const result both = shell(quoted(tool) + " d z back cond 2>&1");
    // With both streams sent to one file, the order of writing becomes visible. Counts still
    // sitting in a buffer when the error is written would come out after it.
    EXPECT_EQ(both.out, counts(3, 6) + " empty file in bit_byte \n");
}

TEST_F(CondCli, SameFileIsRefusedBeforeAnythingIsTouched) {
    const bytes text = ascii("abracadabra");
    struct same_case {
        std::vector<std::string> args;
        std::string names;  // the file named twice
    };
    const same_case cases[] = {
        {{"c", "in", "in", "cond"}, "in"},
        {{"d", "in", "in", "cond"}, "in"},
        {{"c", "in", "./link", "cond"}, "in"},  // the same file under another name
        {{"c", "in", "cond", "cond"}, "cond"},
        {{"d", "in", "cond", "cond"}, "cond"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3]);
        put("in", text);
        put("cond", text);
        // The link must go first, because create_hard_link fails if the name exists. Both text
        // files are rewritten as well, so one case cannot affect the next.
        fs::remove(path("link"));
        fs::create_hard_link(path("in"), path("link"));
        const result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        // The counts are absent too, so the refusal comes before the program reports on the
        // condition.
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match only at the start, so this tests for a prefix. The next
        // check requires the message to be a single line.
        EXPECT_EQ(r.err.rfind("condcoder: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(get("in"), text);
        EXPECT_EQ(get("cond"), text);
    }
    // Input and condition file may well be one file.
    put("in", text);
    ASSERT_EQ(run({"c", "in", "z", "in"}).status, 0);
    EXPECT_EQ(get("z"), hex("7c d4 6c 80"));
}

TEST_F(CondCli, WriteAndReadErrorsGiveStatus1) {
    put("cond", ascii("abracadabra"));
    put("in", ascii("abracadabra"));
    put("z", hex("7c d4 6c 80"));
    fs::create_directory(path("dir"));
    struct error_case {
        std::vector<std::string> args;
    };
    // /dev/full can be opened, but writing to it fails with a full-device error. That failure must
    // reach the exit status in both directions.
    const error_case cases[] = {
        {{"c", "in", "/dev/full", "cond"}},
        {{"d", "z", "/dev/full", "cond"}},
        {{"c", "dir", "out", "cond"}},  // opens, but cannot be read
        {{"c", "in", "out", "dir"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3]);
        const result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("condcoder: ", 0), 0u) << r.err;
    }
}

// The condition is read twice; a pipe, which cannot be read again, is
// copied aside first and trains the model exactly as a regular file with
// the same bytes does.
TEST_F(CondCli, ConditionFromAPipe) {
    condition_gen g{std::mt19937(4005), {}};
    const bytes c = g.make(200, 300000);  // more than a pipe holds at once
    const bytes in = g.input(100000, true);
    put("cond", c);
    put("in", in);
    ASSERT_EQ(run({"c", "in", "z", "cond"}).status, 0);
    const bytes z = get("z");
    ASSERT_EQ(z, compress(c, in));
    const std::string prog = quoted(tool);
    // The second line feeds a named pipe from a background writer. The timeout ends that writer if
    // the program never opens the pipe, as it would otherwise block forever.
    const std::string pipes[] = {
        "cat cond | " + prog + " c in zp /dev/stdin",
        "mkfifo fifo && { timeout 60 sh -c 'cat cond > fifo' & " + prog + " c in zp fifo; }",
    };
    for (const auto& line : pipes) {
        SCOPED_TRACE(line);
        // Without this, a stream left by the previous line could pass for the result of this one.
        // The fifo is removed because mkfifo refuses an existing name.
        fs::remove(path("zp"));
        fs::remove(path("fifo"));
        const result r = shell(line);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, counts(200, 300000));
        EXPECT_EQ(get("zp"), z);
    }
    // Decoding needs the same trained start, so it must cope with a piped condition as well.
    const result d = shell("cat cond | " + prog + " d z back /dev/stdin");
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(get("back"), with_slots(c, in));
}

TEST_F(CondCli, RoundTripsAndOneToOne) {
    condition_gen g{std::mt19937(4006), {}};
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const std::size_t n = i == 0 ? 256 : g.between(3, 256);
        const bytes c = g.make(n, g.between(n, 50000));
        // Larger than one read block and one output block.
        const bytes in = g.input(g.between(1, 300000), i % 2 == 1);
        put("cond", c);
        put("in", in);
        const std::string msgs = counts(unsigned(n), unsigned(c.size()));
        const result rc = run({"c", "in", "z", "cond"});
        ASSERT_EQ(rc.status, 0) << rc.err;
        EXPECT_EQ(rc.out, msgs);
        const result rd = run({"d", "z", "back", "cond"});
        ASSERT_EQ(rd.status, 0) << rd.err;
        EXPECT_EQ(rd.out, msgs);
        EXPECT_EQ(get("back"), with_slots(c, in));

        // The other direction: arbitrary bytes are taken as a stream, decoded, and must compress
        // back to the same file. The length starts at 1 because an empty stream is an error.
        bytes f(g.between(1, 100000));
        for (auto& b : f) b = std::uint8_t(byte(g.rng));
        put("f", f);
        const result d = run({"d", "f", "fd", "cond"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(d.err, "");
        ASSERT_EQ(run({"c", "fd", "fz", "cond"}).status, 0);
        EXPECT_EQ(get("fz"), f);
    }
}

TEST_F(CondCli, AnotherConditionFileDecodesToOtherBytesWithoutError) {
    put("cond", ascii("abracadabra"));
    put("other", ascii("abracadabrabbbbbbbbbbb"));
    put("in", ascii("abracadabra"));
    ASSERT_EQ(run({"c", "in", "z", "cond"}).status, 0);
    const result r = run({"d", "z", "back", "other"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The other condition has the same five values, but 22 bytes instead of 11. The slots are
    // therefore equal and only the trained tree differs, which is enough to change the decoded
    // bytes.
    EXPECT_EQ(r.out, counts(5, 22));
    EXPECT_FALSE(get("back").empty());
    EXPECT_NE(get("back"), ascii("abracadabra"));
}

}  // namespace
