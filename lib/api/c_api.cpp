// The C interface: a thin layer over the C++ one. Coding happens in the same
// encoder and decoder objects; this file only turns caller buffers into
// byte sinks and exceptions into status codes, so the hot loops are the C++
// ones and cost the same from either side (bench/c_api_bench.cpp measures).
#include "ahuff/ahuff.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <cstdint>
#include <utility>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "ahuff/frame.hpp"

// Each handle owns one coding by value. It comes from new in make_coding, so it must go back
// through ahuff_coding_free and not through ahuff_free, which calls free().
struct ahuff_coding {
    ahuff::coding coding;
};

namespace {

ahuff_status status_of(ahuff::error::kind k) {
    // There is no default label, so a compiler can warn when a new kind is left out. Kinds that
    // break, and values outside the enum, end as the internal error below.
    switch (k) {
    case ahuff::error::kind::empty_stream: return AHUFF_ERROR_EMPTY_STREAM;
    case ahuff::error::kind::bad_alphabet_size: return AHUFF_ERROR_ALPHABET_SIZE;
    case ahuff::error::kind::bad_condition: return AHUFF_ERROR_CONDITION;
    case ahuff::error::kind::finished: return AHUFF_ERROR_FINISHED;
    case ahuff::error::kind::wrong_condition: return AHUFF_ERROR_WRONG_CONDITION;
    case ahuff::error::kind::not_exact: return AHUFF_ERROR_NOT_EXACT;
    case ahuff::error::kind::io: break;         // no FILE* crosses this interface
    case ahuff::error::kind::bad_frame: break;  // thrown as frame_error, which tells more
    }
    return AHUFF_ERROR_INTERNAL;
}

ahuff_status status_of(ahuff::frame_error::reason r) {
    using why = ahuff::frame_error::reason;
    switch (r) {
    case why::not_a_frame: return AHUFF_ERROR_NOT_FRAME;
    case why::unsupported_version: return AHUFF_ERROR_FRAME_VERSION;
    case why::damaged: return AHUFF_ERROR_DAMAGED;
    case why::truncated: return AHUFF_ERROR_TRUNCATED;
    case why::no_frame: return AHUFF_ERROR_EMPTY_STREAM;  // as for a bare stream
    }
    return AHUFF_ERROR_INTERNAL;
}

// Runs f, turning every exception into a status: none may cross into C.
template <class F>
ahuff_status guarded(F&& f) noexcept {
    // The order of the handlers matters: frame_error derives from error, so with the two swapped
    // every frame error would arrive as kind bad_frame and be reported as internal.
    try {
        return f();
    } catch (const ahuff::frame_error& e) {
        return status_of(e.why());
    } catch (const ahuff::error& e) {
        return status_of(e.code());
    } catch (const std::bad_alloc&) {
        return AHUFF_ERROR_MEMORY;
    } catch (const std::length_error&) {
        // Standard containers throw length_error when asked to grow past their maximum size, which
        // for the caller amounts to running out of memory.
        return AHUFF_ERROR_MEMORY;
    } catch (...) {
        return AHUFF_ERROR_INTERNAL;
    }
}

// A NULL pointer is accepted only for an empty range.
bool bad_range(const void* p, std::size_t n) { return !p && n; }

// make is a plain function pointer, so the three callers pass lambdas without captures. All share
// one signature, and each ignores the parameters its coding has no use for.
ahuff_status make_coding(ahuff_coding** out, ahuff::coding (*make)(const void*, std::size_t, std::uint32_t),
                         const void* bytes, std::size_t size, std::uint32_t n) {
    // Tested before anything is written through out. From the next line on, every failure leaves
    // the caller's handle NULL, since it is assigned only after both make and new have succeeded.
    if (!out) return AHUFF_ERROR_NULL;
    *out = nullptr;
    if (bad_range(bytes, size)) return AHUFF_ERROR_NULL;
    return guarded([&] {
        *out = new ahuff_coding{make(bytes, size, n)};
        return AHUFF_OK;
    });
}

// One-shot output: up to the capacity into the caller's buffer, the rest
// only counted, so that a failed call still tells the size it needs.
class bounded_sink final : public ahuff::byte_sink {
public:
    bounded_sink(void* dst, std::size_t capacity) : dst_(static_cast<std::uint8_t*>(dst)), capacity_(capacity) {}
    void write(const std::uint8_t* data, std::size_t n) override {
        // With capacity 100 and 80 bytes stored, a block of 50 copies 20 and raises size_ to 130;
        // later blocks are only counted. The test also keeps the subtraction from wrapping once
        // size_ has passed the capacity, and keeps a NULL dst_ of capacity 0 untouched.
        if (size_ < capacity_) std::memcpy(dst_ + size_, data, std::min(n, capacity_ - size_));
        size_ += n;
    }
    std::size_t size() const { return size_; }
    bool fits() const { return size_ <= capacity_; }

private:
    std::uint8_t* dst_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

// A malloc'ed buffer grown by doubling, handed to the caller at the end.
class malloc_sink final : public ahuff::byte_sink {
public:
    malloc_sink() = default;
    // The object owns data_, and a copy would free the same block twice.
    malloc_sink(const malloc_sink&) = delete;
    malloc_sink& operator=(const malloc_sink&) = delete;
    // Frees the partial output when coding fails. After release() data_ is null, and free does
    // nothing.
    ~malloc_sink() { std::free(data_); }
    void write(const std::uint8_t* data, std::size_t n) override {
        // size_ never exceeds capacity_, so the subtraction cannot wrap, whereas size_ + n might.
        if (n > capacity_ - size_) grow(n);
        std::memcpy(data_ + size_, data, n);
        size_ += n;
    }
    // The buffer, trimmed, now the caller's; never NULL.
    void* release(std::size_t& size) {
        // No write has happened when the output is empty, as when an empty input is compressed
        // without a frame. Allocating here still gives the caller a pointer to free.
        if (!data_) grow(1);
        // If trimming fails, realloc leaves the old block valid and the larger buffer is handed
        // over as it is. The minimum of 1 avoids realloc with size 0, which may free the block and
        // return null.
        if (std::uint8_t* t = static_cast<std::uint8_t*>(std::realloc(data_, std::max<std::size_t>(size_, 1))))
            data_ = t;
        size = size_;
        return std::exchange(data_, nullptr);
    }

private:
    void grow(std::size_t n) {
        // Refuses a total above half of SIZE_MAX before size_ + n below could wrap.
        if (n > SIZE_MAX / 2 - size_) throw std::bad_alloc();
        // A first write of 10 bytes allocates 65536. When that is full, one more byte gives
        // 131072, while a block of 200000 gives 265536 because doubling would not be enough.
        // Doubling keeps the total copying proportional to the output.
        const std::size_t want = std::max({size_ + n, 2 * capacity_, std::size_t(1) << 16});
        auto* t = static_cast<std::uint8_t*>(std::realloc(data_, want));
        // A failed realloc does not free the old block; data_ still points to it, and the
        // destructor releases it.
        if (!t) throw std::bad_alloc();
        data_ = t;
        capacity_ = want;
    }
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

enum class direction { compress, decompress };

// The flags a call of this direction takes: the frame either way, lossy
// only with it and only when compressing.
bool flags_valid(direction d, unsigned flags) {
    const unsigned known = d == direction::compress ? AHUFF_FLAG_FRAME | AHUFF_FLAG_LOSSY : AHUFF_FLAG_FRAME;
    if (flags & ~known) return false;
    return !(flags & AHUFF_FLAG_LOSSY) || (flags & AHUFF_FLAG_FRAME);
}

// A frame decoder alone may go without a coding: each frame records its
// own, and the one given serves only as the condition of conditioned ones.
bool needs_coding(direction d, unsigned flags) { return d == direction::compress || !(flags & AHUFF_FLAG_FRAME); }

// Calls f with the coder that direction and flags ask for (checked).
template <direction D, class F>
void with_coder(const ahuff_coding* coding, unsigned flags, F&& f) {
    // Callers must have passed needs_coding and flags_valid first, since coding is dereferenced
    // untested except for a frame decoder. The coder made below is a local of this function, so f
    // must finish with it or move it away before returning.
    const bool framed = flags & AHUFF_FLAG_FRAME;
    // Decided at compile time, so f is instantiated only for the two coder types of its own
    // direction.
    if constexpr (D == direction::compress) {
        if (framed) {
            ahuff::frame_encoder c(coding->coding, {.lossy = (flags & AHUFF_FLAG_LOSSY) != 0});
            f(c);
        } else {
            ahuff::encoder c(coding->coding);
            f(c);
        }
    } else {
        if (framed) {
            ahuff::frame_decoder c(coding ? std::optional<ahuff::coding>(coding->coding) : std::nullopt);
            f(c);
        } else {
            ahuff::decoder c(coding->coding);
            f(c);
        }
    }
}

template <direction D, class Sink>
ahuff_status one_shot(const ahuff_coding* coding, unsigned flags, const void* src, std::size_t size,
                      Sink& sink) {
    // Arguments are checked before any coder is built, so a rejected call writes nothing to the
    // sink.
    if ((!coding && needs_coding(D, flags)) || bad_range(src, size)) return AHUFF_ERROR_NULL;
    if (!flags_valid(D, flags)) return AHUFF_ERROR_FLAGS;
    return guarded([&] {
        with_coder<D>(coding, flags, [&](auto& c) {
            c.feed(src, size, sink);
            c.finish(sink);
        });
        return AHUFF_OK;
    });
}

template <direction D>
ahuff_status into_buffer(const ahuff_coding* coding, unsigned flags, void* dst, std::size_t capacity,
                         const void* src, std::size_t size, std::size_t* dst_size) {
    if (!dst_size) return AHUFF_ERROR_NULL;
    *dst_size = 0;
    if (bad_range(dst, capacity)) return AHUFF_ERROR_NULL;
    bounded_sink sink(dst, capacity);
    const ahuff_status st = one_shot<D>(coding, flags, src, size, sink);
    // dst may already hold the first part of the output here, but *dst_size stays 0, so a failed
    // decode reports no usable bytes.
    if (st != AHUFF_OK) return st;
    *dst_size = sink.size();
    // The size is stored before this test. With capacity 10 and an output of 25 bytes, the caller
    // gets the first 10 bytes, *dst_size 25 and the status for a buffer too small.
    return sink.fits() ? AHUFF_OK : AHUFF_ERROR_DST_TOO_SMALL;
}

template <direction D>
ahuff_status into_malloc(const ahuff_coding* coding, unsigned flags, const void* src, std::size_t size,
                         void** dst, std::size_t* dst_size) {
    if (!dst || !dst_size) return AHUFF_ERROR_NULL;
    *dst = nullptr;
    *dst_size = 0;
    malloc_sink sink;
    const ahuff_status st = one_shot<D>(coding, flags, src, size, sink);
    if (st != AHUFF_OK) return st;
    // release() can still throw bad_alloc when it must allocate for an empty output, so it needs
    // its own guard.
    return guarded([&] {
        *dst = sink.release(*dst_size);
        return AHUFF_OK;
    });
}

// The position is tested first, as size - pos would wrap if pos were larger. A NULL pointer is
// accepted when pos equals size, because nothing is left to access.
bool bad_buffer(const void* p, std::size_t size, std::size_t pos) { return pos > size || bad_range(p, size - pos); }

}  // namespace

// The objects the caller holds: one of the streams below, bare or framed.
struct ahuff_encoder {
    // The free functions delete through this base, so the destructor must be virtual to reach the
    // coder and the pending output in the derived stream.
    virtual ~ahuff_encoder() = default;
    virtual ahuff_status feed(ahuff_out_buffer* out, ahuff_in_buffer* in) noexcept = 0;
    virtual ahuff_status finish(ahuff_out_buffer* out, std::size_t* remaining) noexcept = 0;
};
// Declares the same calls as ahuff_encoder but as an unrelated type, so one stream template can
// implement both while a handle of the wrong direction does not compile.
struct ahuff_decoder {
    virtual ~ahuff_decoder() = default;
    virtual ahuff_status feed(ahuff_out_buffer* out, ahuff_in_buffer* in) noexcept = 0;
    virtual ahuff_status finish(ahuff_out_buffer* out, std::size_t* remaining) noexcept = 0;
};

namespace {

// The part of a stream object shared by both directions and formats:
// output that did not fit the caller's buffer waits in `pending` and goes
// out first.
template <class Coder, class Object>
class stream final : public Object {
public:
    template <class... Args>
    explicit stream(Args&&... args) : coder_(std::forward<Args>(args)...) {}

