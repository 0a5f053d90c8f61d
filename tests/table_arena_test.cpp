// The block that a large alphabet's tables share: what it hands out, what
// happens when it runs out, and that coding is the same whether its pages
// are huge or not (the advice on, off, or refused all take the same tables).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "model/table_arena.hpp"
#include "reference/literal_model.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using ahuff::table_arena;

// Restores the switch however a test ends.
struct huge_pages_set {
    bool was = table_arena::huge_pages_in_use();
    explicit huge_pages_set(bool on) { table_arena::use_huge_pages(on); }
    ~huge_pages_set() { table_arena::use_huge_pages(was); }
};

bool all_zero(const std::uint32_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST(TableArena, HandsOutAlignedZerosUntilFullOnOrOff) {
    struct row {
        bool huge;
        std::size_t bytes;
    };
    for (const row r : {row{true, table_arena::huge_min}, row{false, table_arena::huge_min},
                        row{true, 3 * table_arena::huge_page + 5}, row{true, 4096}}) {
        huge_pages_set set(r.huge);
        table_arena a(r.bytes);
        std::vector<void*> got;
        std::size_t total = 0;
        while (void* p = a.take(100000)) {
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % table_arena::align, 0u);
            ASSERT_TRUE(a.holds(p));
            ASSERT_TRUE(all_zero(static_cast<std::uint32_t*>(p), 100000 / 4));
            static_cast<std::uint32_t*>(p)[0] = 7;  // not seen by the next take
            got.push_back(p);
            total += 100000;
            ASSERT_LE(total, r.bytes + table_arena::huge_page) << r.bytes;
        }
        EXPECT_GE(total + 100000 + table_arena::align, r.bytes) << r.bytes;
        EXPECT_FALSE(a.holds(nullptr));
        if (!r.huge || r.bytes < table_arena::huge_min) {
            EXPECT_FALSE(a.advised()) << r.bytes;
        }
    }
}

// A table that outgrows the block takes its storage elsewhere and hands it
// back there; the block's own storage is never freed on its own (the
// sanitizers check both).
TEST(TableArena, TablesPastTheBlockFallBackAndFreeRightly) {
    auto arena = std::make_shared<table_arena>(table_arena::huge_min);
    ahuff::arena_allocator<std::uint32_t> alloc(arena);
    ahuff::arena_table<std::uint32_t> inside(table_arena::huge_min / 8, alloc);
    ahuff::arena_table<std::uint32_t> past(table_arena::huge_min, alloc);
    EXPECT_TRUE(arena->holds(inside.data()));
    EXPECT_FALSE(arena->holds(past.data()));
    EXPECT_TRUE(all_zero(past.data(), past.size()));
    ahuff::arena_table<std::uint32_t> plain;  // no block
    plain.swap(inside);
    EXPECT_TRUE(arena->holds(plain.data()));
    inside.resize(10);
    inside = ahuff::arena_table<std::uint32_t>();
}

// Inputs that reach most of a 65536-symbol tree's tables, so that its
// block is touched throughout.
bytes spread_input(unsigned seed, std::size_t n, unsigned spread) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0, spread);
    bytes in;
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(static_cast<int>(d(rng)));
        in.push_back(std::uint8_t(v >> 8));
        in.push_back(std::uint8_t(v));
    }
    return in;
}

TEST(TableArena, WideStreamsTheSameWithAndWithoutHugePages) {
    struct row {
        std::size_t symbols;
        unsigned spread;
        bool literal;  // also against the literal model (slow: small inputs only)
    };
    for (const row r : {row{3000, 20000, true}, row{200000, 3000, false}, row{300000, 30000, false}}) {
        const bytes in = spread_input(unsigned(r.symbols), r.symbols, r.spread);
        bytes with, without;
        {
            huge_pages_set set(true);
            with = ahuff::compress(ahuff::coding::wide(65536), in);
            ASSERT_EQ(ahuff::decompress(ahuff::coding::wide(65536), with), in) << r.symbols;
        }
        {
            huge_pages_set set(false);
            without = ahuff::compress(ahuff::coding::wide(65536), in);
            ASSERT_EQ(ahuff::decompress(ahuff::coding::wide(65536), without), in) << r.symbols;
        }
        ASSERT_EQ(with, without) << r.symbols;
        if (r.literal) {
            ASSERT_EQ(with, ahuff::literal::compress_wide(in, 65536)) << r.symbols;
        }
    }
}

}  // namespace
