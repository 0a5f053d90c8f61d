// Micro-benchmarks of the hot paths: bit output, bit input, symbol encode,
// symbol decode and the tree update, at N = 256 and 65536, and the last
// three again on a settled tree at N = 256.
//
// Symbols follow a Zipf law over the alphabet, which gives trees of the
// depth real data gives (about 5 bits per symbol at N = 256, like text,
// and about 12 at N = 65536). Each iteration codes a block of 2^20
// symbols; the rates are symbols (or code words) per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "bitstream/code_bits.hpp"
#include "model/symbol_coder.hpp"

namespace {

constexpr std::size_t block = std::size_t(1) << 20;

std::vector<std::uint32_t> zipf_symbols(std::uint32_t n, std::size_t count, unsigned seed) {
    std::vector<double> cdf(n);
    double sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) cdf[i] = sum += 1.0 / (i + 1);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, sum);
    // A fixed shuffle of the ranks, so that the heavy symbols are not the
    // small values.
    std::vector<std::uint32_t> rank(n);
    for (std::uint32_t i = 0; i < n; ++i) rank[i] = i;
    std::shuffle(rank.begin(), rank.end(), rng);
    std::vector<std::uint32_t> v(count);
    for (auto& s : v) s = rank[std::uint32_t(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin())];
    return v;
}

class null_sink final : public ahuff::byte_sink {
public:
    void write(const std::uint8_t* data, std::size_t n) override {
        benchmark::DoNotOptimize(data);
        bytes += n;
    }
    std::size_t bytes = 0;
};

class keep_sink final : public ahuff::byte_sink {
public:
    void write(const std::uint8_t* data, std::size_t n) override { v.insert(v.end(), data, data + n); }
    std::vector<std::uint8_t> v;
};

// Code words as the model hands them over: 1 to 16 bits, short ones often.
struct code_word {
    std::uint64_t bits;
    unsigned count;
};

std::vector<code_word> code_words(std::size_t count) {
    std::mt19937_64 rng(7);
    std::geometric_distribution<unsigned> len(0.2);
    std::vector<code_word> v(count);
    for (auto& c : v) {
        c.count = 1 + len(rng) % 16;
        c.bits = rng() & ((std::uint64_t(1) << c.count) - 1);
    }
    return v;
}

void BM_BitOutput(benchmark::State& state) {
    const auto words = code_words(block);
    null_sink sink;
    for (auto _ : state) {
        ahuff::code_bit_writer w;
        w.open_writer(&sink);
        for (const code_word& c : words) {
            w.begin_symbol_out();
            w.put_code_bits(c.bits, c.count);
        }
        w.finish_output();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * block));
}
BENCHMARK(BM_BitOutput);

// The reader's word path: a look at the next 64 bits, then a skip over one
// code word.
void BM_BitInput(benchmark::State& state) {
    const auto words = code_words(block);
    keep_sink file;
    {
        ahuff::code_bit_writer w;
        w.open_writer(&file);
        for (const code_word& c : words) w.put_code_bits(c.bits | 1, c.count);
        w.finish_output();
    }
    for (auto _ : state) {
        ahuff::bit_byte r;
        r.open_reader();
        r.append_input(file.v.data(), file.v.size());
        r.end_input();
        std::uint64_t x = 0;
        for (const code_word& c : words) {
            x ^= r.peek64();
            r.skip(c.count);
        }
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * block));
}
BENCHMARK(BM_BitInput);

// The model each run starts from: fresh (trained == nullptr) or, for the
// settled runs below, a copy of a trained one.
ahuff::model start_model(std::uint32_t n, const ahuff::model* trained) {
    return trained ? *trained : ahuff::model(n);
}

void run_encode(benchmark::State& state, const ahuff::model* trained) {
    const auto n = std::uint32_t(state.range(0));
    const auto in = zipf_symbols(n, block, 1);
    const ahuff::model from = start_model(n, trained);
    null_sink sink;
    for (auto _ : state) {
        state.PauseTiming();
        ahuff::symbol_encoder enc(from);
        enc.open(&sink);
        state.ResumeTiming();
        for (std::uint32_t s : in) enc.encode(s);
        enc.finish();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * block));
}

void run_decode(benchmark::State& state, const ahuff::model* trained) {
    const auto n = std::uint32_t(state.range(0));
    const auto in = zipf_symbols(n, block, 1);
    const ahuff::model from = start_model(n, trained);
    keep_sink file;
    {
        ahuff::symbol_encoder enc(from);
        enc.open(&file);
        for (std::uint32_t s : in) enc.encode(s);
        enc.finish();
    }
    for (auto _ : state) {
        state.PauseTiming();
        ahuff::symbol_decoder dec(from);
        state.ResumeTiming();
        dec.feed(file.v.data(), file.v.size());
        dec.end_input();
        std::uint32_t s = 0, sum = 0;
        for (;;) {
            const auto st = dec.next(s);
            if (st == ahuff::symbol_decoder::step::ended) break;
            sum += s;
            if (st == ahuff::symbol_decoder::step::last_symbol) break;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * block));
}

// The update alone (code_known without the bits), on a tree that has seen
// every symbol of the block at least once before.
void run_update(benchmark::State& state, const ahuff::model* trained) {
    struct drop {
        void put_code_bits(std::uint64_t, unsigned) {}
    } none;
    const auto n = std::uint32_t(state.range(0));
    const auto in = zipf_symbols(n, block, 1);
    for (auto _ : state) {
        state.PauseTiming();
        ahuff::model m = start_model(n, trained);
        for (std::uint32_t s : in)
            if (m.tree.is_new(s)) ahuff::encode_symbol(m.tree, m.pool, none, s);
        state.ResumeTiming();
        for (std::uint32_t s : in) m.tree.raise_known(s);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * block));
}

void BM_SymbolEncode(benchmark::State& state) { run_encode(state, nullptr); }
void BM_SymbolDecode(benchmark::State& state) { run_decode(state, nullptr); }
void BM_TreeUpdate(benchmark::State& state) { run_update(state, nullptr); }
BENCHMARK(BM_SymbolEncode)->Arg(256)->Arg(65536);
BENCHMARK(BM_SymbolDecode)->Arg(256)->Arg(65536);
BENCHMARK(BM_TreeUpdate)->Arg(256)->Arg(65536);

// The same three on a settled tree: the model has taken 2^23 symbols of
// the same law first, as it would have a few MB into a file. There the
// raises of most symbols' ancestors are deferred.
const ahuff::model* settled(std::uint32_t n) {
    static std::vector<std::pair<std::uint32_t, ahuff::model>> cache;
    for (const auto& [k, m] : cache)
        if (k == n) return &m;
    ahuff::model m(n);
    for (std::uint32_t s : zipf_symbols(n, std::size_t(1) << 23, 2)) ahuff::train_model(m, s);
    cache.emplace_back(n, std::move(m));
    return &cache.back().second;
}

void BM_SettledEncode(benchmark::State& state) { run_encode(state, settled(std::uint32_t(state.range(0)))); }
void BM_SettledDecode(benchmark::State& state) { run_decode(state, settled(std::uint32_t(state.range(0)))); }
void BM_SettledTreeUpdate(benchmark::State& state) { run_update(state, settled(std::uint32_t(state.range(0)))); }
BENCHMARK(BM_SettledEncode)->Arg(256);
BENCHMARK(BM_SettledDecode)->Arg(256);
BENCHMARK(BM_SettledTreeUpdate)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