    ahuff_status feed(ahuff_out_buffer* out, ahuff_in_buffer* in) noexcept override {
        if (!out || !in) return AHUFF_ERROR_NULL;
        // bad_buffer covers two mistakes, which the result tells apart: a position past the size,
        // or NULL with bytes left. These checks stand outside run(), so the stream stays usable
        // and the caller can correct the call and repeat it.
        if (bad_buffer(out->dst, out->size, out->pos) || bad_buffer(in->src, in->size, in->pos))
            return out->pos > out->size || in->pos > in->size ? AHUFF_ERROR_BUFFER : AHUFF_ERROR_NULL;
        if (state_ != state::open) return AHUFF_ERROR_FINISHED;
        return run([&] {
            // Output left from earlier calls must leave before any new output. If it does not all
            // fit, pending_ stays non-empty and the loop below takes no input.
            drain(*out);
            const auto* src = static_cast<const std::uint8_t*>(in->src);
            // Stops as soon as output has to wait, so the caller must look at in->pos and call
            // again with more room. Given enough room, 200000 bytes go in as three pieces of 65536
            // and one of 3392.
            while (pending_.empty() && in->pos < in->size) {
                // Input in pieces, so that what waits for room stays small.
                const std::size_t take = std::min(in->size - in->pos, piece);
                out_sink sink(*this, *out);
                coder_.feed(src + in->pos, take, sink);
                // Advanced only after the coder has taken the piece, so after a failure in->pos
                // still marks the start of the piece that failed.
                in->pos += take;
            }
        });
    }

