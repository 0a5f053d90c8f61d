// Everything the library asks of the compiler beyond standard C++, in one
// place: inlining directives, loop unrolling, the barrier that keeps a
// local in memory, big-endian loads and stores (std::byteswap comes only
// with C++23) and the one raise written in assembly. Each is written for
// GCC and Clang; another compiler gets a plain form that does the same,
// only slower.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
// The hot loops are written as many small functions; the speed they were
// measured at assumes every one of them is inlined into its loop.
#define AHUFF_FORCE_INLINE [[gnu::always_inline]]
// Keeps a rare path out of its caller, so that the caller's registers stay
// the loop's.
#define AHUFF_NO_INLINE [[gnu::noinline]]
#define AHUFF_PRAGMA(x) _Pragma(#x)
// Unrolls the next loop n times (GCC and Clang both read this spelling).
#define AHUFF_UNROLL(n) AHUFF_PRAGMA(GCC unroll n)
#else
#define AHUFF_FORCE_INLINE
#define AHUFF_NO_INLINE
#define AHUFF_UNROLL(n)
#endif

namespace ahuff {

// Keeps x in memory across the loop that follows. The compiler is told that
// x's address escapes and that memory may change here, so it cannot hold x
// in registers: a loop uses this for state that only its rare paths read,
// where the registers are worth more to the common path. It emits no
// instruction.
template <class T>
AHUFF_FORCE_INLINE inline void keep_in_memory(T& x) {
#if defined(__GNUC__)
    asm volatile("" : : "r"(&x) : "memory");
#else
    (void)x;
#endif
}
template <class T, class U>
AHUFF_FORCE_INLINE inline void keep_in_memory(T& x, U& y) {
#if defined(__GNUC__)
    asm volatile("" : : "r"(&x), "r"(&y) : "memory");
#else
    (void)x;
    (void)y;
#endif
}

// Tells the compiler nothing about x's value from here on: the loads and
// addresses it would compute from x ahead of a branch, for both of its
// ways, are then made in each way (where they cost the registers of a
// loop more than they save). It emits no instruction.
template <class T>
AHUFF_FORCE_INLINE inline void opaque(T& x) {
#if defined(__GNUC__)
    asm("" : "+r"(x));
#else
    (void)x;
#endif
}

// c less the top bit of word, and word shifted on by that bit: a walk down
// a tree taking a code's bits from the top of a word. The shift's carry is
// the bit; GCC otherwise makes it from a copy of the word and a shift of
// its own, two instructions more a level of the walk.
AHUFF_FORCE_INLINE inline std::uint32_t less_top_bit(std::uint32_t c, std::uint64_t& word) {
#if defined(__x86_64__) && defined(__GNUC__)
    asm("addq %[w], %[w]\n\t"
        "sbbl $0, %[c]"
        : [w] "+r"(word), [c] "+r"(c)
        :
        : "cc");
    return c;
#else
    c -= std::uint32_t(word >> 63);
    word <<= 1;
    return c;
#endif
}

// Asks for the cache line at p ahead of its load, for a loop whose loads
// wait on each other: the address must be one the loop could read (the
// hint itself never faults, but the pointer is still formed).
template <class T>
AHUFF_FORCE_INLINE inline void prefetch(const T* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Reverses the byte order (std::byteswap comes with C++23).
inline std::uint64_t byteswap64(std::uint64_t v) {
#if defined(__GNUC__)
    return __builtin_bswap64(v);
#else
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i, v >>= 8) r = (r << 8) | (v & 0xff);
    return r;
#endif
}

// The 8 bytes at p as a big-endian number, and back; p need not be aligned.
inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = byteswap64(v);
    return v;
}

inline void store_be64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = byteswap64(v);
    std::memcpy(p, &v, 8);
}

// The 2 bytes at p, first byte low; p need not be aligned. (GCC does not
// merge the two byte loads of the plain form into one.)
inline std::uint32_t load_le16(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        return p[0] + 256u * p[1];
    }
}

// v's low 2 bytes at p, first byte low; p need not be aligned.
inline void store_le16(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint16_t u = std::uint16_t(v);
        std::memcpy(p, &u, 2);
    } else {
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(v >> 8);
    }
}

// The 57 bits or more that start `at` bits into p, at the top of a word
// (one load and one shift; the bits past them are 0).
inline std::uint64_t load_bits_at(const std::uint8_t* p, std::uint64_t at) {
    return load_be64(p + std::size_t(at >> 3)) << (at & 7);
}

