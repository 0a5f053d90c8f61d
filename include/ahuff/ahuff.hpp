// ahuff: adaptive Huffman coding without headers.
//
// A compressed stream carries no header, table, length, end marker or
// checksum: the code adapts to the data identically on both sides, and the
// bit stream's end rule makes every non-empty byte sequence a valid
// compressed stream. The coding is one-to-one: decompressing any non-empty
// input succeeds, and compressing the result again with the same coding
// gives that input back, byte for byte.
//
// The stream does not record how it was made: decompress it with the same
// coding (the same alphabet size, or the same condition bytes) that made
// it. Another coding, or damaged data, decodes silently to other bytes;
// nothing here can detect it.
//
// Three codings, each giving exactly the streams of one program:
//   coding::bytes(N)        bytecoder: one symbol per byte; bytes of N or
//                           more are coded as 0 (3 <= N <= 256, default 256)
//   coding::wide(N)         widecoder: one symbol per pair of bytes, first
//                           byte low; inputs of any length (3 <= N <= 65536,
//                           default 65536 for exact round trips)
//   coding::conditioned(c)  condcoder: one symbol per byte value that occurs
//                           in the condition bytes c, with the model trained
//                           on c first; other bytes are dropped when
//                           compressing (coding::conditioned_from(FILE*)
//                           reads c from a file, as condcoder does)
//
// Use, in memory:
//   std::vector<std::uint8_t> z = ahuff::compress(ahuff::coding::bytes(), data);
//   std::vector<std::uint8_t> back = ahuff::decompress(ahuff::coding::bytes(), z);
// between open standard streams:
//   ahuff::compress(ahuff::coding::wide(), stdin, stdout);
// or, for data that never fits in memory, an encoder or decoder fed in
// pieces of any size (the pieces make no difference to the output):
//   ahuff::encoder enc(ahuff::coding::bytes());
//   enc.feed(piece, size, out);   // appends what is settled to out
//   ...
//   enc.finish(out);              // appends the rest: the stream is complete
//
// Errors are thrown as ahuff::error (and std::bad_alloc when memory runs
// out); nothing in the library prints or ends the process. Encoders and
// decoders are independent objects without shared state: any number may
// run in one process, one after another or side by side in threads, as
// long as each one is used by one thread at a time. A coding is immutable
// and may be shared between threads.
//
// Link with ahuff::ahuff (shared) or ahuff::ahuff_static from
// find_package(ahuff), or with `pkg-config --libs ahuff`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// Marks what the shared library exports; everything else stays inside it.
#if defined(__GNUC__)
#define AHUFF_API __attribute__((visibility("default")))
#else
#define AHUFF_API
#endif

namespace ahuff {

// The one exception type of the library. what() is a short English text
// for people; code() is for programs.
class AHUFF_API error : public std::runtime_error {
public:
    enum class kind {
        empty_stream,       // decompressing an input without a single byte
        bad_alphabet_size,  // N outside the coding's range
        bad_condition,      // condition bytes with fewer than 3 distinct values
        io,                 // a read or write on a FILE* failed
        finished,           // feed or finish after finish, or after a call that threw
        bad_frame,          // framed data: damaged, truncated, not a frame, or a check that fails
        wrong_condition,    // framed data: made with another condition, or one is needed
        not_exact,          // framed compression: the input would not come back exactly
    };
    error(kind k, const std::string& what) : std::runtime_error(what), kind_(k) {}
    kind code() const noexcept { return kind_; }

private:
    kind kind_;
};

// Where coded bytes go. write is called once per block of bytes (about
// 64 KiB), never per byte, and never with n == 0. An exception thrown by
// write leaves feed or finish at once; the encoder or decoder then refuses
// every further call with error(kind::finished).
class AHUFF_API byte_sink {
public:
    virtual void write(const std::uint8_t* data, std::size_t n) = 0;

protected:
    ~byte_sink() = default;
};

// Appends to a vector that outlives the sink.
class AHUFF_API vector_sink final : public byte_sink {
public:
    explicit vector_sink(std::vector<std::uint8_t>& v) : v_(v) {}
    void write(const std::uint8_t* data, std::size_t n) override { v_.insert(v_.end(), data, data + n); }

private:
    std::vector<std::uint8_t>& v_;
};

// What a symbol is, and the alphabet: the settings that compressing and
// decompressing must share. Cheap to copy; copies share the trained
// starting model of a conditioned coding.
class AHUFF_API coding {
public:
    enum class kind { bytes, wide, conditioned };