    ahuff_status finish(ahuff_out_buffer* out, std::size_t* remaining) noexcept override {
        // Set before any check, so every error return leaves 0 here.
        if (remaining) *remaining = 0;
        if (!out) return AHUFF_ERROR_NULL;
        if (out->pos > out->size) return AHUFF_ERROR_BUFFER;
        if (bad_buffer(out->dst, out->size, out->pos)) return AHUFF_ERROR_NULL;
        // Only a failed stream is refused. The finishing and done states pass, because the caller
        // repeats finish until everything has been delivered.
        if (state_ == state::failed) return AHUFF_ERROR_FINISHED;
        const ahuff_status st = run([&] {
            // The coder is finished on the first call alone; calls after that only deliver what is
            // still pending.
            if (state_ == state::open) {
                state_ = state::finishing;
                out_sink sink(*this, *out);
                coder_.finish(sink);
            }
            // If output was already waiting at the first call, the coder's last bytes were queued
            // behind it, and this sends both in order.
            drain(*out);
        });
        if (st != AHUFF_OK) return st;
        // With 300 bytes waiting and room for 100, the call succeeds and reports 200; the caller
        // empties its buffer and calls finish again until this is 0.
        if (remaining) *remaining = pending_.size() - pending_pos_;
        if (pending_.empty()) state_ = state::done;
        return AHUFF_OK;
    }

private:
    // Limits the input taken per step, not the output: a piece may decode to more bytes than it
    // holds, and what does not fit goes to pending_.
    static constexpr std::size_t piece = std::size_t(1) << 16;
    // A stream goes from open through finishing to done. run() sets failed on any exception, and
    // nothing leads out of that state.
    enum class state { open, finishing, done, failed };

