// Writes the seed corpus of every fuzz target: make_corpus <folder> fills
// <folder>/<target>/ with one file per seed. The seeds are made here, from
// short samples and the library itself, rather than kept as binary files:
// texts, the framing's awkward tails, runs of 00 and 80, all byte values,
// skewed and random data, deep-tree counts, compressed streams of these,
// and the inputs of past findings (`regressions`, as hex text).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "ahuff/frame.hpp"
#include "tests/hex.hpp"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// A literal passed here ends at its first zero byte, because it becomes a std::string on the way,
// so samples holding 00 are written with hex() or built as byte vectors.
bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

using ahuff::testing::hex;

// The left operand is taken by value, so a chain such as head + bytes{7} + data keeps extending
// one temporary and leaves the named operands unchanged.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The name ends up in file names, so it may hold only characters that are valid there.
struct sample {
    std::string name;
    bytes data;
};

// Xorshift step that updates the caller's state in place. The state must not start at 0, since
// every shift and xor of 0 gives 0 again. With a fixed start the corpus comes out the same on each
// run.
std::uint32_t next(std::uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// The order matters to main, which takes the condition "prose" from index 5. New samples belong
// after that entry, or the index must move with it.
std::vector<sample> samples() {
    const std::string prose =
        "A compressed stream here carries no header and no length. Both sides build the same code "
        "tree as they go, one symbol at a time, and the last byte of the file tells where the last "
        "code bit lies. So every file of bytes is some stream, and decoding never fails.\n";
    std::vector<sample> v = {
        {"empty", {}},
        {"a", of("a")},
        {"abc", of("abc")},
        {"abracadabra", of("abracadabra")},
        {"aaaa", of("aaaa")},
        {"prose", of(prose)},
        {"prose3", of(prose + prose + prose)},
        {"00", hex("00")},
        {"80", hex("80")},
        {"ff", hex("ff")},
        {"00-00", hex("00 00")},
        {"41-00", hex("41 00")},
        {"00-80", hex("00 80")},
        {"41-00-80", hex("41 00 80")},
        {"80-00-00-00", hex("80 00 00 00")},
        {"00-00-80-00", hex("00 00 80 00")},
        {"00-80-00", hex("00 80 00")},
        {"01-00-00-00-02-00", hex("01 00 00 00 02 00")},
        {"41-00-42-00-43", hex("41 00 42 00 43")},
        {"c8-41", hex("c8 41")},
        {"12-80", hex("12 80")},
        {"ff-80", hex("ff 80")},
        {"80-80", hex("80 80")},
        {"zeros", bytes(3000, 0x00)},
        {"eighties", bytes(3000, 0x80)},
        {"zeros-then-80", bytes(700, 0x00) + bytes(9, 0x80)},
    };
    bytes all, down, alternating, random, skewed, fib;
    for (int i = 0; i < 256; ++i) all.push_back(std::uint8_t(i));
    for (int i = 255; i >= 0; --i) down.push_back(std::uint8_t(i));
    // Starting with 00 makes each low-first pair the wide symbol 0 + 256 * 0x80 = 0x8000.
    for (int i = 0; i < 1500; ++i) alternating.push_back(i % 2 ? 0x80 : 0x00);
    // One state serves both loops below, so changing the number of random bytes also changes the
    // skewed sample.
    std::uint32_t s = 12345;
    for (int i = 0; i < 2000; ++i) random.push_back(std::uint8_t(next(s)));
    for (int i = 0; i < 3000; ++i) {
        // Each further step has about one chance in three, so roughly two thirds of the bytes are
        // 'a'. The cap of 40 keeps the largest value at 97 + 40 = 137, within a byte.
        std::uint32_t k = 0;
        while (k < 40 && next(s) % 3 == 0) ++k;  // geometric: a few values dominate
        skewed.push_back(std::uint8_t('a' + k));
    }
    // Counts growing like the Fibonacci numbers: the tree becomes a chain.
    std::uint32_t a = 1, b = 1;
    for (std::uint8_t sym = 0; sym < 14; ++sym) {
        // The counts run 1, 1, 2, 3, 5 and so on up to 377 for the 14th value, 986 bytes in all.
        // The values are 17 apart, from 0 to 221.
        fib.insert(fib.end(), a, std::uint8_t(sym * 17));
        const std::uint32_t c = a + b;
        a = b;
        b = c;
    }
    v.push_back({"all-values", all});
    v.push_back({"all-values-down", down});
    v.push_back({"00-80-alternating", alternating});
    v.push_back({"random", random});
    v.push_back({"skewed", skewed});
    v.push_back({"fibonacci", fib});
    v.push_back({"all-values-then-prose", all + of(prose)});
    return v;
}

// Inputs of past findings, by target, as hex text.
struct regression {
    const char* target;
    const char* name;
    const char* hex;
};
const std::vector<regression> regressions = {
};

class corpus {
public:
    explicit corpus(fs::path root) : root_(std::move(root)) {}
    // Creates the target's folder on first use, so only targets that receive a seed get one.
    void add(const std::string& target, const std::string& name, const bytes& data) {
        const fs::path dir = root_ / target;
        fs::create_directories(dir);
        char prefix[16];
        // The counter starts at 0 for each new target. The number keeps seeds with equal names
        // apart and makes name order follow creation order, 0000- before 0001-.
        std::snprintf(prefix, sizeof prefix, "%04u-", count_[target]++);
        std::ofstream f(dir / (prefix + name), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        // A failed open is caught here as well, since writing to an unopened stream leaves it in a
        // failed state.
        if (!f) throw std::runtime_error("cannot write " + (dir / name).string());
    }

private:
    fs::path root_;
    std::map<std::string, unsigned> count_;
};

// Low byte first, as input::u16 reads it: 300 gives 2c 01. Bits above the 16th are dropped, which
// is why 65536 is passed as 0.
bytes u16(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    // Deletes everything under the given folder, including files this program did not make, so no
    // seed of an earlier run stays beside the newly numbered ones.
    fs::remove_all(root);
    corpus out(root);
    const auto all = samples();

    // bytecoder: N as one byte (0 stands for 256), then the split byte.
    for (const std::uint32_t n : {256u, 3u, 100u, 128u}) {
        const auto c = ahuff::coding::bytes(n);
        const bytes head = {std::uint8_t(n == 256 ? 0 : n)};
        for (const auto& s : all) {
            const std::string name = "n" + std::to_string(n) + "-" + s.name;
            // A split byte of 7 selects varying piece sizes for compressing, and 7 ^ 0xa5 = 0xa2
            // does so for decompressing. Only 0 feeds everything in one call.
            out.add("byte_roundtrip", name, head + bytes{7} + s.data);
            if (s.data.empty()) continue;
            out.add("byte_decode", name + ".z", head + bytes{7} + ahuff::compress(c, s.data));
            // The sample itself serves as the stream, as any non-empty bytes decode to something.
            if (n == 256) out.add("byte_decode", name, head + bytes{0} + s.data);
        }
    }
    // widecoder: N as two bytes (0 stands for 65536), then the split byte.
    for (const std::uint32_t n : {65536u, 3u, 256u, 300u}) {
        const auto c = ahuff::coding::wide(n);
        const bytes head = u16(n == 65536 ? 0 : n);
        for (const auto& s : all) {
            const std::string name = "n" + std::to_string(n) + "-" + s.name;
            out.add("wide_roundtrip", name, head + bytes{7} + s.data);
            if (s.data.empty()) continue;
            out.add("wide_decode", name + ".z", head + bytes{7} + ahuff::compress(c, s.data));
            if (n == 65536) out.add("wide_decode", name, head + bytes{0} + s.data);
        }
    }
    // condcoder: the condition's length (two bytes), the condition, then the
    // split byte.
    bytes every_value;
    for (int i = 0; i < 256; ++i) every_value.push_back(std::uint8_t(i));
    const std::vector<sample> conditions = {
        {"abcabc", of("abcabc")},
        {"aaaaabc", of("aaaaabc")},
        {"abracadabra", of("abracadabra")},
        {"every-value", every_value},
        {"prose", all[5].data},
        {"two-values", of("abab")},
    };
    for (const auto& cond : conditions) {
        // The length must match the bytes that follow, or the target would read the split byte
        // from the wrong place. For "every-value" it is 256, written 00 01.
        const bytes head = u16(std::uint32_t(cond.data.size())) + cond.data;
        for (const auto& s : all) {
            const std::string name = cond.name + "-" + s.name;
            out.add("cond_roundtrip", name, head + bytes{7} + s.data);
            // With two distinct values the coding refuses this condition, so the skip has to come
            // before it is built. The round trip seed above still exercises that refusal.
            if (cond.name == "two-values") continue;
            const auto c = ahuff::coding::conditioned(cond.data);
            const bytes z = ahuff::compress(c, s.data);
            // A non-empty sample can compress to nothing when none of its bytes has a slot, such
            // as "00" under "abcabc", so the stream is tested and not the sample.
            if (!z.empty()) out.add("cond_decode", name + ".z", head + bytes{7} + z);
            if (!s.data.empty() && (cond.name == "abcabc" || cond.name == "every-value"))
                out.add("cond_decode", name, head + bytes{0} + s.data);
        }
    }
    // Frames: the split byte, then frames of every coding, one after
    // another too, and bare data.
    {
        // The condition "abc" is the one the frame target decodes with; frames made under another
        // would be refused there.
        const std::vector<std::pair<std::string, ahuff::coding>> codings = {
            {"bytes", ahuff::coding::bytes()}, {"bytes100", ahuff::coding::bytes(100)},
            {"wide", ahuff::coding::wide()}, {"abc", ahuff::coding::conditioned(of("abc"))}};
        for (const auto& s : all) {
            for (const auto& [cname, c] : codings) {
                // Without lossy, samples that would not come back exactly are refused, such as
                // bytes of 100 or more under "bytes100".
                const bytes z = ahuff::frame_compress(c, s.data, {.lossy = true});
                out.add("frame_decode", cname + "-" + s.name, bytes{100} + z);
                // The target cuts at size * split / 256. Here 180 puts the cut about 70% of the
                // way in, inside the second frame, while 100 above cuts a single frame at about
                // 39%.
                out.add("frame_decode", cname + "-" + s.name + "-twice", bytes{180} + z + z);
            }
            // With 7, data shorter than 37 bytes is cut at 0, so the first piece is empty.
            out.add("frame_decode", "bare-" + s.name, bytes{7} + s.data);
        }
    }
    // The bit stream: a mode byte, then the payload.
    for (const auto& s : all) {
        out.add("bitstream", s.name, bytes{0} + s.data);
        out.add("bitstream", s.name + "-mixed", bytes{0x5b} + s.data);
        out.add("bitstream", s.name + "-long-run", bytes{0xff} + s.data);
    }
    // Written last, so adding an entry leaves the numbers of the other seeds unchanged. The
    // entry's target must be the folder name used for that target above.
    for (const auto& r : regressions) out.add(r.target, std::string("regression-") + r.name, hex(r.hex));
    return 0;
}
