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
        for (std::size_t i = 0; i < n; ++i) enc_.encode(data[i]);
        enc_.flush();
    }
    void finish(byte_sink& out) override {
        enc_.set_sink(&out);
        enc_.finish();
    }

private:
    symbol_encoder enc_;
};

class byte_decoder final : public stream_coder {
public:
    explicit byte_decoder(std::uint32_t n) : dec_(n) {}

    void feed(const std::uint8_t* data, std::size_t n, byte_sink& out) override {
        dec_.feed(data, n);
        drain(out);
    }
    void finish(byte_sink& out) override {
        if (!dec_.end_input()) throw error(error::kind::empty_stream, "empty compressed stream");
        drain(out);
    }

private:
    void drain(byte_sink& sink) {
        output_buffer out(sink);
        std::uint32_t s = 0;
        for (;;) {
            const auto st = dec_.next(s);
            if (st == symbol_decoder::step::need_input || st == symbol_decoder::step::ended) break;
            out.put(std::uint8_t(s));
            if (st == symbol_decoder::step::last_symbol) break;
        }
        out.flush();
    }

    symbol_decoder dec_;
};

}  // namespace

std::unique_ptr<stream_coder> make_byte_encoder(std::uint32_t n) { return std::make_unique<byte_encoder>(n); }
std::unique_ptr<stream_coder> make_byte_decoder(std::uint32_t n) { return std::make_unique<byte_decoder>(n); }

}  // namespace ahuff::detail
