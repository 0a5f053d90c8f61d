// The framed format: a header, the bare stream in chunks, an end mark and
// a trailer with the content's length and checksum. The bytes are laid out
// in docs/format.md; this file is their one writer and one reader.
#include "ahuff/frame.hpp"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "api/exact_check.hpp"

namespace ahuff {

// Holds the check behind a pointer. Moving from an exactness_check leaves that pointer null, and
// can_lose, feed and finish use it untested, so they need an object that still has its state.
struct exactness_check::state {
    explicit state(const coding& c) : check(c) {}
    detail::exact_check check;
};

exactness_check::exactness_check(const coding& c) : c_(std::make_unique<state>(c)) {}
exactness_check::~exactness_check() = default;
exactness_check::exactness_check(exactness_check&&) noexcept = default;
exactness_check& exactness_check::operator=(exactness_check&&) noexcept = default;
bool exactness_check::can_lose() const noexcept { return c_->check.can_lose(); }
void exactness_check::feed(const void* data, std::size_t n) { c_->check.feed(static_cast<const std::uint8_t*>(data), n); }
void exactness_check::finish() { c_->check.finish(); }

namespace {

constexpr std::array<std::uint8_t, 4> magic = {0x89, 'A', 'H', 'Z'};
constexpr std::uint8_t version = 1;
constexpr std::uint8_t flag_lossy = 0x01;
// magic, version, coding, flags, N
constexpr std::size_t fixed_header = 4 + 1 + 1 + 1 + 4;
// condition length and digest, for the conditioned coding
constexpr std::size_t condition_fields = 8 + 8;
constexpr std::size_t header_check = 4;
constexpr std::size_t trailer_size = 8 + 8;
// The encoder's chunks; readers take any length up to the limit, which
// only serves to call a damaged length what it is.
constexpr std::size_t chunk_size = std::size_t(1) << 16;
constexpr std::uint32_t max_chunk = std::uint32_t(1) << 24;

// These numbers are stored in the header. header_size tests for 2, take_header refuses more than 2
// and start_frame maps them back, so a new kind must be added in all of these places.
std::uint8_t coding_byte(coding::kind k) {
    switch (k) {
    case coding::kind::bytes: return 0;
    case coding::kind::wide: return 1;
    case coding::kind::conditioned: return 2;
    }
    return 0;
}

// Writes the lowest byte first whatever the machine's own order is: 0x010203 with n = 4 becomes 03
// 02 01 00. n is at most 8, the width of v.
void put_le(std::uint8_t* p, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// Undoes put_le by starting at the highest byte: 00 00 01 00 gives 1 << 16, or 65536, the length
// of a full chunk from the encoder.
std::uint64_t get_le(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Keeps the low 32 bits of XXH3-64, as the header has 4 bytes for its check.
std::uint32_t check_of(const std::uint8_t* p, std::size_t n) { return std::uint32_t(XXH3_64bits(p, n)); }

using why = frame_error::reason;
[[noreturn]] void bad(why r, const std::string& what) { throw frame_error(r, what); }

// A running XXH3-64 and byte count of what passes.
class content_hash {
public:
    content_hash() : st_(XXH3_createState()) {
        // XXH3_createState returns null when it cannot allocate, and the calls below need a real
        // state.
        if (!st_) throw std::bad_alloc();
        XXH3_64bits_reset(st_);
    }
    ~content_hash() { XXH3_freeState(st_); }
    // The object owns st_ and frees it, so a copy would free the same state twice.
    content_hash(const content_hash&) = delete;
    content_hash& operator=(const content_hash&) = delete;
    void add(const std::uint8_t* p, std::size_t n) {
        XXH3_64bits_update(st_, p, n);
        size_ += n;
    }
    // Lets the decoder use one hash for frame after frame; the byte count has to restart together
    // with the digest.
    void reset() {
        XXH3_64bits_reset(st_);
        size_ = 0;
    }
    std::uint64_t digest() const { return XXH3_64bits_digest(st_); }
    std::uint64_t size() const { return size_; }

private:
    XXH3_state_t* st_;
    std::uint64_t size_ = 0;
};

// Hashes what passes, and hands it on unless there is nowhere to go.
class hashing_sink final : public byte_sink {
public:
    explicit hashing_sink(content_hash& h) : h_(h) {}
    void write(const std::uint8_t* data, std::size_t n) override {
        h_.add(data, n);
        // next_ stays null in the encoder, where the shadow's output is only hashed. The decoder
        // points it at the caller's sink before each use, because that sink may differ from call
        // to call.
        if (next_) next_->write(data, n);
    }
    byte_sink* next_ = nullptr;

private:
    content_hash& h_;
};

// After an exception the object is of no further use, as the bare coders
// are after finish.
template <class State>
State& live(const std::unique_ptr<State>& s) {
    // The pointer is null once frame_encoder::finish has dropped the state, or after a move.
    // broken covers a call that threw and a decoder that has finished. Both are reported as the
    // same error.
    if (!s || s->broken) throw error(error::kind::finished, "the stream was already finished");
    return *s;
}

// Marks the state broken unless the call completes.
struct call_guard {
    // A reference into the state, which the destructor writes unless done is set. The state must
    // therefore outlive the guard, or done must be true before the state goes.
    bool& broken;
    bool done = false;
    ~call_guard() {
        if (!done) broken = true;
    }
};

}  // namespace

// ---- encoder ---------------------------------------------------------------

// The bare encoder writes into chunk, which goes out as a chunk when full.
// With lossy on a coding that can lose, a decoder runs on the chunks as
// they go out, and the checksum covers what it gives back.
struct frame_encoder::state final : byte_sink {
    state(const coding& c, frame_options o)
        : enc(c), check(c), hashed(hash) {
        // Without a shadow, feed and finish run the exactness check instead, which returns at once
        // when the coding can lose nothing.
        if (o.lossy && check.can_lose()) shadow.emplace(c);
        chunk.reserve(chunk_size);
        // Sized for the longest header: 11 fixed bytes, 16 for a condition and 4 of check make 31.
        // The other codings use 15 of them.
        std::uint8_t h[fixed_header + condition_fields + header_check];
        std::memcpy(h, magic.data(), magic.size());
        h[4] = version;
        h[5] = coding_byte(c.type());
        // Records what was asked for: with a coding that can lose nothing the flag is still set,
        // though no shadow runs.
        h[6] = o.lossy ? flag_lossy : 0;
        put_le(h + 7, c.alphabet_size(), 4);
        std::size_t n = fixed_header;
        if (c.type() == coding::kind::conditioned) {
            put_le(h + n, c.condition_size(), 8);
            put_le(h + n + 8, c.condition_digest(), 8);
            n += condition_fields;
        }
        // The check covers the n bytes before it, so it has to be computed after the last field is
        // in place.
        put_le(h + n, check_of(h, n), 4);
        header.assign(h, h + n + header_check);
    }

    // Called by the bare encoder through byte_sink. With 65530 bytes held and 10 arriving, the
    // first pass takes 6 and sends the chunk, and the second puts 4 into the next. A full chunk is
    // flushed at once, so there is room for at least one byte on each pass.
    void write(const std::uint8_t* data, std::size_t n) override {
        while (n) {
            const std::size_t take = std::min(n, chunk_size - chunk.size());
            chunk.insert(chunk.end(), data, data + take);
            data += take;
            n -= take;
            if (chunk.size() == chunk_size) flush_chunk();
        }
    }

    // The header goes out with the first bytes of output, or at the end.
    void flush_chunk() {
        if (!header.empty()) {
            out->write(header.data(), header.size());
            // An empty header is the sign that it has been written, which keeps later chunks from
            // repeating it.
            header.clear();
        }
        // A chunk of length 0 would be read as the end mark, so an empty buffer must not be
        // written out.
        if (chunk.empty()) return;
        if (shadow) shadow->feed(chunk.data(), chunk.size(), hashed);
        std::uint8_t len[4];
        put_le(len, chunk.size(), 4);
        out->write(len, 4);
        out->write(chunk.data(), chunk.size());
        chunk.clear();
    }

    encoder enc;
    detail::exact_check check;
    std::optional<decoder> shadow;
    content_hash hash;
    hashing_sink hashed;  // the shadow decoder's output, into hash
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> chunk;
    // The caller's sink, borrowed for one call: feed and finish set it before the encoder can
    // write.
    byte_sink* out = nullptr;
    bool broken = false;
};

frame_encoder::frame_encoder(const coding& c, frame_options o) : s_(std::make_unique<state>(c, o)) {}
frame_encoder::~frame_encoder() = default;
frame_encoder::frame_encoder(frame_encoder&&) noexcept = default;
frame_encoder& frame_encoder::operator=(frame_encoder&&) noexcept = default;

void frame_encoder::feed(const void* data, std::size_t n, byte_sink& out) {
    state& s = live(s_);
    call_guard guard{s.broken};
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Without a shadow the input is known to come back unchanged, so hashing it equals hashing the
    // decoded content. With one, hash is filled by the shadow's output, and adding the input as
    // well would count the content twice.
    if (!s.shadow) {
        s.check.feed(p, n);  // throws before anything of it is coded
        s.hash.add(p, n);
    }
    s.out = &out;
    // The state is itself the sink here: the encoder's output comes back through state::write,
    // which collects it and passes full chunks to out.
    s.enc.feed(p, n, s);
    guard.done = true;
}

void frame_encoder::feed(const void* data, std::size_t n, std::vector<std::uint8_t>& out) {
    vector_sink sink(out);
    feed(data, n, sink);
}

void frame_encoder::finish(byte_sink& out) {
    state& s = live(s_);
    call_guard guard{s.broken};
    // Comes before the encoder is closed, so an ending that would be lost throws before the last
    // chunk and the trailer are written. Chunks from earlier feeds may already be out.
    if (!s.shadow) s.check.finish();
    s.out = &out;
    s.enc.finish(s);
    // Sends the partly filled chunk, and the header too if nothing has gone out yet. It must
    // precede the shadow's finish, as the shadow gets its data from flush_chunk.
    s.flush_chunk();
    if (s.shadow) {
        // An input whose every byte was dropped gives an empty stream,
        // which decodes to nothing.
        try {
            s.shadow->finish(s.hashed);
        } catch (const error& e) {
            if (e.code() != error::kind::empty_stream) throw;
        }
    }
    // The first 4 bytes stay zero and are the end mark, a chunk length of 0. The content's length
    // follows at 4 and its digest at 12, 20 bytes in all.
    std::uint8_t tail[4 + trailer_size] = {};
    put_le(tail + 4, s.hash.size(), 8);
    put_le(tail + 12, s.hash.digest(), 8);
    out.write(tail, sizeof tail);
    // Must be set before the reset below: the guard is destroyed after the state it refers to, and
    // with done true it leaves broken alone.
    guard.done = true;
    s_.reset();
}

void frame_encoder::finish(std::vector<std::uint8_t>& out) {
    vector_sink sink(out);
    finish(sink);
}

// ---- decoder ---------------------------------------------------------------

struct frame_decoder::state {
    // A frame goes from header to chunk_length, then alternates between payload and chunk_length
    // until a length of 0 leads to trailer. After the trailer the phase is header again, so frames
    // may follow one another.
    enum class phase { header, chunk_length, payload, trailer };

    state(std::optional<coding> c, options o) : condition(std::move(c)), opts(o), hashed(hash) {}

    // Gathers up to `want` bytes of a field into field; true when complete.
    bool gather(const std::uint8_t*& p, const std::uint8_t* end, std::size_t want) {
        // take_header asks for two growing sizes and starts over on each feed, so field may
        // already be past the first one. Without this test the subtraction below would wrap
        // around.
        if (field.size() >= want) return true;
        const std::size_t take = std::min<std::size_t>(want - field.size(), std::size_t(end - p));
        field.insert(field.end(), p, p + take);
        p += take;
        return field.size() == want;
    }

    // The result is 15, or 31 when the coding byte is 2. It is only meaningful once that byte has
    // been gathered, which take_header ensures by asking for the fixed part first.
    std::size_t header_size() const {
        return fixed_header + (field.size() > 5 && field[5] == 2 ? condition_fields : 0) + header_check;
    }

    void take_header(const std::uint8_t*& p, const std::uint8_t* end) {
        // The magic first, byte by byte, so that other data is called so
        // however short it is.
        while (field.size() < magic.size() && p < end) {
            if (*p != magic[field.size()])
                bad(why::not_a_frame, frames.empty() ? "not in the ahz format (wrong magic number)"
                                   : "trailing data after frame " + std::to_string(frames.size()) +
                                         " is not a frame (wrong magic number)");
            field.push_back(*p++);
        }
        // What was gathered stays in field, and the next feed resumes from there, however the
        // input is cut.
        if (field.size() < magic.size() || !gather(p, end, fixed_header)) return;
        // Version, coding and flags are tested ahead of the header's check. The check's position
        // depends on the coding, and another version is thus reported as unsupported and not as
        // damage.
        if (field[4] != version)
            bad(why::unsupported_version,
                "unsupported format version " + std::to_string(field[4]) + " (this reads version 1)");
        if (field[5] > 2) bad(why::damaged, "unknown coding " + std::to_string(field[5]) + " (damaged header?)");
        if (field[6] & ~flag_lossy) bad(why::damaged, "unknown flags (damaged header?)");
        if (!gather(p, end, header_size())) return;
        const std::size_t body = field.size() - header_check;
        if (get_le(field.data() + body, 4) != check_of(field.data(), body))
            bad(why::damaged, "damaged header (its check fails)");
        // Reads its values out of field, so field can be cleared only afterwards.
        start_frame();
        field.clear();
        at = phase::chunk_length;
    }

    void start_frame() {
        frame_info f;
        f.type = field[5] == 0 ? coding::kind::bytes : field[5] == 1 ? coding::kind::wide : coding::kind::conditioned;
        f.lossy = field[6] & flag_lossy;
        f.alphabet_size = std::uint32_t(get_le(field.data() + 7, 4));
        const std::uint32_t max = f.type == coding::kind::wide ? 65536 : 256;
        // The header's check passes for whatever values it was computed over, so the range is
        // tested on its own, before a coding is built with this size.
        if (f.alphabet_size < 3 || f.alphabet_size > max)
            bad(why::damaged, "alphabet size " + std::to_string(f.alphabet_size) + " out of range (damaged header?)");
        current = f;
        coded = false;
        // The hash and the bare decoder belong to one frame; what the previous one left must not
        // reach this frame's checksum.
        hash.reset();
        bare.reset();
        if (f.type == coding::kind::conditioned) {
            current.condition_size = get_le(field.data() + fixed_header, 8);
            current.condition_digest = get_le(field.data() + fixed_header + 8, 8);
            // Leaves bare empty and comes before the condition is looked at, so frames can be
            // listed without having the condition file.
            if (opts.skip_payload) return;
            if (!condition || condition->type() != coding::kind::conditioned)
                throw error(error::kind::wrong_condition,
                            "needs the condition file it was made with (" + std::to_string(current.condition_size) +
                                " bytes)");
            // Length, digest and alphabet size must all agree, as the frame is decoded with the
            // caller's condition and not with anything stored in it.
            if (condition->condition_size() != current.condition_size ||
                condition->condition_digest() != current.condition_digest ||
                condition->alphabet_size() != current.alphabet_size)
                throw error(error::kind::wrong_condition,
                            "made with another condition file (of " + std::to_string(current.condition_size) +
                                " bytes)");
            bare.emplace(*condition);
        } else if (!opts.skip_payload) {
            bare.emplace(f.type == coding::kind::bytes ? coding::bytes(f.alphabet_size) : coding::wide(f.alphabet_size));
        }
    }

    void take_payload(const std::uint8_t*& p, const std::uint8_t* end, byte_sink& out) {
        // Takes what the chunk still needs or what this input has, whichever is less. With 100
        // bytes left and 30 at hand it takes 30 and the phase stays payload.
        const std::size_t take = std::size_t(std::min<std::uint64_t>(left, std::uint64_t(end - p)));
        if (bare) {
            hashed.next_ = &out;
            bare->feed(p, take, hashed);
        }
        coded = true;
        p += take;
        left -= take;
        if (left == 0) at = phase::chunk_length;
    }

    void end_frame(byte_sink& out) {
        const std::uint64_t size = get_le(field.data(), 8), sum = get_le(field.data() + 8, 8);
        // A frame without any chunk has no stream to close, so bare is finished only after it was
        // given payload.
        if (bare && coded) {
            hashed.next_ = &out;
            bare->finish(hashed);
        }
        // Compared after bare->finish, which can still add content to the hash. The content has
        // been handed to out by then, so this error comes after the output. With skip_payload
        // there is nothing to compare, and the trailer's values are recorded as they stand.
        if (bare && (hash.size() != size || hash.digest() != sum))
            bad(why::damaged, hash.size() != size ? "damaged: the content's length does not match (" +
                                                        std::to_string(hash.size()) + " bytes, the trailer says " +
                                                        std::to_string(size) + ")"
                                                  : "damaged: the content's checksum does not match");
        current.content_size = size;
        current.content_checksum = sum;
        current.frame_size = consumed_in_frame;
        frames.push_back(current);
        bare.reset();
    }

    // Each pass does one step of the current phase and uses up at least one byte, so the loop
    // ends. A field cut off by the end of the input waits in field, and the phase is unchanged
    // until it is complete.
    void feed(const std::uint8_t* p, std::size_t n, byte_sink& out) {
        const std::uint8_t* const end = p + n;
        while (p < end) {
            const std::uint8_t* const before = p;
            switch (at) {
            case phase::header:
                // field is empty here only ahead of a frame's first byte, so the count is not
                // reset in the middle of a header.
                if (field.empty()) consumed_in_frame = 0;
                take_header(p, end);
                break;
            case phase::chunk_length:
                if (!gather(p, end, 4)) break;
                left = get_le(field.data(), 4);
                field.clear();
                // 16777216 bytes are still accepted; one more is reported as damage.
                if (left > max_chunk)
                    bad(why::damaged,
                        "damaged: a chunk length of " + std::to_string(left) + " bytes is above the limit");
                at = left ? phase::payload : phase::trailer;
                break;
            case phase::payload: take_payload(p, end, out); break;
            case phase::trailer:
                if (!gather(p, end, trailer_size)) break;
                // Added early because end_frame stores the count as frame_size, which includes the
                // trailer. The continue below then skips the shared additions, which would count
                // these bytes a second time.
                consumed_in_frame += std::uint64_t(p - before);
                end_frame(out);
                field.clear();
                at = phase::header;
                position += std::uint64_t(p - before);
                continue;
            }
            consumed_in_frame += std::uint64_t(p - before);
            // Moves only after a step has succeeded, so when one throws, position stays where that
            // step began.
            position += std::uint64_t(p - before);
        }
    }

    // The input may end only between frames. After two whole frames, a few more bytes of a header
    // give a truncation error that names frame 3.
    void finish() {
        if (at == phase::header && field.empty()) {
            if (frames.empty()) bad(why::no_frame, "empty input: no frame");
            return;
        }
        bad(why::truncated, "truncated: the input ends inside frame " + std::to_string(frames.size() + 1));
    }

    std::optional<coding> condition;
    options opts;
    phase at = phase::header;
    std::vector<std::uint8_t> field;  // a header, chunk length or trailer being gathered
    std::uint64_t left = 0;           // payload bytes left in the chunk
    frame_info current;
    std::optional<decoder> bare;
    bool coded = false;  // some payload went to bare
    content_hash hash;
    hashing_sink hashed;
    std::vector<frame_info> frames;
    std::uint64_t position = 0;
    std::uint64_t consumed_in_frame = 0;
    bool broken = false;
};

frame_decoder::frame_decoder(std::optional<coding> condition) : frame_decoder(std::move(condition), options{}) {}
frame_decoder::frame_decoder(std::optional<coding> condition, options o)
    : s_(std::make_unique<state>(std::move(condition), o)) {}
frame_decoder::~frame_decoder() = default;
frame_decoder::frame_decoder(frame_decoder&&) noexcept = default;
frame_decoder& frame_decoder::operator=(frame_decoder&&) noexcept = default;

void frame_decoder::feed(const void* data, std::size_t n, byte_sink& out) {
    state& s = live(s_);
    call_guard guard{s.broken};
    s.feed(static_cast<const std::uint8_t*>(data), n, out);
    guard.done = true;
}

void frame_decoder::feed(const void* data, std::size_t n, std::vector<std::uint8_t>& out) {
    vector_sink sink(out);
    feed(data, n, sink);
}

// The sink is unused: a frame's last content is written while its trailer passes through feed, so
// only the check for a complete ending remains.
void frame_decoder::finish(byte_sink&) {
    state& s = live(s_);
    call_guard guard{s.broken};
    s.finish();
    guard.done = true;
    s.broken = true;  // finished: frames() and position() stay readable
}

void frame_decoder::finish(std::vector<std::uint8_t>& out) {
    vector_sink sink(out);
    finish(sink);
}

// Does not go through live, so the frames completed so far can still be read after an error.
const std::vector<frame_info>& frame_decoder::frames() const noexcept { return s_->frames; }
std::uint64_t frame_decoder::position() const noexcept { return s_->position; }

// Without lossy in the options, a value the coding would lose makes this throw, and no partial
// result is returned.
std::vector<std::uint8_t> frame_compress(const coding& c, std::span<const std::uint8_t> data, frame_options o) {
    std::vector<std::uint8_t> out;
    frame_encoder e(c, o);
    e.feed(data.data(), data.size(), out);
    e.finish(out);
    return out;
}

// Frames that follow one another are decoded into one vector, their contents joined in order.
// Empty data throws from finish, as at least one frame is required.
std::vector<std::uint8_t> frame_decompress(std::span<const std::uint8_t> data, std::optional<coding> condition) {
    std::vector<std::uint8_t> out;
    frame_decoder d(std::move(condition));
    d.feed(data.data(), data.size(), out);
    d.finish(out);
    return out;
}

}  // namespace ahuff
