// The conditioned coding's loops over slots. Both sides start from the same
// model, trained on the whole condition (see condition.cpp), so the stream
// carries nothing about the condition.
#include "condcoder/condition.hpp"

#include "api/coders.hpp"
#include "model/symbol_coder.hpp"

namespace ahuff::detail {

namespace {

// Every slot occurs in the condition, so after training every symbol has its
// leaf and none is ever new again: the data is coded by tree paths alone.
class cond_encoder final : public stream_coder {
public:
    explicit cond_encoder(const condition_state& condition) : slots_(condition.slots), enc_(condition.trained) {
        enc_.open(nullptr);
    }

    void feed(const std::uint8_t* data, std::size_t n, byte_sink& out) override {
        enc_.set_sink(&out);
        for (std::size_t i = 0; i < n; ++i) {
            const int s = slots_.value_to_slot[data[i]];
            if (s != slot_table::no_slot) enc_.encode(std::uint32_t(s));  // bytes without a slot are dropped
        }
        enc_.flush();
    }
    void finish(byte_sink& out) override {
        enc_.set_sink(&out);
        enc_.finish();
    }

private:
    slot_table slots_;
    symbol_encoder enc_;
};

class cond_decoder final : public decoding_stream {
public:
    explicit cond_decoder(const condition_state& condition)
        : decoding_stream(condition.trained), slots_(condition.slots) {}

private:
    void drain(byte_sink& sink) override {
        output_buffer out(sink);
        std::uint32_t s = 0;
        for (;;) {
            const auto st = dec_.next(s);
            if (st == symbol_decoder::step::need_input || st == symbol_decoder::step::ended) break;
            out.put(std::uint8_t(slots_.slot_to_value[s]));  // s < N: every bit sequence leads to a slot
            if (st == symbol_decoder::step::last_symbol) break;
        }
        out.flush();
    }

    slot_table slots_;
};

}  // namespace

std::unique_ptr<stream_coder> make_cond_encoder(const condition_state& condition) {
    return std::make_unique<cond_encoder>(condition);
}
std::unique_ptr<stream_coder> make_cond_decoder(const condition_state& condition) {
    return std::make_unique<cond_decoder>(condition);
}

}  // namespace ahuff::detail