    class out_sink final : public ahuff::byte_sink {
    public:
        out_sink(stream& s, ahuff_out_buffer& out) : s_(s), out_(out) {}
        void write(const std::uint8_t* data, std::size_t n) override {
            // Writing straight to the caller's buffer saves a copy but is right only while nothing
            // waits; otherwise the new bytes would overtake older ones.
            if (s_.pending_.empty()) {
                const std::size_t k = std::min(n, out_.size - out_.pos);
                // Skipped for k == 0 because dst may then be NULL, which memcpy does not allow
                // even for zero bytes.
                if (k) std::memcpy(static_cast<std::uint8_t*>(out_.dst) + out_.pos, data, k);
                out_.pos += k;
                data += k;
                n -= k;
            }
            // Keeps what did not fit: a block of 65536 with room for 100 leaves 65436 bytes here.
            s_.pending_.insert(s_.pending_.end(), data, data + n);
        }

    private:
        stream& s_;
        ahuff_out_buffer& out_;
    };

    // Moves an offset forward instead of erasing from the front, so many small output buffers do
    // not shift the remaining bytes each time.
    void drain(ahuff_out_buffer& out) {
        const std::size_t k = std::min(pending_.size() - pending_pos_, out.size - out.pos);
        if (k) std::memcpy(static_cast<std::uint8_t*>(out.dst) + out.pos, pending_.data() + pending_pos_, k);
        out.pos += k;
        pending_pos_ += k;
        // Clearing once all is delivered lets pending_.empty() stand for "nothing waits"
        // everywhere else. The vector keeps its capacity for the next overflow.
        if (pending_pos_ == pending_.size()) {
            pending_.clear();
            pending_pos_ = 0;
        }
    }

