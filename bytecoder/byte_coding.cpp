// One symbol per byte. A byte of N or more is coded as symbol 0.
#include "api/coders.hpp"
#include "model/symbol_coder.hpp"

namespace ahuff::detail {

namespace {

class byte_encoder final : public stream_coder {
public:
    explicit byte_encoder(std::uint32_t n) : enc_(n) { enc_.open(nullptr); }

    void feed(const std::uint8_t* data, std::size_t n, byte_sink& out) override {
        enc_.set_sink(&out);
        enc_.encode_each(n, [data](std::size_t i) { return std::uint32_t(data[i]); });
        enc_.flush();
    }
    void finish(byte_sink& out) override {
        enc_.set_sink(&out);
        enc_.finish();
    }

private:
    symbol_encoder enc_;
};

class byte_decoder final : public decoding_stream {
public:
    explicit byte_decoder(std::uint32_t n) : decoding_stream(n) {}

private:
    // Runs of known symbols straight into the buffer; the rest (new
    // symbols, the end of the input) one at a time.
    void drain(byte_sink& sink) override {
        std::size_t n = 0;
        for (;;) {
            std::uint8_t* const o = buf_.data() + n;
            n += dec_.decode_known_run(buf_.size() - n,
                                       [o](std::size_t i, std::uint32_t s) { o[i] = std::uint8_t(s); });
            if (n == buf_.size()) {
                sink.write(buf_.data(), n);
                n = 0;
                continue;
            }
            std::uint32_t s = 0;
            const auto st = dec_.next(s);
            if (st == symbol_decoder::step::need_input || st == symbol_decoder::step::ended) break;
            buf_[n++] = std::uint8_t(s);
            if (st == symbol_decoder::step::last_symbol) break;
        }
        if (n) sink.write(buf_.data(), n);
    }

    std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(std::size_t(1) << 16);
};

}  // namespace

std::unique_ptr<stream_coder> make_byte_encoder(std::uint32_t n) { return std::make_unique<byte_encoder>(n); }
std::unique_ptr<stream_coder> make_byte_decoder(std::uint32_t n) { return std::make_unique<byte_decoder>(n); }

}  // namespace ahuff::detail
