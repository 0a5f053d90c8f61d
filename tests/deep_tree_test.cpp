// Trees deeper than 32 levels, through each program.
//
// Counts that grow like the Fibonacci numbers (1, 1, 2, 3, 5, ...) make the
// adaptive tree a chain, the deepest shape a Huffman tree can take for a
// given number of symbols: with k such symbols the least frequent leaves
// (and, while symbols are unseen, the escape node) lie about k levels down.
// Past 32 levels a path no longer fits one 32-bit word under a marker bit.
// For each program the compressed file must be exactly what the literal
// coder makes (it gathers a path of any length, edge by edge), and the
// program must decompress it back to the input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "reference/literal_model.hpp"

namespace {

using namespace ahuff::testing;

// Value i taken F(i+1) - less times, where F(1), F(2), ... = 1, 1, 2, 3, 5,
// ..., shuffled by a fixed generator of our own (so that the sequence is the
// same everywhere).
std::vector<std::uint32_t> fibonacci_mix(const std::vector<std::uint32_t>& values, std::uint64_t less = 0) {
    std::vector<std::uint32_t> v;
    std::uint64_t a = 1, b = 1;
    for (const std::uint32_t x : values) {
        v.insert(v.end(), a - less, x);
        const std::uint64_t c = a + b;
        a = b;
        b = c;
    }
    std::uint64_t s = 88172645463325252ull;
    for (std::size_t i = v.size(); i > 1; --i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        std::swap(v[i - 1], v[s % i]);
    }
    return v;
}

// The longest path, in edges, that coding `symbols` sends, measured on the
// literal model (the path of a new symbol is the escape node's).
std::size_t deepest_path(ahuff::literal::model& m, const std::vector<std::uint32_t>& symbols) {
    std::size_t deepest = 0;
    for (const std::uint32_t s : symbols) {
        std::size_t depth = 0;
        for (std::uint32_t x = m.at(s).weight == 0 ? m.tree.escape : s; m.at(x).parent != 0; x = m.at(x).parent) ++depth;
        deepest = std::max(deepest, depth);
        m.encode_symbol(s, [](int) {});
    }
    return deepest;
}

class DeepTree : public ::testing::Test {
protected:
    // Runs the program with a mode letter and file names inside the scratch
    // folder; the status must be 0.
    void run_ok(const std::string& program, const char* mode, const std::vector<std::string>& files) {
        std::string line = quote(program) + " " + mode;
        for (const auto& f : files) line += " " + quote(dir.path(f));
        const result r = dir.run(line);
        ASSERT_EQ(r.status, 0) << line << "\n" << r.err;
    }

    scratch dir;
};

// 33 byte values with Fibonacci counts, then new values, which take the
// escape node's path (33 edges) and a pool code, and the rarest value again.
TEST_F(DeepTree, Bytecoder) {
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < 33; ++i) values.push_back((7 * i + 3) % 256);
    std::vector<std::uint32_t> symbols = fibonacci_mix(values);
    for (const std::uint32_t s : {250u, 251u, 252u, values[0], values[1], 253u, values[0]}) symbols.push_back(s);

    ahuff::literal::model m(256);
    const std::size_t deepest = deepest_path(m, symbols);
    RecordProperty("deepest_path", int(deepest));
    ASSERT_GT(deepest, 32u);

    const bytes in(symbols.begin(), symbols.end());
    write_file(dir / "in", in);
    run_ok(BYTECODER_PATH, "c", {"in", "z"});
    EXPECT_EQ(read_file(dir / "z"), ahuff::literal::compress_bytes(in, 256));
    run_ok(BYTECODER_PATH, "d", {"z", "back"});
    EXPECT_EQ(read_file(dir / "back"), in);
}

// The same with pair symbols spread over the alphabet, ending in an input
// of even length whose tail asks for the closing symbol (00 80).
TEST_F(DeepTree, Widecoder) {
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < 33; ++i) values.push_back(0x0101 + i * 1987);
    std::vector<std::uint32_t> symbols = fibonacci_mix(values);
    for (const std::uint32_t s : {0xfe00u, 0xfe01u, values[0], 0xfe02u, values[1], values[0], 0x8000u})
        symbols.push_back(s);

    ahuff::literal::model m(65536);
    const std::size_t deepest = deepest_path(m, symbols);
    RecordProperty("deepest_path", int(deepest));
    ASSERT_GT(deepest, 32u);

    bytes in;
    for (const std::uint32_t s : symbols) {
        in.push_back(std::uint8_t(s));
        in.push_back(std::uint8_t(s >> 8));
    }
    write_file(dir / "in", in);
    run_ok(WIDECODER_PATH, "c", {"in", "z"});
    EXPECT_EQ(read_file(dir / "z"), ahuff::literal::compress_wide(in, 65536));
    run_ok(WIDECODER_PATH, "d", {"z", "back"});
    EXPECT_EQ(read_file(dir / "back"), in);
}

// After training every slot has its leaf and there is no escape node, so a
// chain of k leaves is k-1 deep: 34 values, each once in the condition and
// one time less than its Fibonacci number in the data, so that the counts
// the tree sees are Fibonacci numbers; then the rarest values again.
TEST_F(DeepTree, Condcoder) {
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < 34; ++i) values.push_back((11 * i + 5) % 256);
    const bytes condition(values.begin(), values.end());
    std::vector<std::uint32_t> data = fibonacci_mix(values, 1);
    for (const std::uint32_t s : {values[0], values[1], values[0], values[2]}) data.push_back(s);

    ahuff::literal::cond_coder c(condition);
    std::vector<std::uint32_t> slots;
    for (const std::uint32_t b : data) slots.push_back(std::uint32_t(c.value_to_slot[b]));
    const std::size_t deepest = deepest_path(*c.m, slots);
    RecordProperty("deepest_path", int(deepest));
    ASSERT_GT(deepest, 32u);

    const bytes in(data.begin(), data.end());
    write_file(dir / "in", in);
    write_file(dir / "cond", condition);
    run_ok(CONDCODER_PATH, "c", {"in", "z", "cond"});
    EXPECT_EQ(read_file(dir / "z"), ahuff::literal::compress_cond(in, condition));
    run_ok(CONDCODER_PATH, "d", {"z", "back", "cond"});
    EXPECT_EQ(read_file(dir / "back"), in);
}

}  // namespace