    template <class F>
    ahuff_status run(F&& f) noexcept {
        const ahuff_status st = guarded([&] {
            f();
            return AHUFF_OK;
        });
        // Failure is final because the coder may have stopped partway through a piece. Output
        // still pending can no longer be fetched, since feed and finish both refuse from now on.
        if (st != AHUFF_OK) state_ = state::failed;
        return st;
    }

    Coder coder_;
    std::vector<std::uint8_t> pending_;
    // Offset of the first byte in pending_ not yet delivered; it is below pending_.size() whenever
    // pending_ is not empty.
    std::size_t pending_pos_ = 0;
    state state_ = state::open;
};

template <direction D, class Object>
ahuff_status create(const ahuff_coding* coding, unsigned flags, Object** out) {
    if (!out) return AHUFF_ERROR_NULL;
    *out = nullptr;
    if (!coding && needs_coding(D, flags)) return AHUFF_ERROR_NULL;
    if (!flags_valid(D, flags)) return AHUFF_ERROR_FLAGS;
    return guarded([&] {
        // The coder is built as a local in with_coder and then moved into the heap object, which
        // is why the C++ coders have to be movable. If anything throws, *out is still NULL.
        with_coder<D>(coding, flags, [&](auto& c) {
            using coder = std::remove_reference_t<decltype(c)>;
            *out = new stream<coder, Object>(std::move(c));
        });
        return AHUFF_OK;
    });
}

}  // namespace

extern "C" {

// Returns string literals, which the caller must not free. C code can pass a number outside the
// enum, and that reaches the last return.
const char* ahuff_status_name(ahuff_status status) {
    switch (status) {
    case AHUFF_OK: return "ok";
    case AHUFF_ERROR_EMPTY_STREAM: return "empty compressed stream";
    case AHUFF_ERROR_ALPHABET_SIZE: return "alphabet size out of range";
    case AHUFF_ERROR_CONDITION: return "condition holds fewer than 3 distinct byte values";
    case AHUFF_ERROR_DST_TOO_SMALL: return "output buffer too small";
    case AHUFF_ERROR_FINISHED: return "stream already finished or failed";
    case AHUFF_ERROR_NULL: return "required pointer is NULL";
    case AHUFF_ERROR_FLAGS: return "unknown flags";
    case AHUFF_ERROR_BUFFER: return "buffer position beyond its size";
    case AHUFF_ERROR_MEMORY: return "out of memory";
    case AHUFF_ERROR_INTERNAL: return "internal error";
    case AHUFF_ERROR_NOT_FRAME: return "not in the ahz format (wrong magic number)";
    case AHUFF_ERROR_FRAME_VERSION: return "unsupported frame version";
    case AHUFF_ERROR_DAMAGED: return "damaged frame (a check fails)";
    case AHUFF_ERROR_TRUNCATED: return "truncated frame";
    case AHUFF_ERROR_WRONG_CONDITION: return "frame needs the condition it was made with";
    case AHUFF_ERROR_NOT_EXACT: return "input would not come back exactly";
    }
    return "unknown status";
}

ahuff_status ahuff_coding_bytes(uint32_t alphabet_size, ahuff_coding** coding) {
    // The range is checked in coding::bytes, whose exception guarded() turns into a status: a size
    // of 2 gives AHUFF_ERROR_ALPHABET_SIZE.
    return make_coding(coding, [](const void*, std::size_t, std::uint32_t n) { return ahuff::coding::bytes(n); },
                       nullptr, 0, alphabet_size);
}

ahuff_status ahuff_coding_wide(uint32_t alphabet_size, ahuff_coding** coding) {
    return make_coding(coding, [](const void*, std::size_t, std::uint32_t n) { return ahuff::coding::wide(n); },
                       nullptr, 0, alphabet_size);
}

ahuff_status ahuff_coding_conditioned(const void* condition, size_t size, ahuff_coding** coding) {
    return make_coding(
        coding,
        [](const void* p, std::size_t n, std::uint32_t) {
            const auto* b = static_cast<const std::uint8_t*>(p);
            // Copies the condition, so the caller may release its buffer after the call. NULL with
            // size 0 makes an empty vector, which is then refused as a condition with too few
            // distinct values.
            return ahuff::coding::conditioned(std::vector<std::uint8_t>(b, b + n));
        },
        condition, size, 0);
}

void ahuff_coding_free(ahuff_coding* coding) { delete coding; }

uint32_t ahuff_coding_alphabet_size(const ahuff_coding* coding) {
    // No valid coding has fewer than 3 symbols, so 0 clearly marks a NULL handle.
    return coding ? coding->coding.alphabet_size() : 0;
}

ahuff_status ahuff_compress(const ahuff_coding* coding, unsigned flags, void* dst, size_t dst_capacity,
                            const void* src, size_t src_size, size_t* dst_size) {
    return into_buffer<direction::compress>(coding, flags, dst, dst_capacity, src, src_size, dst_size);
}

ahuff_status ahuff_decompress(const ahuff_coding* coding, unsigned flags, void* dst, size_t dst_capacity,
                              const void* src, size_t src_size, size_t* dst_size) {
    return into_buffer<direction::decompress>(coding, flags, dst, dst_capacity, src, src_size, dst_size);
}

ahuff_status ahuff_decompressed_size(const ahuff_coding* coding, unsigned flags, const void* src, size_t src_size,
                                     size_t* size) {
    // Runs the whole decoding with no room for output and keeps only the count, so it costs about
    // as much time as decompressing. Too small a buffer is the expected result here and counts as
    // success; an empty output fits and gives AHUFF_OK directly.
    const ahuff_status st = into_buffer<direction::decompress>(coding, flags, nullptr, 0, src, src_size, size);
    return st == AHUFF_ERROR_DST_TOO_SMALL ? AHUFF_OK : st;
}

ahuff_status ahuff_compress_alloc(const ahuff_coding* coding, unsigned flags, const void* src, size_t src_size,
                                  void** dst, size_t* dst_size) {
    return into_malloc<direction::compress>(coding, flags, src, src_size, dst, dst_size);
}

ahuff_status ahuff_decompress_alloc(const ahuff_coding* coding, unsigned flags, const void* src, size_t src_size,
                                    void** dst, size_t* dst_size) {
    return into_malloc<direction::decompress>(coding, flags, src, src_size, dst, dst_size);
}

// For the buffers of the two _alloc functions, which come from realloc. Handles have their own
// free functions because they are made with new.
void ahuff_free(void* p) { std::free(p); }

ahuff_status ahuff_encoder_create(const ahuff_coding* coding, unsigned flags, ahuff_encoder** encoder) {
    return create<direction::compress>(coding, flags, encoder);
}

ahuff_status ahuff_decoder_create(const ahuff_coding* coding, unsigned flags, ahuff_decoder** decoder) {
    return create<direction::decompress>(coding, flags, decoder);
}

ahuff_status ahuff_encoder_feed(ahuff_encoder* encoder, ahuff_out_buffer* out, ahuff_in_buffer* in) {
    return encoder ? encoder->feed(out, in) : AHUFF_ERROR_NULL;
}

ahuff_status ahuff_decoder_feed(ahuff_decoder* decoder, ahuff_out_buffer* out, ahuff_in_buffer* in) {
    return decoder ? decoder->feed(out, in) : AHUFF_ERROR_NULL;
}

ahuff_status ahuff_encoder_finish(ahuff_encoder* encoder, ahuff_out_buffer* out, size_t* remaining) {
    if (!encoder) {
        // Does what the stream's own finish does first, so a caller that loops until remaining is
        // 0 also stops on a NULL handle.
        if (remaining) *remaining = 0;
        return AHUFF_ERROR_NULL;
    }
    return encoder->finish(out, remaining);
}

ahuff_status ahuff_decoder_finish(ahuff_decoder* decoder, ahuff_out_buffer* out, size_t* remaining) {
    if (!decoder) {
        if (remaining) *remaining = 0;
        return AHUFF_ERROR_NULL;
    }
    return decoder->finish(out, remaining);
}

// A stream may be freed before it is finished; output still pending is then lost. NULL is
// accepted, as delete ignores it.
void ahuff_encoder_free(ahuff_encoder* encoder) { delete encoder; }
void ahuff_decoder_free(ahuff_decoder* decoder) { delete decoder; }

}  // extern "C"
