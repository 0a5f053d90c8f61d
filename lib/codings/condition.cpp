// Building a conditioned coding's starting point from condition bytes given
// in memory or read from a file.
#include "codings/condition.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <string>

#include "ahuff/ahuff.hpp"

#include "codings/stream_coder.hpp"
#include "model/symbol_coder.hpp"

#include <xxhash.h>

namespace ahuff::detail {

namespace {

constexpr std::size_t piece_size = std::size_t(1) << 16;

void check(const slot_table& t) {
    if (t.n < 3) throw error(error::kind::bad_condition, "the condition holds fewer than 3 distinct byte values");
}

void train_on(condition_state& st, std::span<const std::uint8_t> bytes) {
    const int* const slot = st.slots.value_to_slot.data();
    const std::uint8_t* const in = bytes.data();
    train_each(st.trained, bytes.size(), [slot, in](std::size_t i) { return std::uint32_t(slot[in[i]]); });
}

// Reads f from where it stands to its end, in pieces handed to use; returns
// the number of bytes.
template <class Use>
std::uint64_t read_pieces(std::FILE* f, Use&& use) {
    std::vector<std::uint8_t> buf(piece_size);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n) use(std::span<const std::uint8_t>(buf.data(), n));
        total += n;
        if (n < buf.size()) {
            if (std::ferror(f)) io_failure("cannot read condition file", errno);
            return total;
        }
    }
}

// A digest of each read, so that a file that changes between the two reads
// is refused instead of training a model the other side would not build.
// Both reads hand over the same pieces (all whole but the last), so the
// digest may follow them. It takes 8 bytes at a time in four lanes: a
// multiply per byte in one chain took a third of the time of training on
// a long condition.
struct digest {
    static constexpr std::uint64_t prime = 0x100000001b3u;
    std::uint64_t lane[4] = {0xcbf29ce484222325u, 0x84222325cbf29ce4u, 0x9e3779b97f4a7c15u, 0xc2b2ae3d27d4eb4fu};
    void add(std::span<const std::uint8_t> bytes) {
        const std::uint8_t* p = bytes.data();
        std::size_t n = bytes.size();
        for (; n >= 32; n -= 32, p += 32) {
            for (unsigned k = 0; k < 4; ++k) {
                std::uint64_t w;
                std::memcpy(&w, p + 8 * k, 8);
                lane[k] = std::rotl((lane[k] ^ w) * prime, 29);
            }
        }
        for (; n; --n, ++p) lane[0] = (lane[0] ^ *p) * prime;
    }
    bool operator==(const digest& o) const {
        return std::equal(std::begin(lane), std::end(lane), std::begin(o.lane));
    }
};

// The alphabet from the first read, the training from the second.
std::shared_ptr<const condition_state> read_twice(std::FILE* f, off_t start) {
    slot_table slots;
    digest first;
    // The XXH3 digest names the condition in framed streams; it is taken on
    // the first read, which is checked against the second.
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> xxh(XXH3_createState(), &XXH3_freeState);
    if (!xxh) throw std::bad_alloc();
    XXH3_64bits_reset(xxh.get());
    const std::uint64_t size = read_pieces(f, [&](std::span<const std::uint8_t> s) {
        slots.add(s);
        first.add(s);
        XXH3_64bits_update(xxh.get(), s.data(), s.size());
    });
    check(slots);
    if (fseeko(f, start, SEEK_SET) != 0) io_failure("cannot read condition file", errno);
    auto st = std::make_shared<condition_state>(slots);
    digest second;
    const std::uint64_t again = read_pieces(f, [&](std::span<const std::uint8_t> s) {
        train_on(*st, s);
        second.add(s);
    });
    if (again != size || !(second == first))
        throw error(error::kind::io, "the condition file changed while it was read");
    st->size = size;
    st->xxh3 = XXH3_64bits_digest(xxh.get());
    return st;
}

}  // namespace

std::shared_ptr<const condition_state> condition_from_bytes(std::vector<std::uint8_t> bytes) {
    slot_table slots;
    slots.add(bytes);
    check(slots);
    auto st = std::make_shared<condition_state>(slots);
    train_on(*st, bytes);
    st->size = bytes.size();
    st->xxh3 = XXH3_64bits(bytes.data(), bytes.size());
    st->bytes = std::move(bytes);
    return st;
}

std::shared_ptr<const condition_state> condition_from_file(std::FILE* f) {
    if (!f) io_failure("cannot read condition file", EBADF);
    const off_t start = ftello(f);
    if (start >= 0 && fseeko(f, start, SEEK_SET) == 0) return read_twice(f, start);
    // A pipe cannot be read twice: it is copied to a temporary file first,
    // so that memory stays small however long the condition is. Without
    // a temporary file, it is read into memory.
    std::FILE* tmp = std::tmpfile();
    if (!tmp) {
        std::vector<std::uint8_t> bytes;
        read_pieces(f, [&](std::span<const std::uint8_t> s) { bytes.insert(bytes.end(), s.begin(), s.end()); });
        return condition_from_bytes(std::move(bytes));
    }
    struct closer {
        std::FILE* f;
        ~closer() { std::fclose(f); }
    } guard{tmp};
    read_pieces(f, [tmp](std::span<const std::uint8_t> s) {
        if (std::fwrite(s.data(), 1, s.size(), tmp) != s.size()) io_failure("cannot write temporary file", errno);
    });
    if (std::fflush(tmp) != 0 || fseeko(tmp, 0, SEEK_SET) != 0) io_failure("cannot write temporary file", errno);
    return read_twice(tmp, 0);
}

}  // namespace ahuff::detail
