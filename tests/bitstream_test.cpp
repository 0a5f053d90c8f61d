// The bit stream and its front ends: the end rule's tables as data, the
// one-to-one property both ways, and the front ends' stop-bit decisions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "bitstream/code_bits.hpp"
#include "reference/literal_model.hpp"
#include "tests/hex.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// Takes the bits as a string of '0' and '1' characters. The sink must be set before the first bit,
// and the file is complete only after close, which also returns the object to idle.
bytes write_with_stop(const std::string& bits) {
    bytes file;
    ahuff::vector_sink sink(file);
    ahuff::bit_byte w;
    w.open_writer();
    w.set_sink(&sink);
    for (char c : bits) EXPECT_TRUE(w.write_bit(unsigned(c - '0')));
    EXPECT_TRUE(w.close(ahuff::stream_close::with_stop_bit));
    EXPECT_EQ(w.mode, ahuff::stream_mode::idle);
    return file;
}

// The bits before the stop bit; checks that no_stream follows the stop bit.
std::string read_all(const bytes& file, std::size_t piece = 0) {
    ahuff::bit_byte r;
    r.open_reader();
    // A piece size of 0 asks for the whole file at once. Adding 1 keeps the loop's step above zero
    // even if the file is empty.
    if (piece == 0) piece = file.size() + 1;
    for (std::size_t i = 0; i < file.size(); i += piece)
        r.append_input(file.data() + i, std::min(piece, file.size() - i));
    // The reader has to know where the input ends before it can tell the stop bit from data.
    // end_input returns false when there was no input, so this helper is for non-empty files.
    EXPECT_TRUE(r.end_input());
    std::string bits;
    for (;;) {
        const int b = r.read_bit();
        if (b == ahuff::bit_byte::stop_bit) break;
        EXPECT_TRUE(b == 0 || b == 1);
        // Leaves the loop on an unexpected value, which would otherwise be added as a character
        // and might repeat without end.
        if (b != 0 && b != 1) return bits;
        bits += char('0' + b);
    }
    // Read twice, because the state after the stop bit has to last and not just show once.
    EXPECT_EQ(r.read_bit(), ahuff::bit_byte::no_stream);
    EXPECT_EQ(r.read_bit(), ahuff::bit_byte::no_stream);
    return bits;
}

using ahuff::testing::hex;

struct written {
    std::string bits;
    const char* file;
};

