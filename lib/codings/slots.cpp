// The conditioned coding's loops over slots. Both sides start from the same
// model, trained on the whole condition (see condition.cpp), so the stream
// carries nothing about the condition.
#include "codings/condition.hpp"
#include "common/compiler.hpp"

#include "codings/stream_coder.hpp"
#include "model/symbol_coder.hpp"

namespace ahuff::detail {

namespace {

// Every slot occurs in the condition, so after training every symbol has its
// leaf and none is ever new again: the data is coded by tree paths alone.
class cond_encoder final : public stream_coder {
public:
    explicit cond_encoder(const coder_settings& s) : slots_(s.condition->slots), enc_(s.condition->trained) {
        enc_.open(nullptr);
        for (int b = 0; b < 256; ++b) slot_byte_[std::size_t(b)] = std::uint8_t(slots_.value_to_slot[std::size_t(b)]);
    }

    // The slots of a block of bytes are gathered first (bytes without a
    // slot are dropped), and then coded in one run. Looking them up in the
    // coding loop instead costs that loop a register it has no room for.
    void feed(const std::uint8_t* data, std::size_t n, byte_sink& out) override {
        enc_.set_sink(&out);
        const int* const slot = slots_.value_to_slot.data();
        std::uint8_t* const in = slots_in_.data();
        while (n) {
            const std::size_t take = std::min(n, slots_in_.size());
            std::size_t k = 0;
            if (slots_.n == 256) {
                // Nothing to drop: a plain map, a byte to a byte.
AHUFF_UNROLL(8)
                for (std::size_t i = 0; i < take; ++i) in[i] = slot_byte_[data[i]];
                k = take;
            } else {
                for (std::size_t i = 0; i < take; ++i) {
                    const int s = slot[data[i]];
                    in[k] = std::uint8_t(s);
                    k += s != slot_table::no_slot;
                }
            }
            enc_.encode_each(k, byte_symbols{in});
            data += take;
            n -= take;
        }
        enc_.flush();
    }
    void finish(byte_sink& out) override {
        enc_.set_sink(&out);
        enc_.finish();
    }

private:
    slot_table slots_;
    std::array<std::uint8_t, 256> slot_byte_;  // value_to_slot, for N = 256
    symbol_encoder enc_;
    std::vector<std::uint8_t> slots_in_ = std::vector<std::uint8_t>(std::size_t(1) << 14);
};

class cond_decoder final : public decoding_stream {
public:
    explicit cond_decoder(const coder_settings& s)
        : decoding_stream(s.condition->trained), slots_(s.condition->slots) {}

private:
    // s < N: every bit sequence leads to a slot.
    void drain(byte_sink& sink) override {
        const int* const value = slots_.slot_to_value.data();
        drain_bytes(dec_, buf_, sink, [value](std::uint32_t s) { return std::uint8_t(value[s]); });
    }

    slot_table slots_;
    std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(std::size_t(1) << 16);
};

}  // namespace

const coding_entry conditioned_coding = entry_of<cond_encoder, cond_decoder>(coding::kind::conditioned);

}  // namespace ahuff::detail
