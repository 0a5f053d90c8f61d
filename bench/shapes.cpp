// Writes one input of a given shape to standard output, for bench/shaped.sh.
//
//   shapes NAME BYTES
//
// The shapes are the ones caches tuned on typical files can miss: short
// patterns repeated, runs of one byte, bytes of a few values, one value
// with the rest random, counts that make the tree deep, and, as streams
// handed to a decoder, bytes that hold few 1 bits. Random choices come from a fixed seed, so every run writes
// the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint64_t state = 0x9e3779b97f4a7c15u;
std::uint64_t next_random() {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545f4914f6cdd1du;
}

// Symbols 0..count-1 drawn with weights growing like the Fibonacci numbers,
// which gives a tree as deep as it can be for that many symbols.
std::vector<std::uint32_t> fibonacci_weights(int count) {
    std::vector<std::uint32_t> w{1, 1};
    while (int(w.size()) < count) w.push_back(w[w.size() - 1] + w[w.size() - 2]);
    return w;
}
std::uint32_t draw(const std::vector<std::uint32_t>& w, std::uint64_t total) {
    std::uint64_t r = next_random() % total;
    std::uint32_t i = 0;
    while (r >= w[i]) r -= w[i++];
    return i;
}

struct shape {
    const char* name;
    const char* what;
};
constexpr shape shapes[] = {
    {"ab", "the pattern ab repeated"},
    {"crlf", "the pair 0d 0a repeated"},
    {"abc", "the pattern abc repeated"},
    {"abcd", "the pattern abcd repeated"},
    {"abcde", "the pattern abcde repeated"},
    {"abcdefgh", "the pattern abcdefgh repeated"},
    {"run-a", "one byte, a, throughout"},
    {"run-00", "one byte, 00, throughout"},
    {"few4", "random bytes of 4 values (acgt)"},
    {"few16", "random bytes of 16 values"},
    {"cycle256", "the bytes 00 to ff over and over"},
    {"fib", "24 byte values drawn with Fibonacci weights (a deep tree)"},
    {"fib16", "pairs: 40 16-bit values drawn with Fibonacci weights"},
    {"cycle40", "40 byte values over and over (a pattern of a larger tree)"},
    {"skew", "nine bytes in ten one value, the others random"},
    {"geo", "bytes drawn with geometric weights (each value 3/4 as likely as the one before)"},
    {"random", "random bytes"},
    {"s-zeros", "stream: 00 throughout"},
    {"s-ff", "stream: ff throughout"},
    {"s-55", "stream: 55 throughout"},
    {"s-bit8", "stream: 00 with a 1 bit every 8 bytes"},
    {"s-bit64", "stream: 00 with a 1 bit every 64 bytes"},
    {"s-bit1024", "stream: 00 with a 1 bit every 1024 bytes"},
};

void pattern(std::string& out, std::size_t n, const std::string& p) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(p[i % p.size()]);
}

bool make(const std::string& name, std::size_t n, std::string& out) {
    out.reserve(n);
    if (name == "ab" || name == "abc" || name == "abcd" || name == "abcde" || name == "abcdefgh") {
        pattern(out, n, name);
    } else if (name == "crlf") {
        pattern(out, n, "\r\n");
    } else if (name == "run-a") {
        out.assign(n, 'a');
    } else if (name == "run-00" || name == "s-zeros") {
        out.assign(n, '\0');
    } else if (name == "s-ff") {
        out.assign(n, '\xff');
    } else if (name == "s-55") {
        out.assign(n, '\x55');
    } else if (name.rfind("s-bit", 0) == 0) {
        const std::size_t k = std::strtoul(name.c_str() + 5, nullptr, 10);
        out.assign(n, '\0');
        for (std::size_t i = k - 1; i < n; i += k) out[i] = '\x01';
    } else if (name == "few4") {
        for (std::size_t i = 0; i < n; ++i) out.push_back("acgt"[next_random() % 4]);
    } else if (name == "few16") {
        for (std::size_t i = 0; i < n; ++i) out.push_back(char('A' + next_random() % 16));
    } else if (name == "cycle256") {
        for (std::size_t i = 0; i < n; ++i) out.push_back(char(i & 0xff));
    } else if (name == "fib" || name == "fib16") {
        const bool wide = name == "fib16";
        const auto w = fibonacci_weights(wide ? 40 : 24);
        std::uint64_t total = 0;
        for (auto x : w) total += x;
        while (out.size() < n) {
            const std::uint32_t s = draw(w, total);
            if (!wide) {
                out.push_back(char('0' + s));
            } else {
                const std::uint32_t v = (s * 40503u) & 0xffff;  // spread over the alphabet
                out.push_back(char(v & 0xff));
                if (out.size() < n) out.push_back(char(v >> 8));
            }
        }
    } else if (name == "cycle40") {
        for (std::size_t i = 0; i < n; ++i) out.push_back(char(0x30 + i % 40));
    } else if (name == "skew") {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t r = next_random();
            out.push_back(r % 10 ? 'a' : char(r >> 56));
        }
    } else if (name == "geo") {
        // 3/4 each step: the tree's depth grows with the value, as in
        // sparse data and small counts.
        for (std::size_t i = 0; i < n; ++i) {
            unsigned v = 0;
            while (v < 255 && next_random() % 4 != 0) ++v;
            out.push_back(char(v));
        }
    } else if (name == "random") {
        for (std::size_t i = 0; i < n; ++i) out.push_back(char(next_random() >> 56));
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        for (const shape& s : shapes) std::printf("%s\t%s\n", s.name, s.what);
        return 0;
    }
    std::string out;
    if (argc != 3 || !make(argv[1], std::strtoul(argv[2], nullptr, 10), out)) {
        std::fputs("usage: shapes NAME BYTES | shapes list\n", stderr);
        return 2;
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
