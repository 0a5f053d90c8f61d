// ahuff: adaptive Huffman coding without headers.
//
// A compressed stream carries no header, table, length or end marker: the
// code adapts to the data identically on both sides, and the bit stream's
// end rule makes every non-empty byte sequence a valid compressed stream.
// Decompressing any non-empty input succeeds, and compressing the result
// again gives that input back.
//
// The stream does not record how it was made: decompress it with the same
// coding (the same alphabet size, or the same condition bytes) that made
// it. Another coding, or damaged data, decodes silently to other bytes.
//
// Three codings:
//   coding::bytes(N)        one symbol per byte; bytes of N or more are
//                           coded as 0 (3 <= N <= 256, default 256)
//   coding::wide(N)         one symbol per pair of bytes, first byte low;
//                           inputs of any length (3 <= N <= 65536,
//                           default 65536 for exact round trips)
//   coding::conditioned(c)  one symbol per byte value that occurs in the
//                           condition bytes c, with the model trained on c
//                           first; other bytes are dropped when compressing
//
// Use:
//   std::vector<std::uint8_t> z = ahuff::compress(ahuff::coding::bytes(), data);
//   std::vector<std::uint8_t> back = ahuff::decompress(ahuff::coding::bytes(), z);
// or, for data that never fits in memory, an encoder or decoder fed in
// pieces:
//   ahuff::encoder enc(ahuff::coding::bytes());
//   enc.feed(piece, size, out);   // appends what is ready to out
//   enc.finish(out);
//
// Errors are thrown as ahuff::error. Encoders and decoders are independent
// objects: any number may run in one process, in any threads, as long as
// each one is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ahuff {

class error : public std::runtime_error {
public:
    enum class kind {
        empty_stream,       // decompressing an input without a single byte
        bad_alphabet_size,  // N outside the coding's range
        bad_condition,      // condition bytes with fewer than 3 distinct values
        io,                 // a read or write failed
    };
    error(kind k, const std::string& what) : std::runtime_error(what), kind_(k) {}
    kind code() const noexcept { return kind_; }

private:
    kind kind_;
};

// Where coded bytes go. Called once per block of bytes, never per byte.
class byte_sink {
public:
    virtual void write(const std::uint8_t* data, std::size_t n) = 0;

protected:
    ~byte_sink() = default;
};

class vector_sink final : public byte_sink {
public:
    explicit vector_sink(std::vector<std::uint8_t>& v) : v_(v) {}
    void write(const std::uint8_t* data, std::size_t n) override { v_.insert(v_.end(), data, data + n); }

private:
    std::vector<std::uint8_t>& v_;
};

// What a symbol is, and the alphabet.
class coding {
public:
    enum class kind { bytes, wide, conditioned };

    static coding bytes(std::uint32_t alphabet_size = 256);
    static coding wide(std::uint32_t alphabet_size = 65536);
    static coding conditioned(std::vector<std::uint8_t> condition);

    kind type() const noexcept { return kind_; }
    // N: for conditioned, the number of distinct byte values in the condition.
    std::uint32_t alphabet_size() const noexcept { return n_; }
    // The condition bytes (conditioned only; empty otherwise).
    const std::vector<std::uint8_t>& condition() const noexcept;

private:
    coding(kind k, std::uint32_t n, std::shared_ptr<const std::vector<std::uint8_t>> c)
        : kind_(k), n_(n), condition_(std::move(c)) {}
    kind kind_;
    std::uint32_t n_;
    std::shared_ptr<const std::vector<std::uint8_t>> condition_;
};

namespace detail {
class stream_coder {
public:
    virtual ~stream_coder() = default;
    virtual void feed(const std::uint8_t* data, std::size_t n, byte_sink& out) = 0;
    virtual void finish(byte_sink& out) = 0;
};
}  // namespace detail

// Compresses a stream given in pieces. Output is handed over as soon as it
// is settled; a run of zero bits is held back until a 1 follows it.
class encoder {
public:
    explicit encoder(const coding& c);
    void feed(const void* data, std::size_t n, byte_sink& out);
    void feed(const void* data, std::size_t n, std::vector<std::uint8_t>& out);
    // Ends the stream. The encoder takes no more input afterwards.
    void finish(byte_sink& out);
    void finish(std::vector<std::uint8_t>& out);

private:
    std::unique_ptr<detail::stream_coder> impl_;
};

// Decompresses a stream given in pieces. finish throws
// error(kind::empty_stream) when no byte at all was fed.
class decoder {
public:
    explicit decoder(const coding& c);
    void feed(const void* data, std::size_t n, byte_sink& out);
    void feed(const void* data, std::size_t n, std::vector<std::uint8_t>& out);
    void finish(byte_sink& out);
    void finish(std::vector<std::uint8_t>& out);

private:
    std::unique_ptr<detail::stream_coder> impl_;
};

std::vector<std::uint8_t> compress(const coding& c, std::span<const std::uint8_t> data);
std::vector<std::uint8_t> decompress(const coding& c, std::span<const std::uint8_t> data);

// Between standard streams, in blocks. Throws error(kind::io) when reading
// or writing fails; `out` is flushed, not closed.
void compress(const coding& c, std::FILE* in, std::FILE* out);
void decompress(const coding& c, std::FILE* in, std::FILE* out);

}  // namespace ahuff
