// Building a conditioned coding's starting point from condition bytes given
// in memory or read from a file.
#include "codings/condition.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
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

// The XXH3 digest of one read of the condition. It names the condition in
// framed streams, and the two reads are compared by it, so that a file that
// changes between them is refused instead of training a model the other
// side would not build.
class condition_digest {
public:
    condition_digest() : state_(XXH3_createState(), &XXH3_freeState) {
        if (!state_) throw std::bad_alloc();
        XXH3_64bits_reset(state_.get());
    }
    void add(std::span<const std::uint8_t> bytes) { XXH3_64bits_update(state_.get(), bytes.data(), bytes.size()); }
    std::uint64_t value() const { return XXH3_64bits_digest(state_.get()); }

private:
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state_;
};

// The alphabet from the first read, the training from the second.
std::shared_ptr<const condition_state> read_twice(std::FILE* f, off_t start) {
    slot_table slots;
    condition_digest first;
    const std::uint64_t size = read_pieces(f, [&](std::span<const std::uint8_t> s) {
        slots.add(s);
        first.add(s);
    });
    check(slots);
    if (fseeko(f, start, SEEK_SET) != 0) io_failure("cannot read condition file", errno);
    auto st = std::make_shared<condition_state>(slots);
    condition_digest second;
    const std::uint64_t again = read_pieces(f, [&](std::span<const std::uint8_t> s) {
        train_on(*st, s);
        second.add(s);
    });
    if (again != size || second.value() != first.value())
        throw error(error::kind::io, "the condition file changed while it was read");
    st->size = size;
    st->xxh3 = first.value();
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
