// The public API: settings checked, the coding chosen, misuse refused.
#include "ahuff/ahuff.hpp"

#include <cerrno>

#include "codings/condition.hpp"
#include "codings/stream_coder.hpp"

namespace ahuff {

// Keeps detail::condition_state out of the public header, which only declares this type. The state
// is const and reference-counted, so copying a coding never copies the trained model.
struct coding::condition_data {
    explicit condition_data(std::shared_ptr<const detail::condition_state> s) : state(std::move(s)) {}
    std::shared_ptr<const detail::condition_state> state;
};

// What encoder and decoder hold: the coding's coder for their direction,
// until finish or a failed call.
class encoder::stream {
public:
    // Filled by the encoder's constructor right after the stream is made. live() dereferences it
    // without a test, so a non-null impl_ must come with a non-null coder.
    std::unique_ptr<detail::stream_coder> coder;
};
class decoder::stream {
public:
    std::unique_ptr<detail::stream_coder> coder;
};

namespace {

// Both bounds are inclusive: with max 256, sizes 3 and 256 pass while 2 and 257 throw. The private
// constructor does not check n, so this must run before it.
void check_size(std::uint32_t n, std::uint32_t max) {
    if (n < 3 || n > max)
        throw error(error::kind::bad_alphabet_size,
                    "alphabet size " + std::to_string(n) + " outside 3.." + std::to_string(max));
}

// condition() returns a reference, so the codings without a condition need an empty vector that
// outlives the call.
const std::vector<std::uint8_t> no_condition;

// A conditioned coding's starting point, or null for the other codings.
template <class Condition>
const detail::condition_state* state_of(const std::shared_ptr<const Condition>& c) {
    // Condition is deduced because condition_data is private to coding and cannot be named here.
    // The pointer is borrowed; the shared_ptr keeps ownership.
    return c ? c->state.get() : nullptr;
}

// A stream is over once finish has been called, or once any call has
// failed (a throwing sink included): a coder left in the middle of a symbol
// or a block would code garbage, so later calls are refused.
template <class Stream>
detail::stream_coder& live(const std::unique_ptr<Stream>& impl) {
    // A null impl also means that the encoder or decoder was moved from, so using such an object
    // throws the same error.
    if (!impl) throw error(error::kind::finished, "the stream was already finished, or a call on it failed");
    return *impl->coder;
}

template <class Stream>
void feed_or_fail(std::unique_ptr<Stream>& impl, const void* data, std::size_t n, byte_sink& out) {
    detail::stream_coder& coder = live(impl);
    try {
        coder.feed(static_cast<const std::uint8_t*>(data), n, out);
    } catch (...) {
        // Dropping the coder makes live() refuse every later call. The bare throw then passes on
        // the original exception with its type intact.
        impl.reset();
        throw;
    }
}

template <class Stream>
void finish_once(std::unique_ptr<Stream>& impl, byte_sink& out) {
    // Called for its check alone; the returned coder is not needed.
    live(impl);
    // Ownership moves out before the coder runs, so impl is already null whether finish returns or
    // throws, and no catch block is needed.
    std::unique_ptr<Stream> last = std::move(impl);
    last->coder->finish(out);
}

}  // namespace

coding coding::bytes(std::uint32_t n) {
    check_size(n, 256);
    return coding(kind::bytes, n, nullptr);
}

coding coding::wide(std::uint32_t n) {
    check_size(n, 65536);
    return coding(kind::wide, n, nullptr);
}

coding coding::from_condition(std::shared_ptr<const condition_data> c) {
    // Read before c is moved from. Inside the argument list below, the order of evaluation is
    // unspecified and c could already be empty.
    const std::uint32_t n = c->state->slots.n;
    return coding(kind::conditioned, n, std::move(c));
}

coding coding::conditioned(std::vector<std::uint8_t> condition) {
    return from_condition(std::make_shared<const condition_data>(detail::condition_from_bytes(std::move(condition))));
}

coding coding::conditioned_from(std::FILE* condition) {
    return from_condition(std::make_shared<const condition_data>(detail::condition_from_file(condition)));
}

const std::vector<std::uint8_t>& coding::condition() const noexcept {
    return condition_ ? condition_->state->bytes : no_condition;
}

std::uint64_t coding::condition_size() const noexcept { return condition_ ? condition_->state->size : 0; }

std::uint64_t coding::condition_digest() const noexcept { return condition_ ? condition_->state->xxh3 : 0; }

bool coding::in_condition(std::uint8_t b) const noexcept {
    // Without a condition the first test settles the result, so condition_ is dereferenced only
    // when it is set.
    return !condition_ || condition_->state->slots.value_to_slot[b] != detail::slot_table::no_slot;
}

encoder::encoder(const coding& c) : impl_(std::make_unique<stream>()) {
    impl_->coder = detail::coding_for(c.type()).make_encoder({c.alphabet_size(), state_of(c.condition_)});
}
// Defaulted here and not in the header because unique_ptr must see the complete stream type to
// delete it.
encoder::~encoder() = default;
encoder::encoder(encoder&&) noexcept = default;
encoder& encoder::operator=(encoder&&) noexcept = default;

void encoder::feed(const void* data, std::size_t n, byte_sink& out) { feed_or_fail(impl_, data, n, out); }
void encoder::feed(const void* data, std::size_t n, std::vector<std::uint8_t>& out) {
    vector_sink sink(out);
    feed(data, n, sink);
}
void encoder::finish(byte_sink& out) { finish_once(impl_, out); }
void encoder::finish(std::vector<std::uint8_t>& out) {
    vector_sink sink(out);
    finish(sink);
}

decoder::decoder(const coding& c) : impl_(std::make_unique<stream>()) {
    impl_->coder = detail::coding_for(c.type()).make_decoder({c.alphabet_size(), state_of(c.condition_)});
}
decoder::~decoder() = default;
decoder::decoder(decoder&&) noexcept = default;
decoder& decoder::operator=(decoder&&) noexcept = default;

void decoder::feed(const void* data, std::size_t n, byte_sink& out) { feed_or_fail(impl_, data, n, out); }
void decoder::feed(const void* data, std::size_t n, std::vector<std::uint8_t>& out) {
    vector_sink sink(out);
    feed(data, n, sink);
}
void decoder::finish(byte_sink& out) { finish_once(impl_, out); }
void decoder::finish(std::vector<std::uint8_t>& out) {
    vector_sink sink(out);
    finish(sink);
}

std::vector<std::uint8_t> compress(const coding& c, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    encoder e(c);
    e.feed(data.data(), data.size(), out);
    e.finish(out);
    return out;
}

std::vector<std::uint8_t> decompress(const coding& c, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    decoder d(c);
    d.feed(data.data(), data.size(), out);
    d.finish(out);
    return out;
}

namespace {

class file_sink final : public byte_sink {
public:
    explicit file_sink(std::FILE* f) : f_(f) {}
    void write(const std::uint8_t* data, std::size_t n) override {
        // fwrite returns less than n only on an error. The exception leaves through the coder's
        // feed or finish, after which the coder is gone.
        if (std::fwrite(data, 1, n, f_) != n) detail::io_failure("cannot write output", errno);
    }

private:
    std::FILE* f_;
};

template <class Coder>
void run(Coder& coder, std::FILE* in, std::FILE* out) {
    file_sink sink(out);
    std::vector<std::uint8_t> buf(1 << 16);
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
        if (n) coder.feed(buf.data(), n, sink);
        // A short read means end or error, so ferror tells them apart. An input of 70000 bytes
        // comes as 65536 and 4464, and the second read ends the loop; one of exactly 65536 needs a
        // further read that gives 0.
        if (n < buf.size()) {
            if (std::ferror(in)) detail::io_failure("cannot read input", errno);
            break;
        }
    }
    coder.finish(sink);
    // stdio may hold the last bytes in its own buffer, so a full disk can show up only at this
    // flush.
    if (std::fflush(out) != 0 || std::ferror(out)) detail::io_failure("cannot write output", errno);
}

}  // namespace

void compress(const coding& c, std::FILE* in, std::FILE* out) {
    encoder e(c);
    run(e, in, out);
}

void decompress(const coding& c, std::FILE* in, std::FILE* out) {
    decoder d(c);
    run(d, in, out);
}

}  // namespace ahuff
