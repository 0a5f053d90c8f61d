/* ahuff: adaptive Huffman coding without headers, the C interface.
 *
 * The same library as <ahuff/ahuff.hpp>, usable from C99 and C++ alike and
 * from any language that binds to C. A compressed stream carries no header,
 * table, length or end marker: decompress it with the same coding (alphabet
 * size, or condition bytes) that made it. Every non-empty input decompresses
 * to something; another coding or damaged data decodes silently to other
 * bytes.
 *
 * Codings, each giving exactly the streams of one program:
 *   ahuff_coding_bytes(N, ...)        bytecoder: one symbol per byte; bytes
 *                                     of N or more are coded as 0 (3..256)
 *   ahuff_coding_wide(N, ...)         widecoder: one symbol per pair of
 *                                     bytes, first byte low (3..65536)
 *   ahuff_coding_conditioned(c, ...)  condcoder: one symbol per byte value
 *                                     of the condition c, the model trained
 *                                     on c once, here; bytes without a slot
 *                                     are dropped when compressing
 * A coding is immutable: one coding may serve any number of encoders and
 * decoders at once, in any threads, and may be freed while they still run.
 *
 * One call, caller's buffers:
 *   size_t zsize;
 *   ahuff_status st = ahuff_compress(coding, 0, dst, dst_capacity, src, src_size, &zsize);
 * Compressed sizes have no useful bound (an adaptive code on hostile data
 * may take many bits per symbol), so every one-shot call reports the size
 * it needs: on AHUFF_ERROR_DST_TOO_SMALL, *dst_size is the whole size, and
 * a capacity of 0 (dst may then be NULL) asks for it. ahuff_compress_alloc
 * and ahuff_decompress_alloc grow a buffer of their own instead.
 *
 * Streams of any length, in pieces, into caller buffers: create an encoder
 * or decoder, call ..._feed with input and output buffers (the positions
 * move on as bytes are taken and given), then ..._finish until it reports
 * nothing left, then ..._free. How the input is cut and how large the
 * output buffers are make no difference to the bytes.
 *
 * The framed format, with its checks, is the flag AHUFF_FLAG_FRAME of the
 * same calls (below).
 *
 * Errors: every call returns an ahuff_status; ahuff_status_name names it.
 * Nothing here prints, aborts or throws, and nothing leaks on any path.
 * Objects are not locked: use each encoder or decoder from one thread at a
 * time. Link with -lahuff (pkg-config --libs ahuff); the library is C++, so
 * a static link also needs the C++ runtime (-lstdc++).
 */
#ifndef AHUFF_AHUFF_H
#define AHUFF_AHUFF_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define AHUFF_C_API __attribute__((visibility("default")))
#else
#define AHUFF_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ahuff_status {
    AHUFF_OK = 0,
    AHUFF_ERROR_EMPTY_STREAM = 1,   /* decompressing an input without a single byte */
    AHUFF_ERROR_ALPHABET_SIZE = 2,  /* N outside the coding's range */
    AHUFF_ERROR_CONDITION = 3,      /* condition with fewer than 3 distinct byte values */
    AHUFF_ERROR_DST_TOO_SMALL = 4,  /* one-shot output larger than the capacity given */
    AHUFF_ERROR_FINISHED = 5,       /* feed after finish, or use after a failed call */
    AHUFF_ERROR_NULL = 6,           /* a required pointer is NULL */
    AHUFF_ERROR_FLAGS = 7,          /* flag bits this library does not know */
    AHUFF_ERROR_BUFFER = 8,         /* a buffer whose pos lies beyond its size */
    AHUFF_ERROR_MEMORY = 9,         /* out of memory */
    AHUFF_ERROR_INTERNAL = 10,      /* a fault inside the library; please report it */
    /* Framed data (AHUFF_FLAG_FRAME) that is refused: */
    AHUFF_ERROR_NOT_FRAME = 11,       /* wrong magic number: not a frame, or other bytes after one */
    AHUFF_ERROR_FRAME_VERSION = 12,   /* a frame of a later format version */
    AHUFF_ERROR_DAMAGED = 13,         /* a header, chunk, length or checksum that fails its check */
    AHUFF_ERROR_TRUNCATED = 14,       /* the input ends inside a frame */
    AHUFF_ERROR_WRONG_CONDITION = 15, /* a conditioned frame decoded without its condition, or with another */
    AHUFF_ERROR_NOT_EXACT = 16        /* framed compression of an input that would not come back exactly */
} ahuff_status;

