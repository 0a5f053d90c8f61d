// The coders behind ahuff::encoder and ahuff::decoder, one pair per coding.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "model/symbol_coder.hpp"

namespace ahuff::detail {

std::unique_ptr<stream_coder> make_byte_encoder(std::uint32_t n);
std::unique_ptr<stream_coder> make_byte_decoder(std::uint32_t n);
std::unique_ptr<stream_coder> make_wide_encoder(std::uint32_t n);
std::unique_ptr<stream_coder> make_wide_decoder(std::uint32_t n);
std::unique_ptr<stream_coder> make_cond_encoder(const condition_state& condition);
std::unique_ptr<stream_coder> make_cond_decoder(const condition_state& condition);

// The decompressing side of every coding: input goes to the engine, and
// drain() writes what the coding makes of the symbols decoded so far. An
// input without a single byte is refused at its end.
class decoding_stream : public stream_coder {
public:
    explicit decoding_stream(std::uint32_t n) : dec_(n) {}
    explicit decoding_stream(const model& trained) : dec_(trained) {}

    void feed(const std::uint8_t* data, std::size_t n, byte_sink& out) final {
        dec_.feed(data, n);
        drain(out);
    }
    void finish(byte_sink& out) final {
        if (!dec_.end_input()) throw error(error::kind::empty_stream, "empty compressed stream");
        drain(out);
    }

protected:
    virtual void drain(byte_sink& out) = 0;
    symbol_decoder dec_;
};

// Collects decoded bytes and hands them on in blocks.
class output_buffer {
public:
    explicit output_buffer(byte_sink& sink) : sink_(sink) { buf_.reserve(size + 2); }
    ~output_buffer() = default;
    void put(std::uint8_t b) {
        buf_.push_back(b);
        if (buf_.size() >= size) flush();
    }
    void flush() {
        if (!buf_.empty()) sink_.write(buf_.data(), buf_.size());
        buf_.clear();
    }
    static constexpr std::size_t size = 1 << 16;

private:
    byte_sink& sink_;
    std::vector<std::uint8_t> buf_;
};

}  // namespace ahuff::detail