// w[p] += 2 unless the raised weight would pass w[p-1] (w[p-1] < w[p] + 2);
// false then, with nothing changed. `raised` takes the new weight. With GCC
// on x86-64 this is written out, because GCC computes the address into a
// register first and reaches both weights from there: one more ALU
// operation at every place, and the loops that call this are bound by
// them (6 to 7 percent of the compressor's time). Clang would not unroll a
// loop around the written-out form, and gets the plain one.
AHUFF_FORCE_INLINE inline bool raise_by_2_below_previous(std::uint32_t* w, std::size_t p, std::uint32_t& raised) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    asm volatile goto(
        "movl (%[w],%[p],4), %[r]\n\t"
        "addl $2, %[r]\n\t"
        "cmpl %[r], -4(%[w],%[p],4)\n\t"
        "jb %l[meets]\n\t"
        "movl %[r], (%[w],%[p],4)"
        // The weights it reads and writes, named as operands (unused in
        // the text) so that nothing else need be read again.
        : "+m"(w[p]), [r] "=&r"(raised)
        : [w] "r"(w), [p] "r"(p), "m"(w[p - 1])
        : "cc"
        : meets);
    return true;
meets:
    return false;
#else
    const std::uint32_t r = w[p] + 2;
    if (w[p - 1] < r) return false;
    w[p] = r;
    raised = r;
    return true;
#endif
}

// w[count + q] += 2 if w[mark + q] is not 0; false then, with nothing
// changed (mark and count in elements). Written out for GCC on x86-64 as
// the one above: GCC reaches the two words through an index computed into
// registers of their own, four instructions more on a path that most eager
// raises take.
template <std::size_t mark, std::size_t count>
AHUFF_FORCE_INLINE inline bool add_2_where_marked(std::uint32_t* w, std::size_t q) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    asm volatile goto(
        "cmpl $0, %c[m](%[w],%[q],4)\n\t"
        "je %l[unmarked]\n\t"
        "addl $2, %c[c](%[w],%[q],4)"
        : "+m"(w[count + q])
        : [w] "r"(w), [q] "r"(q), [m] "i"(mark * 4), [c] "i"(count * 4), "m"(w[mark + q])
        : "cc"
        : unmarked);
    return true;
unmarked:
    return false;
#else
    if (!w[mark + q]) return false;
    w[count + q] += 2;
    return true;
#endif
}

// For words that never increase along the array: how many of the 8 right
// before w[p] equal it (p >= 8), the part of w[p]'s block that stands
// before it. With SSE2 that is two compares and no branch: in the blocks of
// a few equal weights of a near-uniform tree, a search back probe by probe
// ends on a branch that goes either way.
AHUFF_FORCE_INLINE inline unsigned equal_before(const std::uint32_t* w, std::size_t p) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(int(w[p]));
    const __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + p - 8)), v);
    const __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + p - 4)), v);
    // Bit j for w[p-8+j]: the equal ones are the top bits of the 8.
    const unsigned equal = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128())));
    return 8 - unsigned(std::countr_zero(equal | 0x100u));
#else
    unsigned n = 0;
    while (n < 8 && w[p - 1 - n] == w[p]) ++n;
    return n;
#endif
}

// The first of the 8 words at w that equals v, 0 to 7, or 8 where none
// does. With SSE2, two compares and no branch, as equal_before.
AHUFF_FORCE_INLINE inline unsigned first_equal_of_8(const std::uint32_t* w, std::uint32_t v) {
#if defined(__SSE2__)
    const __m128i x = _mm_set1_epi32(int(v));
    const __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), x);
    const __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4)), x);
    const unsigned equal = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128())));
    return unsigned(std::countr_zero(equal | 0x100u));
#else
    unsigned n = 0;
    while (n < 8 && w[n] != v) ++n;
    return n;
#endif
}

// Sets the n words at `at` (n a multiple of 4, at least 4) to v. With SSE2
// the value is spread by one shuffle and the loop tests only after its
// first store: a leaf 8 bits deep in a 10-bit table has exactly four
// entries, and GCC had built the value through three integer operations
// and tested the count before the store as well.
AHUFF_FORCE_INLINE inline void fill_words_by_4(std::uint32_t* at, std::size_t n, std::uint32_t v) {
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(int(v));
    std::size_t i = 0;
    do {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), four);
        i += 4;
    } while (i < n);
#else
    const std::uint64_t two = v * 0x100000001ull;
    for (std::size_t i = 0; i < n; i += 4) {
        std::memcpy(at + i, &two, 8);
        std::memcpy(at + i + 2, &two, 8);
    }
#endif
}

