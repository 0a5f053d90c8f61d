// What every coding is built from: the interface of a stream coder in one
// direction, the table entry that makes a coding's two directions, and the
// pieces the codings share.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "model/symbol_coder.hpp"

namespace ahuff::detail {

struct condition_state;

// One stream, one direction: the bytes of each feed, then the end.
class stream_coder {
public:
    virtual ~stream_coder() = default;
    virtual void feed(const std::uint8_t* data, std::size_t n, byte_sink& out) = 0;
    virtual void finish(byte_sink& out) = 0;
};

// What a coder is made from: the alphabet size, and for a conditioned
// coding its starting point (null for the others).
struct coder_settings {
    std::uint32_t n;
    const condition_state* condition;
};

// One coding: how its two directions are made. Each coding's file defines
// its entry; coding_for (codings.cpp) lists them all.
struct coding_entry {
    coding::kind kind;
    std::unique_ptr<stream_coder> (*make_encoder)(const coder_settings&);
    std::unique_ptr<stream_coder> (*make_decoder)(const coder_settings&);
};
// The entry of a coding whose two coders are made from the settings.
template <class Encoder, class Decoder>
constexpr coding_entry entry_of(coding::kind k) {
    return {k, [](const coder_settings& s) -> std::unique_ptr<stream_coder> { return std::make_unique<Encoder>(s); },
            [](const coder_settings& s) -> std::unique_ptr<stream_coder> { return std::make_unique<Decoder>(s); }};
}
extern const coding_entry byte_coding;
extern const coding_entry wide_coding;
extern const coding_entry conditioned_coding;
const coding_entry& coding_for(coding::kind k);

// The library's one form of a failed read or write: error(kind::io) with
// what failed and why.
[[noreturn]] inline void io_failure(const char* what, int err) {
    throw error(error::kind::io, std::string(what) + ": " + std::strerror(err ? err : EIO));
}

// Bytes as symbols, one each: the loop that codes a block of them is then
// one function for every coding that gives its symbols as bytes.
struct byte_symbols {
    const std::uint8_t* bytes;
    std::uint32_t operator()(std::size_t i) const { return bytes[i]; }
};

// The decompressing side of every coding: input goes to the engine, and
// drain() writes what the coding makes of the symbols decoded so far. An
// input without a single byte is refused at its end.
class decoding_stream : public stream_coder {
public:
    explicit decoding_stream(std::uint32_t n) : dec_(n) {}
    explicit decoding_stream(const model& trained) : dec_(trained) {}

    // The engine keeps the input it has not decoded yet, so a piece is
    // handed over in slices: however large the piece, only a slice and the
    // tail held back from the one before are ever held.
    void feed(const std::uint8_t* data, std::size_t n, byte_sink& out) final {
        constexpr std::size_t slice = std::size_t(1) << 16;
        do {
            const std::size_t k = n < slice ? n : slice;
            dec_.feed(data, k);
            drain(out);
            data += k;
            n -= k;
        } while (n);
    }
    void finish(byte_sink& out) final {
        if (!dec_.end_input()) throw error(error::kind::empty_stream, "empty compressed stream");
        drain(out);
    }

protected:
    virtual void drain(byte_sink& out) = 0;
    symbol_decoder dec_;
};

// Decodes all that the input received so far allows, one byte map(s) per
// symbol, handed on in blocks of buf's size: runs of known symbols go
// straight into the buffer, the rest (new symbols, the end of the input)
// one at a time.
template <class Map>
void drain_bytes(symbol_decoder& dec, std::vector<std::uint8_t>& buf, byte_sink& sink, Map map) {
    std::size_t n = 0;
    for (;;) {
        std::uint8_t* const o = buf.data() + n;
        auto put = [o, map](std::size_t i, std::uint32_t s) { o[i] = map(s); };
        // A map with state of its own (a table) takes a register in the
        // decoder's loop: the loop leaves out what needs one more.
        std::size_t got;
        if constexpr (std::is_empty_v<Map>)
            got = dec.decode_known_run(buf.size() - n, put);
        else
            got = dec.decode_known_run(buf.size() - n, register_hungry_put<decltype(put)>{put});
        n += got;
        if (n == buf.size()) {
            sink.write(buf.data(), n);
            n = 0;
            continue;
        }
        // A run may stop short for its own bounds: another follows. Only
        // where none can start is a symbol decoded on its own (by next, it
        // would start a run of its own and hand it over through its queue).
        if (got) continue;
        std::uint32_t s = 0;
        const auto st = dec.next_left(s);
        if (st == symbol_decoder::step::need_input || st == symbol_decoder::step::ended) break;
        buf[n++] = map(s);
        if (st == symbol_decoder::step::last_symbol) break;
    }
    if (n) sink.write(buf.data(), n);
}

// Collects decoded bytes and hands them on in blocks. A plain array and a
// count: a wide decoder puts every byte through here, and a vector's
// push_back with its capacity check cost it a tenth of its instructions.
class output_buffer {
public:
    explicit output_buffer(byte_sink& sink) : sink_(sink), buf_(new std::uint8_t[size]) {}
    void put(std::uint8_t b) {
        buf_[n_++] = b;
        if (n_ == size) [[unlikely]]
            flush();
    }
    void flush() {
        if (n_) sink_.write(buf_.get(), n_);
        n_ = 0;
    }
    // Room for n bytes (at most size) written straight into the buffer,
    // then handed on by wrote(n): one test for a run of bytes.
    std::uint8_t* room(std::size_t n) {
        if (size - n_ < n) flush();
        return buf_.get() + n_;
    }
    void wrote(std::size_t n) { n_ += n; }
    static constexpr std::size_t size = 1 << 16;

private:
    byte_sink& sink_;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t n_ = 0;
};

}  // namespace ahuff::detail
