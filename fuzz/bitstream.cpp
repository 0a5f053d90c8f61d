// The bit stream on its own, three ways over the same payload:
//   1. the payload as a file: read as bits (in pieces, as the decoders read)
//      and written back, it is the same file, whether closed by an explicit
//      stop bit or by a last 1 bit;
//   2. the payload as a description of bits (literal bits and long runs of
//      zeros): written and read back, it gives the same bits;
//   3. the payload as the code bits of a sequence of symbols, through the
//      front ends: every symbol comes back, and at every symbol boundary
//      the reader's end_state is the writer's needs_stop_bit, so that the
//      stream ends after the last symbol, not before and not later.
// Input: a mode byte (how to split and group; 0xff also asks for one very
// long run of zeros in 2.), then the payload.
#include <span>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "bitstream/code_bits.hpp"
#include "fuzz_support.hpp"

namespace {

using ahuff::bit_byte;
using ahuff::fuzz::bytes;
using ahuff::fuzz::pieces;
using bits = std::vector<std::uint8_t>;  // one 0 or 1 per entry

int checked_bit(int b) {
    FUZZ_CHECK(b == 0 || b == 1);
    return b;
}

// Reads a file as the decoders do: in pieces, taking only the bits that are
// surely data while input still arrives, and the rest after its end.
bits read_file(std::span<const std::uint8_t> file, pieces p) {
    bit_byte r;
    r.open_reader();
    bits out;
    for (std::size_t i = 0; i < file.size();) {
        const std::size_t n = p.next(file.size() - i);
        r.compact();
        r.append_input(file.data() + i, n);
        i += n;
        for (std::uint64_t k = r.safe_bits(); k > 0; --k) out.push_back(std::uint8_t(checked_bit(r.read_bit())));
    }
    FUZZ_CHECK(r.end_input() == !file.empty());
    if (file.empty()) return out;
    for (;;) {
        const int b = r.read_bit();
        if (b == bit_byte::stop_bit) break;
        out.push_back(std::uint8_t(checked_bit(b)));
        FUZZ_CHECK(out.size() <= 8 * file.size());
    }
    FUZZ_CHECK(r.mode == ahuff::stream_mode::idle);
    FUZZ_CHECK(r.read_bit() == bit_byte::no_stream);
    return out;
}

// Writes bits in stretches of varied form (a call per bit, words of up to
// 64 bits, runs of zeros), with the buffer drained at varied points, then
// closes with `end`.
bytes write_file(const bits& b, pieces p, ahuff::stream_close end) {
    bytes file;
    ahuff::vector_sink sink(file);
    bit_byte w;
    w.open_writer();
    w.set_sink(&sink);
    unsigned form = 0;
    for (std::size_t i = 0; i < b.size(); ++form) {
        const std::size_t stop = i + p.next(b.size() - i);
        switch (form % 3) {
        case 0:
            for (; i < stop; ++i) FUZZ_CHECK(w.write_bit(b[i]));
            break;
        case 1:
            while (i < stop) {
                const unsigned count = unsigned(std::min<std::size_t>(64, stop - i));
                std::uint64_t v = 0;
                for (unsigned k = 0; k < count; ++k) v = (v << 1) | b[i + k];
                w.write_bits(v, count);
                i += count;
            }
            break;
        default:
            while (i < stop) {
                std::uint64_t zeros = 0;
                while (i < stop && b[i] == 0) ++zeros, ++i;
                w.write_zeros(zeros);
                if (i < stop) FUZZ_CHECK(w.write_bit(b[i++]));
            }
            break;
        }
        if (form & 4)
            w.flush();
        else
            w.maybe_flush();
    }
    FUZZ_CHECK(w.close(end));
    FUZZ_CHECK(w.mode == ahuff::stream_mode::idle);
    FUZZ_CHECK(!w.write_bit(1));
    return file;
}

void file_to_bits_and_back(std::span<const std::uint8_t> file, std::uint8_t mode) {
    const bits b = read_file(file, pieces(mode, file.size()));
    if (file.empty()) return;
    FUZZ_CHECK(read_file(file, pieces(0, file.size())) == b);
    FUZZ_CHECK(std::ranges::equal(write_file(b, pieces(mode ^ 0x3c, b.size()), ahuff::stream_close::with_stop_bit), file));
    // A last 1 bit closes the stream just as the explicit stop bit does.
    bits with_one = b;
    with_one.push_back(1);
    FUZZ_CHECK(std::ranges::equal(write_file(with_one, pieces(mode, with_one.size()), ahuff::stream_close::as_is), file));
}

// Bytes with the top bit clear stand for their 7 low bits; the others for a
// run of zeros, up to 128 long. With `long_run`, the first 0xff stands for
// a run of 2^19 + 5 zeros, long enough to cross the writer's buffer.
bits described_bits(std::span<const std::uint8_t> payload, bool long_run) {
    bits b;
    for (const std::uint8_t x : payload) {
        if (!(x & 0x80)) {
            for (int k = 6; k >= 0; --k) b.push_back((x >> k) & 1);
            continue;
        }
        std::size_t run = std::size_t(x & 0x7f) + 1;
        if (x == 0xff && long_run) {
            run = (std::size_t(1) << 19) + 5;
            long_run = false;
        }
        if (b.size() + run > (std::size_t(1) << 19) + (std::size_t(1) << 17)) break;
        b.insert(b.end(), run, 0);
    }
    return b;
}

void bits_to_file_and_back(std::span<const std::uint8_t> payload, std::uint8_t mode) {
    const bits b = described_bits(payload, mode == 0xff);
    const bytes file = write_file(b, pieces(mode, b.size()), ahuff::stream_close::with_stop_bit);
    FUZZ_CHECK(!file.empty());
    FUZZ_CHECK(file.size() <= b.size() / 8 + 1);
    FUZZ_CHECK(read_file(file, pieces(mode ^ 0x99, file.size())) == b);
}

struct code {
    std::uint64_t value;  // first bit highest
    unsigned count;       // 1..64
};

// Two bytes per symbol: short codes mostly, long ones (up to 64 bits, all
// zeros included) when the first byte is 0xc0 or more.
std::vector<code> codes_of(std::span<const std::uint8_t> payload) {
    std::vector<code> v;
    for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
        const std::uint8_t a = payload[i], b = payload[i + 1];
        code c{};
        if (a < 0xc0) {
            c.count = 1 + (a & 7);
            c.value = b;
        } else {
            c.count = 1 + (a & 63);
            c.value = b * 0x0101010101010101ull;
        }
        if (c.count < 64) c.value &= (std::uint64_t(1) << c.count) - 1;
        v.push_back(c);
    }
    return v;
}

