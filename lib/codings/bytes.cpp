// One symbol per byte. A byte of N or more is coded as symbol 0.
#include "codings/stream_coder.hpp"
#include "model/symbol_coder.hpp"

namespace ahuff::detail {

namespace {

class byte_encoder final : public stream_coder {
public:
    explicit byte_encoder(const coder_settings& s) : enc_(s.n) { enc_.open(nullptr); }

    void feed(const std::uint8_t* data, std::size_t n, byte_sink& out) override {
        enc_.set_sink(&out);
        // Each byte is a whole symbol, so nothing waits here between calls and input may be split
        // anywhere.
        enc_.encode_each(n, byte_symbols{data});
        enc_.flush();
    }
    void finish(byte_sink& out) override {
        // Set here too, since finish may come without any feed before it.
        enc_.set_sink(&out);
        enc_.finish();
    }

private:
    symbol_encoder enc_;
};

class byte_decoder final : public decoding_stream {
public:
    explicit byte_decoder(const coder_settings& s) : decoding_stream(s.n) {}

private:
    void drain(byte_sink& sink) override {
        // The lambda captures nothing, so drain_bytes passes its put on without
        // register_hungry_put.
        drain_bytes(dec_, buf_, sink, [](std::uint32_t s) { return std::uint8_t(s); });
    }

    // Must not be empty: at size 0 drain_bytes would see a full block each round and never end.
    std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(std::size_t(1) << 16);
};

}  // namespace

const coding_entry byte_coding = entry_of<byte_encoder, byte_decoder>(coding::kind::bytes);

}  // namespace ahuff::detail