/* A short English text naming the status ("ok", "empty compressed stream",
 * ...); a static string, never NULL, also for values not listed above. */
AHUFF_C_API const char* ahuff_status_name(ahuff_status status);

/* Flags of the coding calls. Bits this version does not know, and flags
 * that do not apply to the call, give AHUFF_ERROR_FLAGS, so that a stream
 * is never coded in a way the caller did not ask for. */
#define AHUFF_FLAGS_NONE 0u
/* The framed format (.ahz, as the ahuff program writes it): a header that
 * records the coding (and a digest of the condition), the bare stream in
 * chunks, and a trailer with the content's length and checksum, so that
 * damaged, truncated or foreign data and the wrong condition are refused
 * with their own status instead of decoding to other bytes.
 *   Compressing: one frame. An input the coding would not give back
 * exactly (a byte of N or more, a byte missing from the condition, a wide
 * pair or tail of N or more) gives AHUFF_ERROR_NOT_EXACT, unless
 * AHUFF_FLAG_LOSSY is given too.
 *   Decompressing: any number of frames one after another, to their
 * contents one after another; an empty frame is valid, an empty input is
 * AHUFF_ERROR_EMPTY_STREAM. Each frame carries its coding, so the coding
 * given only serves as the condition of conditioned frames, and may be
 * NULL otherwise. Output is given as it is decoded, before the checksum at
 * a frame's end is compared: on any error, discard what was given. */
#define AHUFF_FLAG_FRAME 0x1u
/* With AHUFF_FLAG_FRAME, compressing only: code an input that would not
 * come back exactly anyway; the frame is marked lossy and its checksum
 * covers what decoding gives back. */
#define AHUFF_FLAG_LOSSY 0x2u

/* ---- Codings ---- */

typedef struct ahuff_coding ahuff_coding;

/* Each sets *coding to a new coding (free it with ahuff_coding_free), or
 * to NULL on failure. */
AHUFF_C_API ahuff_status ahuff_coding_bytes(uint32_t alphabet_size, ahuff_coding** coding);
AHUFF_C_API ahuff_status ahuff_coding_wide(uint32_t alphabet_size, ahuff_coding** coding);
/* The condition's bytes are read during the call (and trained on, once)
 * and need not outlive it. condition may be NULL when size is 0. */
AHUFF_C_API ahuff_status ahuff_coding_conditioned(const void* condition, size_t size, ahuff_coding** coding);
/* NULL is allowed and does nothing. */
AHUFF_C_API void ahuff_coding_free(ahuff_coding* coding);
/* N: for a conditioned coding, the number of distinct condition bytes;
 * 0 for NULL. */
AHUFF_C_API uint32_t ahuff_coding_alphabet_size(const ahuff_coding* coding);

/* ---- One call ---- */

/* Codes src[0..src_size) into dst[0..dst_capacity). On AHUFF_OK *dst_size
 * is the size written; on AHUFF_ERROR_DST_TOO_SMALL it is the size needed
 * (dst then holds the first dst_capacity bytes of the output, which are of
 * no use alone). src may be NULL when src_size is 0, dst when dst_capacity
 * is 0. ahuff_decompress gives AHUFF_ERROR_EMPTY_STREAM for src_size 0; an
 * empty input compresses to 0 bytes (to an empty frame with
 * AHUFF_FLAG_FRAME). */
AHUFF_C_API ahuff_status ahuff_compress(const ahuff_coding* coding, unsigned flags, void* dst, size_t dst_capacity,
                                        const void* src, size_t src_size, size_t* dst_size);