void symbols_through_front_ends(std::span<const std::uint8_t> payload, std::uint8_t mode) {
    const std::vector<code> codes = codes_of(payload);
    bytes file;
    ahuff::vector_sink sink(file);
    ahuff::code_bit_writer w;
    // Training before the stream opens changes nothing in it.
    w.begin_training();
    for (std::size_t i = 0; i < codes.size() && i < 8; ++i) w.put_code_bits(codes[i].value, codes[i].count);
    FUZZ_CHECK(w.zero_run == 0 && w.needs_stop_bit == 0);
    w.open_writer(&sink);
    std::vector<int> needs_stop;  // after each symbol
    for (const code& c : codes) {
        w.begin_symbol_out();
        if (mode & 1)
            for (unsigned k = c.count; k-- > 0;) w.put_code_bit(int((c.value >> k) & 1));
        else
            w.put_code_bits(c.value, c.count);
        needs_stop.push_back(w.needs_stop_bit);
        if (mode & 2) w.bit_writer.flush();
    }
    w.finish_output();
    FUZZ_CHECK(w.bit_writer.mode == ahuff::stream_mode::idle && w.zero_run == 0);
    FUZZ_CHECK(file.empty() == codes.empty());
    if (codes.empty()) return;

    ahuff::code_bit_reader r;
    r.open_reader();
    r.bit_reader.append_input(file.data(), file.size());
    FUZZ_CHECK(r.bit_reader.end_input());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        r.begin_symbol_in();
        std::uint64_t v = 0;
        for (unsigned k = 0; k < codes[i].count; ++k) v = (v << 1) | std::uint64_t(checked_bit(r.get_code_bit()));
        FUZZ_CHECK(v == codes[i].value);
        if (i + 1 < codes.size()) FUZZ_CHECK(r.ended == ahuff::stream_end::not_yet && r.needs_stop_bit == needs_stop[i]);
    }
    // The last symbol is kept: the stream ended within it, or it ends
    // before the next one.
    FUZZ_CHECK(r.ended != ahuff::stream_end::before_symbol);
    if (r.ended != ahuff::stream_end::within_symbol) {
        FUZZ_CHECK(r.needs_stop_bit == needs_stop.back());
        r.begin_symbol_in();
        (void)r.get_code_bit();
        FUZZ_CHECK(r.ended == ahuff::stream_end::before_symbol);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ahuff::fuzz::input in(data, size);
    const std::uint8_t mode = in.byte();
    const auto payload = in.rest();
    file_to_bits_and_back(payload, mode);
    bits_to_file_and_back(payload, mode);
    symbols_through_front_ends(payload, mode);
    return 0;
}