TEST(BitStream, WriterTable) {
    // The stop bit is a 1 and zeros fill the byte: 0101 becomes 01011000, which is 58. Eight zeros
    // are simply 00, without a stop bit. A 1 and seven zeros would be 80, but that file already
    // stands for no bits, so another 80 follows. A 1 and fifteen zeros fit in 80 00 with nothing
    // added.
    const std::vector<written> rows = {
        {"", "80"},
        {"0", "40"},
        {"1", "c0"},
        {"0101", "58"},
        {std::string(7, '0'), "01"},
        {std::string(8, '0'), "00"},
        {"1" + std::string(7, '0'), "80 80"},
        {std::string(8, '0') + "1" + std::string(7, '0'), "00 80"},
        {"1" + std::string(15, '0'), "80 00"},
        {std::string(8, '1'), "ff 80"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(write_with_stop(r.bits), hex(r.file)) << "bits " << r.bits;
        EXPECT_EQ(read_all(hex(r.file)), r.bits) << "file " << r.file;
    }
}

TEST(BitStream, ReaderTable) {
    // In ff the last 1 is the stop bit, which leaves seven ones. In 12 80 the first byte is all
    // data, 00010010, and the second holds just the stop bit and its filling.
    const std::vector<written> rows = {
        {"", "80"},
        {std::string(7, '1'), "ff"},
        {std::string(8, '0'), "00"},
        {std::string(16, '0'), "00 00"},
        {"00010010", "12 80"},
        {std::string(7, '0'), "01"},
    };
    for (const auto& r : rows) EXPECT_EQ(read_all(hex(r.file)), r.bits) << "file " << r.file;
}

TEST(BitStream, NoStreamAttached) {
    // Neither opened for reading nor for writing: each call must refuse, and the object must still
    // be idle afterwards.
    ahuff::bit_byte b;
    EXPECT_FALSE(b.write_bit(1));
    EXPECT_FALSE(b.close(ahuff::stream_close::with_stop_bit));
    EXPECT_EQ(b.read_bit(), ahuff::bit_byte::no_stream);
    EXPECT_EQ(b.mode, ahuff::stream_mode::idle);
}

bytes random_file(std::mt19937& rng, std::size_t size) {
    // Heavy in 00 and 80, where the end rule has its cases.
    static const std::uint8_t special[] = {0x00, 0x80, 0x00, 0x80, 0x01, 0xff, 0x40};
    bytes f(size);
    // About half of the bytes come from the list, where 00 and 80 fill four of the seven places;
    // the others are uniform.
    for (auto& b : f) b = rng() % 2 ? special[rng() % 7] : std::uint8_t(rng());
    return f;
}

TEST(BitStream, EveryNonEmptyFileRewritesToItself) {
    std::mt19937 rng(1);
    for (int i = 0; i < 3000; ++i) {
        // Sizes start at 1, since an empty file is no stream. The first 2000 cases have 1 to 6
        // bytes, so the end rule matters in much of each file; the rest have up to 300.
        const bytes f = random_file(rng, 1 + rng() % (i < 2000 ? 6 : 300));
        const std::string bits = read_all(f, 1 + rng() % 5);
        ASSERT_EQ(write_with_stop(bits), f) << "case " << i;
    }
    // Every one- and two-byte file.
    for (unsigned v = 0; v < 65536 + 256; ++v) {
        // Values below 256 are the one-byte files. The others use their low 16 bits: 256 to 65535
        // give 01 00 to ff ff, and 65536 to 65791 give 00 00 to 00 ff, so each two-byte file comes
        // up once.
        const bytes f = v < 256 ? bytes{std::uint8_t(v)} : bytes{std::uint8_t(v >> 8), std::uint8_t(v)};
        ASSERT_EQ(write_with_stop(read_all(f)), f);
    }
}

TEST(BitStream, EveryBitSequenceReadsBack) {
    std::mt19937 rng(2);
    for (int i = 0; i < 3000; ++i) {
        std::string bits;
        const std::size_t n = rng() % (i < 2000 ? 40 : 3000);
        // A bit is 1 with a chance of one in twice this number, so from one in two down to one in
        // eight.
        const unsigned ones = 1 + rng() % 4;  // some sequences nearly all zeros
        for (std::size_t k = 0; k < n; ++k) bits += rng() % (ones * 2) == 0 ? '1' : '0';
        const bytes f = write_with_stop(bits);
        // Holds for n = 0 as well, where the file is the single byte 80.
        ASSERT_FALSE(f.empty());
        ASSERT_EQ(read_all(f), bits) << "case " << i;
    }
}

TEST(BitStream, MatchesLiteralWriterAndReader) {
    std::mt19937 rng(3);
    for (int i = 0; i < 500; ++i) {
        const bytes f = random_file(rng, 1 + rng() % 100);
        ahuff::literal::bit_byte lit;
        lit.open_reader(f);
        std::string lit_bits;
        for (int b; (b = lit.read_bit()) >= 0;) lit_bits += char('0' + b);
        ASSERT_EQ(read_all(f), lit_bits);
        bytes out;
        ahuff::literal::bit_byte litw;
        litw.open_writer(out);
        for (char c : lit_bits) litw.write_bit(c - '0');
        // The literal writer takes -1 as the end of the stream, just as a negative result ends the
        // literal reader's loop above.
        litw.write_bit(-1);
        ASSERT_EQ(write_with_stop(lit_bits), out);
    }
}

// A long run of zero bits crosses the writer's internal blocks.
TEST(BitStream, LongZeroRuns) {
    // With the leading 1, 55 zeros make 56 bits, exactly seven bytes, and 57 make 58. The larger
    // counts give 524292 and 1572878 bits, which end 4 and 14 bits past a multiple of 64 KiB.
    for (std::uint64_t zeros : {55ull, 57ull, 64ull * 1024 * 8 + 3, 3ull * 64 * 1024 * 8 + 13}) {
        bytes file;
        ahuff::vector_sink sink(file);
        ahuff::bit_byte w;
        w.open_writer();
        w.set_sink(&sink);
        w.write_bits(1, 1);
        w.write_zeros(zeros);
        w.close(ahuff::stream_close::with_stop_bit);
        const std::string bits = read_all(file);
        ASSERT_EQ(bits.size(), zeros + 1);
        EXPECT_EQ(bits, "1" + std::string(zeros, '0'));
    }
}

// ---- front ends -------------------------------------------------------------

struct front_case {
    std::vector<std::string> codes;
    int needs_stop_bit;
    const char* file;
};

// With flag 0 a 1 in the last code doubles as the stop bit: 10 and 10 make 1010, filled up to a0.
// With flag 1 a stop bit is added: 00 and 10 make 0010, then 1, which is 00101000 or 28. Eight
// zeros also have flag 1, yet the file is 00, as the end rule needs no written bit there.
const std::vector<front_case> front_cases = {
    {{"1"}, 0, "80"},
    {{"0"}, 1, "40"},
    {{"0", "1"}, 1, "60"},
    {{"1", "0"}, 1, "a0"},
    {{"00", "10"}, 1, "28"},
    {{"10", "10"}, 0, "a0"},
    {std::vector<std::string>(8, "0"), 1, "00"},
    {std::vector<std::string>(8, "1"), 0, "ff"},
    // A code that starts with 1 and has no later 1, after an all-zero code:
    // the flag must stay set, or the decoder would take the leading 1 for
    // the stop bit and drop the symbol.
    {{"0", "10"}, 1, "50"},
    {{"00", "1"}, 1, "30"},
};

bytes encode_codes(const std::vector<std::string>& codes, int* needs_stop_bit) {
    bytes file;
    ahuff::vector_sink sink(file);
    ahuff::code_bit_writer w;
    w.open_writer(&sink);
    for (const auto& code : codes) {
        w.begin_symbol_out();
        for (char c : code) w.put_code_bit(c - '0');
    }
    w.begin_symbol_out();  // the loop's last pass, which meets the end of the input
    *needs_stop_bit = w.needs_stop_bit;
    w.finish_output();
    // Zeros that are held back must have been written by now, or they would be missing from the
    // file.
    EXPECT_EQ(w.zero_run, 0u);
    return file;
}

// Decodes as the programs do, with a code tree that gives the same codes at
// each step (and a one-bit code past the last one).
std::vector<std::size_t> decode_codes(const bytes& file, const std::vector<std::string>& codes,
                                      ahuff::stream_end* last_state) {
    ahuff::code_bit_reader r;
    r.open_reader();
    r.bit_reader.append_input(file.data(), file.size());
    r.bit_reader.end_input();
    std::vector<std::size_t> out;
    // The two extra passes bound the loop if the reader misses the end; a correct stream leaves it
    // through one of the breaks.
    for (std::size_t i = 0; i < codes.size() + 2; ++i) {
        r.begin_symbol_in();
        const std::string code = i < codes.size() ? codes[i] : "1";
        std::string got;
        for (std::size_t k = 0; k < code.size(); ++k) got += char('0' + r.get_code_bit());
        // The stream ended before this symbol, so the bits just read mean nothing and are dropped
        // before the comparison.
        if (r.ended == ahuff::stream_end::before_symbol) break;
        EXPECT_EQ(got, code) << "symbol " << i;
        out.push_back(i);
        // Comes after the symbol is stored: the one in which the stream ends is still whole and
        // counts. File 80 with code 1 ends this way and gives one symbol.
        if (r.ended == ahuff::stream_end::within_symbol) break;
    }
    *last_state = r.ended;
    return out;
}

TEST(FrontEnds, CodesToFilesAndBack) {
    for (const auto& c : front_cases) {
        std::string name;
        for (const auto& code : c.codes) name += code + " ";
        // Starts at a value that no case expects, so a flag that was not set would show.
        int flag = -1;
        const bytes file = encode_codes(c.codes, &flag);
        EXPECT_EQ(flag, c.needs_stop_bit) << name;
        EXPECT_EQ(file, hex(c.file)) << name;
        ahuff::stream_end state{};
        const auto symbols = decode_codes(file, c.codes, &state);
        EXPECT_EQ(symbols.size(), c.codes.size()) << name;
        // An explicit stop bit arrives as the first bit of one more symbol.
        EXPECT_EQ(state, c.needs_stop_bit ? ahuff::stream_end::before_symbol : ahuff::stream_end::within_symbol)
            << name;
    }
}

TEST(FrontEnds, RandomCodesRoundTrip) {
    std::mt19937 rng(4);
    for (int i = 0; i < 2000; ++i) {
        // The codes need not form a prefix code, because the decoder is told the length of each.
        // Ones are rare enough to make all-zero codes common.
        std::vector<std::string> codes(1 + rng() % 12);
        for (auto& code : codes) {
            code.resize(1 + rng() % 5);
            for (auto& ch : code) ch = rng() % 3 == 0 ? '1' : '0';
        }
        int flag = 0;
        ahuff::stream_end state{};
        const bytes file = encode_codes(codes, &flag);
        ASSERT_EQ(decode_codes(file, codes, &state).size(), codes.size()) << "case " << i;
    }
}

TEST(FrontEnds, TrainingWritesNothingAndKeepsTheFlags) {
    bytes file;
    ahuff::vector_sink sink(file);
    ahuff::code_bit_writer w;
    w.open_writer(&sink);
    w.begin_symbol_out();
    w.put_code_bit(0);
    w.put_code_bit(0);
    w.begin_training();
    // These bits contain ones, which would end the run of two held zeros if training did not keep
    // them apart from the output.
    for (int b : {1, 0, 1, 1, 0}) w.put_code_bit(b);
    w.put_code_bits(0xabcdef, 24);
    EXPECT_EQ(w.zero_run, 2u);
    EXPECT_EQ(w.needs_stop_bit, 1);
    EXPECT_EQ(w.out_started, ahuff::symbol_out::training);
    // Pushes out whatever the bit writer still holds; without this, bits written by mistake could
    // stay there unseen.
    w.bit_writer.flush();
    EXPECT_TRUE(file.empty());
}

TEST(FrontEnds, EmptyInputGivesEmptyFile) {
    int flag = 0;
    EXPECT_TRUE(encode_codes({}, &flag).empty());
    ahuff::bit_byte r;
    r.open_reader();
    // The reading side agrees: ending a stream that got no bytes is refused.
    EXPECT_FALSE(r.end_input());
}

}  // namespace
