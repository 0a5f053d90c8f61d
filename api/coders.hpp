// The coders behind ahuff::encoder and ahuff::decoder, one pair per coding.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ahuff/ahuff.hpp"

namespace ahuff::detail {

std::unique_ptr<stream_coder> make_byte_encoder(std::uint32_t n);
std::unique_ptr<stream_coder> make_byte_decoder(std::uint32_t n);
std::unique_ptr<stream_coder> make_wide_encoder(std::uint32_t n);
std::unique_ptr<stream_coder> make_wide_decoder(std::uint32_t n);
std::unique_ptr<stream_coder> make_cond_encoder(const std::vector<std::uint8_t>& condition);
std::unique_ptr<stream_coder> make_cond_decoder(const std::vector<std::uint8_t>& condition);

// Number of distinct byte values, the conditioned coding's N.
std::uint32_t distinct_values(const std::vector<std::uint8_t>& bytes);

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