// Bit i of the result is the lowest bit of p[i], for the 20 words from p
// on (all of them readable). With SSE2 five loads, two packs and two
// masks: a code gathered from the positions of its path, whatever the
// path's length.
AHUFF_FORCE_INLINE inline std::uint32_t low_bits_of_20(const std::uint32_t* p) {
#if defined(__SSE2__)
    // Each word's lowest bit to the top of a 16-bit lane (the signed packs
    // keep it: a word with it set is odd, and saturates to an odd value);
    // then to the top of a byte lane, where movemask reads it.
    auto lanes = [p](int i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4));
        return _mm_slli_epi16(_mm_packs_epi32(_mm_and_si128(a, _mm_set1_epi32(1)), _mm_and_si128(b, _mm_set1_epi32(1))), 15);
    };
    const __m128i last = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), _mm_set1_epi32(1));
    const __m128i tail = _mm_slli_epi16(_mm_packs_epi32(last, _mm_setzero_si128()), 15);
    const unsigned head = unsigned(_mm_movemask_epi8(_mm_packs_epi16(lanes(0), lanes(8))));
    return head | (unsigned(_mm_movemask_epi8(_mm_packs_epi16(tail, _mm_setzero_si128()))) << 16);
#else
    std::uint32_t bits = 0;
    for (unsigned i = 0; i < 20; ++i) bits |= (p[i] & 1) << i;
    return bits;
#endif
}

// A cached path's 19 places as 16-bit words, from the climbed positions
// `in` (all 19 readable, each below 2^15): out[i] = in[i] for the path's
// n places; past them, out[i] = spare + 2i up to the eighth, out[8] = 0,
// and the rest anything. With SSE2 two stores of 8 lanes and a masked
// blend, no loop whose end follows n.
AHUFF_FORCE_INLINE inline void store_path_places(std::uint16_t* out, const std::uint32_t* in, unsigned n,
                                                 std::uint16_t spare) {
#if defined(__SSE2__)
    auto load = [in](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)); };
    const __m128i head = _mm_packs_epi32(load(0), load(4)), next = _mm_packs_epi32(load(8), load(12));
    const __m128i count = _mm_set1_epi16(std::int16_t(n));
    const __m128i in_head = _mm_cmpgt_epi16(count, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i in_next = _mm_cmpgt_epi16(count, _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15));
    const __m128i spares = _mm_add_epi16(_mm_set1_epi16(std::int16_t(spare)), _mm_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_and_si128(in_head, head), _mm_andnot_si128(in_head, spares)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_and_si128(in_next, next));
    out[16] = std::uint16_t(in[16]);
    out[17] = std::uint16_t(in[17]);
    out[18] = std::uint16_t(in[18]);
#else
    for (unsigned i = 0; i < 19; ++i) out[i] = std::uint16_t(in[i]);
    for (unsigned i = n; i < 8; ++i) out[i] = std::uint16_t(spare + 2 * i);
    if (n <= 8) out[8] = 0;
#endif
}

// Swaps the 16 bytes at a with those at b (apart from each other): a
// table range of four entries each way.
AHUFF_FORCE_INLINE inline void swap_16_bytes(void* a, void* b) {
    unsigned char x[16], y[16];
    std::memcpy(x, a, 16);
    std::memcpy(y, b, 16);
    std::memcpy(a, y, 16);
    std::memcpy(b, x, 16);
}

// Swaps the 64 bytes at a with those at b (apart from each other). With
// SSE2 in four vectors each way: GCC copied a plain swap of them through
// the stack, 8 stores more.
AHUFF_FORCE_INLINE inline void swap_64_bytes(void* a, void* b) {
#if defined(__SSE2__)
    __m128i* const x = static_cast<__m128i*>(a);
    __m128i* const y = static_cast<__m128i*>(b);
    const __m128i x0 = _mm_loadu_si128(x), x1 = _mm_loadu_si128(x + 1), x2 = _mm_loadu_si128(x + 2),
                  x3 = _mm_loadu_si128(x + 3);
    _mm_storeu_si128(x, _mm_loadu_si128(y));
    _mm_storeu_si128(x + 1, _mm_loadu_si128(y + 1));
    _mm_storeu_si128(x + 2, _mm_loadu_si128(y + 2));
    _mm_storeu_si128(x + 3, _mm_loadu_si128(y + 3));
    _mm_storeu_si128(y, x0);
    _mm_storeu_si128(y + 1, x1);
    _mm_storeu_si128(y + 2, x2);
    _mm_storeu_si128(y + 3, x3);
#else
    unsigned char t[64];
    std::memcpy(t, a, 64);
    std::memcpy(a, b, 64);
    std::memcpy(b, t, 64);
#endif
}

}  // namespace ahuff
