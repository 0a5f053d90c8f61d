// The conditioned coding: slots from the condition bytes, a model trained
// on the whole condition before the first data symbol, and the coding loops
// over slots. Both sides train the same way, so the stream carries nothing
// about the condition.
#include "condcoder/slots.hpp"

#include "api/coders.hpp"
#include "model/symbol_coder.hpp"

namespace ahuff::detail {

slot_table::slot_table(std::span<const std::uint8_t> condition) {
    value_to_slot.fill(no_slot);
    slot_to_value.fill(no_slot);
    for (const std::uint8_t b : condition) {
        if (value_to_slot[b] != no_slot) continue;
        value_to_slot[b] = int(n);
        slot_to_value[n] = b;
        ++n;
    }
}

std::uint32_t distinct_values(const std::vector<std::uint8_t>& bytes) { return slot_table(bytes).n; }

namespace {

// Every slot occurs in the condition, so after training every symbol has its
// leaf and none is ever new again: the data is coded by tree paths alone.
slot_table checked_slots(const std::vector<std::uint8_t>& condition) {
    slot_table t(condition);
    if (t.n < 3)
        throw error(error::kind::bad_condition, "the condition holds fewer than 3 distinct byte values");
    return t;
}

class cond_encoder final : public stream_coder {
public:
    explicit cond_encoder(const std::vector<std::uint8_t>& condition)
        : slots_(checked_slots(condition)), enc_(slots_.n) {
        enc_.begin_training();
        for (const std::uint8_t b : condition) enc_.train(std::uint32_t(slots_.value_to_slot[b]));
        enc_.open(nullptr);  // ends training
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
    explicit cond_decoder(const std::vector<std::uint8_t>& condition)
        : cond_decoder(checked_slots(condition), condition) {}

private:
    cond_decoder(slot_table slots, const std::vector<std::uint8_t>& condition)
        : decoding_stream(slots.n), slots_(slots) {
        for (const std::uint8_t b : condition) dec_.train(std::uint32_t(slots_.value_to_slot[b]));
    }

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

std::unique_ptr<stream_coder> make_cond_encoder(const std::vector<std::uint8_t>& condition) {
    return std::make_unique<cond_encoder>(condition);
}
std::unique_ptr<stream_coder> make_cond_decoder(const std::vector<std::uint8_t>& condition) {
    return std::make_unique<cond_decoder>(condition);
}

}  // namespace ahuff::detail