    // Throw error(kind::bad_alphabet_size) unless 3 <= alphabet_size <= 256
    // (bytes) or 65536 (wide).
    static coding bytes(std::uint32_t alphabet_size = 256);
    static coding wide(std::uint32_t alphabet_size = 65536);
    // The alphabet is the distinct byte values of `condition`, in the order
    // of their first appearance, and the model starts trained on all of
    // `condition`. Throws error(kind::bad_condition) when it holds fewer
    // than 3 distinct values (an empty condition included).
    static coding conditioned(std::vector<std::uint8_t> condition);
    // The same, with the condition read from `condition` up to its end.
    // Memory stays small whatever its size: a file that can seek is read
    // twice (once for the alphabet, once for the training), anything else
    // (a pipe) is first copied to a temporary file. Throws
    // error(kind::bad_condition) as above, and error(kind::io) when reading
    // fails or the file changes between the two reads.
    static coding conditioned_from(std::FILE* condition);

    kind type() const noexcept { return kind_; }
    // N: for conditioned, the number of distinct byte values in the condition.
    std::uint32_t alphabet_size() const noexcept { return n_; }
    // The condition bytes, when given in memory (empty otherwise: the bytes
    // of a condition read from a file are not kept).
    const std::vector<std::uint8_t>& condition() const noexcept;
    // Bytes in the condition (conditioned only; 0 otherwise).
    std::uint64_t condition_size() const noexcept;
    // XXH3 (64-bit) of the condition bytes (conditioned only; 0 otherwise):
    // what a framed stream records to tell one condition from another.
    std::uint64_t condition_digest() const noexcept;
    // Whether byte value b occurs in the condition, so that it is coded
    // (always true for the other codings).
    bool in_condition(std::uint8_t b) const noexcept;

private:
    friend class encoder;
    friend class decoder;
    // A conditioned coding's starting point, shared by every copy.
    struct condition_data;
    coding(kind k, std::uint32_t n, std::shared_ptr<const condition_data> c)
        : kind_(k), n_(n), condition_(std::move(c)) {}
    static coding from_condition(std::shared_ptr<const condition_data> c);
    kind kind_;
    std::uint32_t n_;
    std::shared_ptr<const condition_data> condition_;
};

// Compresses one stream given in pieces: feed any number of times, with
// pieces of any size (0 included), then finish once. The bytes handed over,
// all calls together, are exactly those of compress() on the whole input,
// however it was cut. Output is handed over as soon as it is settled; a run
// of zero bits is held back until a 1 follows it, so a feed may give
// nothing. Movable, not copyable. The vector overloads append to `out`.
class AHUFF_API encoder {
public:
    explicit encoder(const coding& c);
    ~encoder();
    encoder(encoder&&) noexcept;
    encoder& operator=(encoder&&) noexcept;
    void feed(const void* data, std::size_t n, byte_sink& out);
    void feed(const void* data, std::size_t n, std::vector<std::uint8_t>& out);
    // Ends the stream; an empty input gives an empty stream. Call it once:
    // feed or finish afterwards throws error(kind::finished), as does any
    // call after one that threw (a failing sink, say), since the stream is
    // then incomplete. Code the next stream with a new encoder.
    void finish(byte_sink& out);
    void finish(std::vector<std::uint8_t>& out);

private:
    class stream;
    std::unique_ptr<stream> impl_;
};

// Decompresses one stream given in pieces, as encoder does: feed, then
// finish once; the output of all calls together is that of decompress() on
// the whole stream. Decoding ends only at the end of the input (the last
// symbol is known by the last bytes), so a feed may keep a few symbols back
// until finish. finish throws error(kind::empty_stream) when no byte at all
// was fed; every other input decodes to something. A piece of any size is
// taken in slices of 64 KiB, so memory does not grow with the piece: the
// decoder holds one slice and the few bytes it must keep back between calls. Calls after finish, or after
// a call that threw, are refused as the encoder's are.
class AHUFF_API decoder {
public:
    explicit decoder(const coding& c);
    ~decoder();
    decoder(decoder&&) noexcept;
    decoder& operator=(decoder&&) noexcept;
    void feed(const void* data, std::size_t n, byte_sink& out);
    void feed(const void* data, std::size_t n, std::vector<std::uint8_t>& out);
    void finish(byte_sink& out);
    void finish(std::vector<std::uint8_t>& out);

private:
    class stream;
    std::unique_ptr<stream> impl_;
};

// One whole stream in memory. decompress throws error(kind::empty_stream)
// for empty data.
AHUFF_API std::vector<std::uint8_t> compress(const coding& c, std::span<const std::uint8_t> data);
AHUFF_API std::vector<std::uint8_t> decompress(const coding& c, std::span<const std::uint8_t> data);

// From `in` to its end, into `out`, in blocks; both must be open in binary
// mode. Throws error(kind::io) when reading or writing fails, and what
// decompress above throws. `out` is flushed, neither stream is closed.
AHUFF_API void compress(const coding& c, std::FILE* in, std::FILE* out);
AHUFF_API void decompress(const coding& c, std::FILE* in, std::FILE* out);

}  // namespace ahuff
