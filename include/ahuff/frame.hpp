// ahuff/frame.hpp: the framed format (.ahz), a stream that checks itself.
//
// A bare stream (ahuff.hpp) says nothing about how it was made: another
// alphabet size, another condition or a damaged file decodes silently to
// other bytes. A frame wraps the very same stream with what is needed to
// refuse all of that:
//   - a magic number, a version, the coding and N, and for a conditioned
//     coding the condition's length and XXH3 digest;
//   - the bare stream in chunks, each with its length, ended by an end
//     mark, so that both sides work in constant memory; the chunks' bytes
//     put together are exactly the bare stream of the same input;
//   - a trailer with the content's length and its XXH3 (64-bit) checksum.
// Frames may follow one another (decoding them gives their contents one
// after another), and an empty input makes a valid frame. docs/format.md
// gives the bytes.
//
// By default the framed encoder refuses an input that its coding would not
// give back exactly (a byte of N or more, a pair of N or more or a tail
// that needs a symbol of N or more in the wide coding, a byte missing from
// the condition), with error(kind::not_exact) naming the first offending
// value and its offset. With frame_options::lossy it codes it anyway; the
// frame's checksum then covers what decoding gives back.
//
//   std::vector<std::uint8_t> z = ahuff::frame_compress(ahuff::coding::bytes(), data);
//   std::vector<std::uint8_t> back = ahuff::frame_decompress(z);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ahuff/ahuff.hpp"

namespace ahuff {

// Tells, as an input passes in pieces, whether a coding gives it back
// exactly; feed and finish throw error(kind::not_exact) at the first value
// that would be lost, with its offset. The framed encoder runs one itself;
// this one serves bare streams, and a look at an input before anything is
// written.
class AHUFF_API exactness_check {
public:
    explicit exactness_check(const coding& c);
    ~exactness_check();
    exactness_check(exactness_check&&) noexcept;
    exactness_check& operator=(exactness_check&&) noexcept;
    // False when the coding gives every input back (the default N, a
    // condition that holds every byte value): feed and finish never throw.
    bool can_lose() const noexcept;
    void feed(const void* data, std::size_t n);
    void finish();

private:
    struct state;
    std::unique_ptr<state> c_;
};

// The error a frame decoder throws for data it refuses (kind bad_frame),
// with why, for callers that answer each case differently (the C
// interface gives each its own status).
class AHUFF_API frame_error : public error {
public:
    enum class reason {
        not_a_frame,          // wrong magic number, at the start or after a frame
        unsupported_version,  // a frame of a later format version
        damaged,              // a header, chunk length, length or checksum that fails
        truncated,            // the input ends inside a frame
        no_frame,             // the input is empty
    };
    frame_error(reason r, const std::string& what) : error(kind::bad_frame, what), reason_(r) {}
    reason why() const noexcept { return reason_; }

private:
    reason reason_;
};

// What one frame says about itself.
struct frame_info {
    coding::kind type = coding::kind::bytes;
    std::uint32_t alphabet_size = 0;     // N (conditioned: the condition's distinct values)
    std::uint64_t condition_size = 0;    // conditioned only
    std::uint64_t condition_digest = 0;  // conditioned only: XXH3-64 of the condition
    bool lossy = false;                  // made with frame_options::lossy
    std::uint64_t frame_size = 0;        // bytes of the whole frame, header to trailer
    std::uint64_t content_size = 0;      // bytes the frame decodes to
    std::uint64_t content_checksum = 0;  // XXH3-64 of those bytes
};

struct frame_options {
    // Code inputs that would not come back exactly instead of refusing them.
    bool lossy = false;
};

// Compresses one input into one frame, in pieces like ahuff::encoder: feed
// any number of times, then finish once. Memory stays that of the bare
// encoder plus one chunk (64 KiB). Movable, not copyable.
class AHUFF_API frame_encoder {
public:
    explicit frame_encoder(const coding& c, frame_options o = {});
    ~frame_encoder();
    frame_encoder(frame_encoder&&) noexcept;
    frame_encoder& operator=(frame_encoder&&) noexcept;

    // Throws error(kind::not_exact) at the first value that would not come
    // back (unless lossy); the encoder is then of no further use.
    void feed(const void* data, std::size_t n, byte_sink& out);
    void feed(const void* data, std::size_t n, std::vector<std::uint8_t>& out);
    void finish(byte_sink& out);
    void finish(std::vector<std::uint8_t>& out);

private:
    struct state;
    std::unique_ptr<state> s_;
};

// Decodes one or more frames that follow one another, fed in pieces of any
// size; finish() once after the last byte. Frames of the conditioned coding
// need the coding made from their condition (conditioned or
// conditioned_from); the others carry all they need.
//
// Errors, each thrown as ahuff::error: bad_frame (as frame_error, which
// tells which) for data that is not a frame (wrong magic, an unknown
// version or coding, a damaged header), is cut short, or whose content
// does not match its length or checksum;
// wrong_condition when a frame needs a condition and none was given, or was
// made with another. Output is handed over before the frame's checksum can
// be compared, so a caller that must not keep damaged data discards what it
// got when an error comes (the ahuff program removes its output file).
class AHUFF_API frame_decoder {
public:
    struct options {
        // Only walk the frames (for listing): the payload is not decoded and
        // no output is made, so the checksum is not compared.
        bool skip_payload = false;
    };
    explicit frame_decoder(std::optional<coding> condition = std::nullopt);
    frame_decoder(std::optional<coding> condition, options o);
    ~frame_decoder();
    frame_decoder(frame_decoder&&) noexcept;
    frame_decoder& operator=(frame_decoder&&) noexcept;

    void feed(const void* data, std::size_t n, byte_sink& out);
    void feed(const void* data, std::size_t n, std::vector<std::uint8_t>& out);
    // Throws error(kind::bad_frame) when the input ends inside a frame or
    // holds no frame at all.
    void finish(byte_sink& out);
    void finish(std::vector<std::uint8_t>& out);

    // The frames completed so far, in order.
    const std::vector<frame_info>& frames() const noexcept;
    // Bytes of input taken so far (for messages and progress).
    std::uint64_t position() const noexcept;

private:
    struct state;
    std::unique_ptr<state> s_;
};

// One whole frame in memory, and all the frames of `data` decoded.
AHUFF_API std::vector<std::uint8_t> frame_compress(const coding& c, std::span<const std::uint8_t> data,
                                                   frame_options o = {});
AHUFF_API std::vector<std::uint8_t> frame_decompress(std::span<const std::uint8_t> data,
                                                     std::optional<coding> condition = std::nullopt);

}  // namespace ahuff