AHUFF_C_API ahuff_status ahuff_decompress(const ahuff_coding* coding, unsigned flags, void* dst,
                                          size_t dst_capacity, const void* src, size_t src_size,
                                          size_t* dst_size);

/* The room decompression of src needs, found by decoding it without
 * keeping the output (as long as decompressing takes). */
AHUFF_C_API ahuff_status ahuff_decompressed_size(const ahuff_coding* coding, unsigned flags, const void* src,
                                                 size_t src_size, size_t* size);

/* As ahuff_compress and ahuff_decompress, into a buffer of their own,
 * grown as needed: on AHUFF_OK *dst is the output (release it with
 * ahuff_free; it is not NULL even for 0 bytes) and *dst_size its size; on
 * failure *dst is NULL and *dst_size 0. */
AHUFF_C_API ahuff_status ahuff_compress_alloc(const ahuff_coding* coding, unsigned flags, const void* src,
                                              size_t src_size, void** dst, size_t* dst_size);
AHUFF_C_API ahuff_status ahuff_decompress_alloc(const ahuff_coding* coding, unsigned flags, const void* src,
                                                size_t src_size, void** dst, size_t* dst_size);
/* Releases what the _alloc calls return; NULL does nothing. */
AHUFF_C_API void ahuff_free(void* p);

/* ---- Streams ---- */

/* Input taken from src[pos..size), output given to dst[pos..size): each
 * call moves pos on by what it took or gave. The caller owns the memory. */
typedef struct ahuff_in_buffer {
    const void* src;
    size_t size;
    size_t pos;
} ahuff_in_buffer;

typedef struct ahuff_out_buffer {
    void* dst;
    size_t size;
    size_t pos;
} ahuff_out_buffer;

typedef struct ahuff_encoder ahuff_encoder;
typedef struct ahuff_decoder ahuff_decoder;

/* Each sets *encoder (or *decoder) to a new object, or to NULL on failure.
 * The coding may be freed afterwards; the object keeps what it needs. */
AHUFF_C_API ahuff_status ahuff_encoder_create(const ahuff_coding* coding, unsigned flags, ahuff_encoder** encoder);
AHUFF_C_API ahuff_status ahuff_decoder_create(const ahuff_coding* coding, unsigned flags, ahuff_decoder** decoder);

/* Takes input from `in` and gives output to `out`, as much as `out` has
 * room for. Output that does not fit is kept and given first by the next
 * call; input is taken only while nothing is kept, so the memory held stays
 * small. A call returns with input left only when `out` is full: give it
 * room and call again. A feed may give nothing (a run of zero bits waits
 * for the next 1; the decoder keeps the last symbols until the end). */
AHUFF_C_API ahuff_status ahuff_encoder_feed(ahuff_encoder* encoder, ahuff_out_buffer* out, ahuff_in_buffer* in);
AHUFF_C_API ahuff_status ahuff_decoder_feed(ahuff_decoder* decoder, ahuff_out_buffer* out, ahuff_in_buffer* in);

/* Ends the stream and gives what is left to `out`. *remaining (which may
 * be NULL) is the number of bytes that did not fit: while it is not 0,
 * call again with room in `out`. Once 0 the stream is complete; further
 * finish calls give AHUFF_OK and 0, feeds AHUFF_ERROR_FINISHED. The decoder's
 * finish gives AHUFF_ERROR_EMPTY_STREAM when no byte at all was fed.
 * After any failure the object only gives AHUFF_ERROR_FINISHED; free it. */
AHUFF_C_API ahuff_status ahuff_encoder_finish(ahuff_encoder* encoder, ahuff_out_buffer* out, size_t* remaining);
AHUFF_C_API ahuff_status ahuff_decoder_finish(ahuff_decoder* decoder, ahuff_out_buffer* out, size_t* remaining);

/* NULL is allowed and does nothing. */
AHUFF_C_API void ahuff_encoder_free(ahuff_encoder* encoder);
AHUFF_C_API void ahuff_decoder_free(ahuff_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* AHUFF_AHUFF_H */
