/* The C interface, from C99: every coding over a table of inputs, one-shot,
 * allocating and streamed (one byte in and one byte of room at a time), bare
 * and framed, each stream compared with the one the matching program writes
 * (bytecoder, widecoder or condcoder for bare streams, ahuff for frames);
 * then every status code from the call that gives it.
 *
 *   c_api_test [--no-memory-limit] <bytecoder> <widecoder> <condcoder> <ahuff> <scratch folder>
 *
 * --no-memory-limit skips the out-of-memory check, for runs under Valgrind,
 * whose allocator does not keep to the limit that check sets.
 *
 * Prints one line per failed check and ends with status 1 if there was any.
 */
#define _POSIX_C_SOURCE 200809L /* fork and setrlimit, for running out of memory */

#include <ahuff/ahuff.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static int failures = 0;
static const char* program[4]; /* the three bare coders, then ahuff */
static const char* work;

#define CHECK(cond, ...)                                            \
    do {                                                            \
        if (!(cond)) {                                              \
            ++failures;                                             \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
            fprintf(stderr, __VA_ARGS__);                           \
            fputc('\n', stderr);                                    \
        }                                                           \
    } while (0)

#define CHECK_STATUS(call, want, what)                                                              \
    do {                                                                                            \
        ahuff_status got_ = (call);                                                                 \
        CHECK(got_ == (want), "%s: %s, expected %s", what, ahuff_status_name(got_), ahuff_status_name(want)); \
    } while (0)

typedef struct bytes {
    unsigned char* data;
    size_t size;
} bytes;

static bytes make_bytes(size_t n) {
    bytes b;
    b.data = malloc(n ? n : 1);
    b.size = n;
    if (!b.data) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    return b;
}

static int same(bytes a, bytes b) { return a.size == b.size && (a.size == 0 || memcmp(a.data, b.data, a.size) == 0); }

static void write_file(const char* path, bytes b) {
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(b.data, 1, b.size, f) != b.size || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", path);
        exit(2);
    }
}

static bytes read_file(const char* path) {
    FILE* f = fopen(path, "rb");
    bytes b = make_bytes(0);
    size_t cap = 1;
    if (!f) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(2);
    }
    for (;;) {
        if (b.size == cap) {
            cap *= 2;
            b.data = realloc(b.data, cap);
            if (!b.data) exit(2);
        }
        size_t n = fread(b.data + b.size, 1, cap - b.size, f);
        b.size += n;
        if (n == 0) break;
    }
    fclose(f);
    return b;
}

/* ---- Codings and inputs ---- */

enum kind { BYTES, WIDE, COND };

typedef struct coding_case {
    const char* name;
    enum kind kind;
    unsigned n;        /* alphabet size; 0 for COND */
    int all_values;    /* COND: the condition holds every byte value */
    int lossless;      /* every input comes back */
} coding_case;

static const coding_case codings[] = {
    {"bytes 256", BYTES, 256, 0, 1},
    {"bytes 100", BYTES, 100, 0, 0},
    {"bytes 3", BYTES, 3, 0, 0},
    {"wide 65536", WIDE, 65536, 0, 1},
    {"wide 300", WIDE, 300, 0, 0},
    {"conditioned, text", COND, 0, 0, 0},
    {"conditioned, every value", COND, 0, 1, 1},
};

static const char text[] =
    "The code tree starts empty and is updated after every symbol, identically on both sides, "
    "so a compressed stream carries no header, table, length or end marker.\n";

static unsigned long seed = 12345;
static unsigned next_random(void) {
    seed = seed * 1103515245ul + 12345ul;
    return (unsigned)(seed >> 16) & 0x7fffu;
}

typedef struct input_case {
    const char* name;
    bytes data;
} input_case;

static bytes from_text(const char* s, size_t n) {
    bytes b = make_bytes(n);
    memcpy(b.data, s, n);
    return b;
}

static bytes repeated_text(size_t n) {
    bytes b = make_bytes(n);
    size_t i;
    for (i = 0; i < n; ++i) b.data[i] = (unsigned char)text[i % (sizeof text - 1)];
    return b;
}

static bytes random_bytes(size_t n, int skewed) {
    bytes b = make_bytes(n);
    size_t i;
    for (i = 0; i < n; ++i) {
        unsigned r = next_random();
        b.data[i] = (unsigned char)(skewed ? (r % 7) * (r % 5) + (r % 3 == 0 ? r >> 7 : 0) : r);
    }
    return b;
}

static bytes condition_for(const coding_case* c) {
    size_t n = sizeof text - 1, i;
    bytes b = make_bytes(n + (c->all_values ? 256 : 0));
    memcpy(b.data, text, n);
    if (c->all_values)
        for (i = 0; i < 256; ++i) b.data[n + i] = (unsigned char)i;
    return b;
}

static ahuff_coding* make_coding(const coding_case* c, bytes condition) {
    ahuff_coding* coding = NULL;
    ahuff_status st = c->kind == BYTES  ? ahuff_coding_bytes(c->n, &coding)
                      : c->kind == WIDE ? ahuff_coding_wide(c->n, &coding)
                                        : ahuff_coding_conditioned(condition.data, condition.size, &coding);
    if (st != AHUFF_OK || !coding) {
        fprintf(stderr, "%s: cannot make the coding: %s\n", c->name, ahuff_status_name(st));
        exit(2);
    }
    return coding;
}

/* The ahuff command line for a coding case and flags, compressing ('c') or
 * decompressing ('d'), into cmd; its status. */
static int run_ahuff(const coding_case* c, char mode, unsigned flags, const char* in_path, const char* out_path,
                     const char* cond_path) {
    char cmd[4096], coding[1100] = "";
    if (c->kind == COND)
        snprintf(coding, sizeof coding, "-D '%s'", cond_path);
    else if (mode == 'c')
        snprintf(coding, sizeof coding, "--coding=%s --alphabet=%u", c->kind == WIDE ? "wide" : "bytes", c->n);
    snprintf(cmd, sizeof cmd, "'%s' -%sc %s %s '%s' >'%s' 2>/dev/null", program[3], mode == 'd' ? "d" : "",
             coding, flags & AHUFF_FLAG_LOSSY ? "--lossy" : "", in_path, out_path);
    return system(cmd);
}

/* What the program makes of `in`: mode 'c' or 'd'; ahuff with
 * AHUFF_FLAG_FRAME. When `status` is not NULL it gets whether the program
 * succeeded, and a failure is no fault of the test. */
static bytes run_program_status(const coding_case* c, char mode, unsigned flags, bytes in, int* status) {
    char in_path[1024], out_path[1024], cond_path[1024], cmd[4096];
    int st;
    snprintf(in_path, sizeof in_path, "%s/in", work);
    snprintf(out_path, sizeof out_path, "%s/out", work);
    snprintf(cond_path, sizeof cond_path, "%s/cond", work);
    write_file(in_path, in);
    if (c->kind == COND) {
        bytes cond = condition_for(c);
        write_file(cond_path, cond);
        free(cond.data);
        snprintf(cmd, sizeof cmd, "'%s' %c '%s' '%s' '%s' >/dev/null", program[2], mode, in_path, out_path, cond_path);
    } else {
        snprintf(cmd, sizeof cmd, "'%s' %c%u '%s' '%s'", program[c->kind], mode, c->n, in_path, out_path);
    }
    st = flags & AHUFF_FLAG_FRAME ? run_ahuff(c, mode, flags, in_path, out_path, cond_path) : system(cmd);
    if (status) {
        *status = st == 0;
    } else if (st != 0) {
        fprintf(stderr, "failed: %s on %s\n", flags & AHUFF_FLAG_FRAME ? "ahuff" : cmd, in_path);
        exit(2);
    }
    return read_file(out_path);
}

static bytes run_program(const coding_case* c, char mode, unsigned flags, bytes in) {
    return run_program_status(c, mode, flags, in, NULL);
}

/* ---- Streams in pieces ---- */

/* An encoder or a decoder: the two have the same calls. */
typedef struct coder {
    ahuff_encoder* enc;
    ahuff_decoder* dec;
} coder;

static ahuff_status coder_feed(coder* c, ahuff_out_buffer* out, ahuff_in_buffer* in) {
    return c->enc ? ahuff_encoder_feed(c->enc, out, in) : ahuff_decoder_feed(c->dec, out, in);
}

static ahuff_status coder_finish(coder* c, ahuff_out_buffer* out, size_t* remaining) {
    return c->enc ? ahuff_encoder_finish(c->enc, out, remaining) : ahuff_decoder_finish(c->dec, out, remaining);
}

/* `room` bytes of output room after what `out` holds. */
static ahuff_out_buffer room_after(bytes out, size_t room) {
    ahuff_out_buffer ob;
    ob.dst = out.data + out.size;
    ob.size = room;
    ob.pos = 0;
    return ob;
}

/* Feeds `in` in pieces of `piece` bytes with `room` bytes of output room per
 * call, then finishes; the output of all calls together (at most a call's
 * room beyond `expected`, where it stops). */
static bytes stream_code(const ahuff_coding* coding, unsigned flags, int decode, bytes in, size_t piece, size_t room,
                         size_t expected) {
    coder c = {NULL, NULL};
    bytes out = make_bytes(expected + room);
    size_t done = 0, remaining = 1;
    /* A failed call ends the stream here (after it reports), so that a
     * fault shows as a failed check and not as a loop without end. */
    ahuff_status st =
        decode ? ahuff_decoder_create(coding, flags, &c.dec) : ahuff_encoder_create(coding, flags, &c.enc);
    CHECK(st == AHUFF_OK, "create: %s", ahuff_status_name(st));
    out.size = 0;
    while (st == AHUFF_OK && done < in.size) {
        ahuff_in_buffer ib;
        ib.src = in.data + done;
        ib.size = in.size - done < piece ? in.size - done : piece;
        ib.pos = 0;
        while (st == AHUFF_OK && ib.pos < ib.size && out.size <= expected) {
            ahuff_out_buffer ob = room_after(out, room);
            st = coder_feed(&c, &ob, &ib);
            CHECK(st == AHUFF_OK, "feed: %s", ahuff_status_name(st));
            out.size += ob.pos;
        }
        done += ib.size;
    }
    while (st == AHUFF_OK && remaining && out.size <= expected) {
        ahuff_out_buffer ob = room_after(out, room);
        st = coder_finish(&c, &ob, &remaining);
        CHECK(st == AHUFF_OK, "finish: %s", ahuff_status_name(st));
        out.size += ob.pos;
    }
    ahuff_encoder_free(c.enc);
    ahuff_decoder_free(c.dec);
    return out;
}

/* ---- One coding, one input ---- */

typedef ahuff_status (*one_shot_call)(const ahuff_coding*, unsigned, void*, size_t, const void*, size_t, size_t*);
typedef ahuff_status (*alloc_call)(const ahuff_coding*, unsigned, const void*, size_t, void**, size_t*);

/* The one-shot calls of one direction, given the size they announced: into
 * exactly that room, into a byte less (which must report the size again),
 * and into a buffer of their own; returns the output. */
static bytes check_one_shot(const coding_case* c, const char* name, const ahuff_coding* coding, unsigned flags,
                            int decode, bytes in, size_t need) {
    one_shot_call call = decode ? ahuff_decompress : ahuff_compress;
    alloc_call grow = decode ? ahuff_decompress_alloc : ahuff_compress_alloc;
    bytes out = make_bytes(need), alloc;
    size_t size = 99;
    void* p = NULL;
    CHECK_STATUS(call(coding, flags, out.data, need, in.data, in.size, &size), AHUFF_OK, name);
    CHECK(size == need, "%s / %s: %lu bytes written, %lu announced", c->name, name, (unsigned long)size,
          (unsigned long)need);
    if (need) {
        size = 0;
        CHECK_STATUS(call(coding, flags, out.data, need - 1, in.data, in.size, &size), AHUFF_ERROR_DST_TOO_SMALL,
                     name);
        CHECK(size == need, "%s / %s: too small a buffer reports %lu, not %lu", c->name, name, (unsigned long)size,
              (unsigned long)need);
    }
    CHECK_STATUS(grow(coding, flags, in.data, in.size, &p, &alloc.size), AHUFF_OK, name);
    alloc.data = p;
    CHECK(p != NULL && same(alloc, out), "%s / %s: the allocating call differs", c->name, name);
    ahuff_free(p);
    return out;
}

/* Compresses with every call shape and checks each against the program;
 * returns the stream. */
static bytes check_compress(const coding_case* c, const ahuff_coding* coding, unsigned flags, const char* name,
                            bytes in) {
    size_t need = 99;
    ahuff_status st;
    bytes z, piece, whole, prog;
    /* A capacity of 0 asks for the size (an input may lose every byte: a
     * conditioned coding drops those without a slot). */
    st = ahuff_compress(coding, flags, NULL, 0, in.data, in.size, &need);
    CHECK(st == (need ? AHUFF_ERROR_DST_TOO_SMALL : AHUFF_OK), "%s / %s: %s for %lu bytes", c->name, name,
          ahuff_status_name(st), (unsigned long)need);
    z = check_one_shot(c, name, coding, flags, 0, in, need);
    piece = stream_code(coding, flags, 0, in, in.size > 20000 ? 777 : 1, 1, need);
    CHECK(same(piece, z), "%s / %s: streamed a byte at a time: %lu bytes, not %lu", c->name, name,
          (unsigned long)piece.size, (unsigned long)z.size);
    whole = stream_code(coding, flags, 0, in, in.size + 1, need + 1, need);
    CHECK(same(whole, z), "%s / %s: streamed whole differs", c->name, name);
    prog = run_program(c, 'c', flags, in);
    CHECK(same(prog, z), "%s / %s: %lu bytes, the program writes %lu", c->name, name, (unsigned long)z.size,
          (unsigned long)prog.size);
    free(piece.data);
    free(whole.data);
    free(prog.data);
    return z;
}

/* Decompresses z every way; each must equal the program's output. */
static bytes check_decompress(const coding_case* c, const ahuff_coding* coding, unsigned flags, const char* name,
                              bytes z) {
    size_t need = 99, size = 99;
    bytes out, piece, prog;
    if (z.size == 0) {
        CHECK_STATUS(ahuff_decompress(coding, 0, NULL, 0, z.data, 0, &size), AHUFF_ERROR_EMPTY_STREAM, name);
        CHECK_STATUS(ahuff_decompressed_size(coding, 0, z.data, 0, &size), AHUFF_ERROR_EMPTY_STREAM, name);
        return make_bytes(0);
    }
    CHECK_STATUS(ahuff_decompressed_size(coding, flags, z.data, z.size, &need), AHUFF_OK, name);
    out = check_one_shot(c, name, coding, flags, 1, z, need);
    piece = stream_code(coding, flags, 1, z, z.size > 20000 ? 333 : 1, 1, need);
    CHECK(same(piece, out), "%s / %s: streamed a byte at a time: %lu bytes, not %lu", c->name, name,
          (unsigned long)piece.size, (unsigned long)out.size);
    free(piece.data);
    prog = run_program(c, 'd', flags, z);
    CHECK(same(prog, out), "%s / %s: decompressed %lu bytes, the program %lu", c->name, name, (unsigned long)out.size,
          (unsigned long)prog.size);
    free(prog.data);
    return out;
}

/* The framed format over the same input: the frame ahuff writes, and back
 * to the input as ahuff restores it. An input the coding would not give
 * back is refused, by ahuff as by every call shape, and coded with
 * AHUFF_FLAG_LOSSY as by ahuff --lossy. */
static void framed_round_trip(const coding_case* c, const ahuff_coding* coding, const char* name, bytes in) {
    unsigned flags = AHUFF_FLAG_FRAME;
    size_t need = 0;
    ahuff_status st = ahuff_compress(coding, flags, NULL, 0, in.data, in.size, &need);
    bytes z, back;
    if (st == AHUFF_ERROR_NOT_EXACT) {
        int program_ok = 1;
        void* p = &need;
        ahuff_encoder* enc = NULL;
        ahuff_in_buffer ib;
        unsigned char room[64];
        ahuff_out_buffer ob;
        CHECK(!c->lossless, "%s / %s: a lossless coding refuses an input", c->name, name);
        free(run_program_status(c, 'c', flags, in, &program_ok).data);
        CHECK(!program_ok, "%s / %s: refused here, ahuff codes it", c->name, name);
        CHECK_STATUS(ahuff_compress_alloc(coding, flags, in.data, in.size, &p, &need), AHUFF_ERROR_NOT_EXACT, name);
        CHECK(p == NULL && need == 0, "%s / %s: a refused allocating call leaves a result", c->name, name);
        /* Streamed: the refusal comes from the feed or the finish (a tail),
         * and the encoder is then done for. */
        CHECK_STATUS(ahuff_encoder_create(coding, flags, &enc), AHUFF_OK, name);
        ib.src = in.data, ib.size = in.size, ib.pos = 0;
        ob.dst = room, ob.size = sizeof room, ob.pos = 0;
        st = ahuff_encoder_feed(enc, &ob, &ib);
        while (st == AHUFF_OK && ib.pos < ib.size) {
            ob.pos = 0;
            st = ahuff_encoder_feed(enc, &ob, &ib);
        }
        if (st == AHUFF_OK) st = ahuff_encoder_finish(enc, &ob, NULL);
        CHECK(st == AHUFF_ERROR_NOT_EXACT, "%s / %s: streamed: %s", c->name, name, ahuff_status_name(st));
        CHECK_STATUS(ahuff_encoder_finish(enc, &ob, NULL), AHUFF_ERROR_FINISHED, name);
        ahuff_encoder_free(enc);
        flags |= AHUFF_FLAG_LOSSY;
    } else {
        CHECK(st == AHUFF_ERROR_DST_TOO_SMALL, "%s / %s: framed: %s", c->name, name, ahuff_status_name(st));
    }
    z = check_compress(c, coding, flags, name, in);
    back = check_decompress(c, coding, AHUFF_FLAG_FRAME, name, z);
    CHECK((flags & AHUFF_FLAG_LOSSY) || same(back, in), "%s / %s: the framed round trip differs", c->name, name);
    free(z.data);
    free(back.data);
}

static void round_trips(void) {
    input_case inputs[8];
    size_t ni = 0, ci, ii;
    const unsigned char tail00[] = {'A', 0x00}, tail0080[] = {'x', 'y', 0x00, 0x80}, zero[] = {0};
    inputs[ni].name = "empty", inputs[ni++].data = make_bytes(0);
    inputs[ni].name = "abc", inputs[ni++].data = from_text("abc", 3);
    inputs[ni].name = "one zero byte", inputs[ni++].data = from_text((const char*)zero, 1);
    inputs[ni].name = "ends in 00", inputs[ni++].data = from_text((const char*)tail00, 2);
    inputs[ni].name = "ends in 00 80", inputs[ni++].data = from_text((const char*)tail0080, 4);
    inputs[ni].name = "text, odd length", inputs[ni++].data = repeated_text(3001);
    inputs[ni].name = "random bytes", inputs[ni++].data = random_bytes(5000, 0);
    inputs[ni].name = "skewed, over 64 KiB", inputs[ni++].data = random_bytes(70001, 1);

    for (ci = 0; ci < sizeof codings / sizeof codings[0]; ++ci) {
        const coding_case* c = &codings[ci];
        bytes condition = condition_for(c);
        ahuff_coding* coding = make_coding(c, condition);
        free(condition.data);
        for (ii = 0; ii < ni; ++ii) {
            bytes z = check_compress(c, coding, 0, inputs[ii].name, inputs[ii].data);
            bytes back = check_decompress(c, coding, 0, inputs[ii].name, z);
            if (c->lossless)
                CHECK(same(back, inputs[ii].data), "%s / %s: the round trip differs", c->name, inputs[ii].name);
            free(z.data);
            free(back.data);
            /* Any bytes are a stream: the input itself decoded. */
            if (inputs[ii].data.size) free(check_decompress(c, coding, 0, inputs[ii].name, inputs[ii].data).data);
            framed_round_trip(c, coding, inputs[ii].name, inputs[ii].data);
        }
        ahuff_coding_free(coding);
    }
    for (ii = 0; ii < ni; ++ii) free(inputs[ii].data.data);
}

/* Streams known by heart, and a coding freed while its coders run. */
static void known_streams(void) {
    ahuff_coding *b = NULL, *cond = NULL;
    ahuff_encoder* enc = NULL;
    unsigned char out[16];
    size_t size = 0, remaining = 1;
    ahuff_in_buffer in;
    ahuff_out_buffer ob;
    CHECK_STATUS(ahuff_coding_bytes(256, &b), AHUFF_OK, "bytes 256");
    CHECK_STATUS(ahuff_compress(b, 0, out, sizeof out, "abc", 3, &size), AHUFF_OK, "abc");
    CHECK(size == 3 && out[0] == 0x86 && out[1] == 0x40 && out[2] == 0x50, "abc: %lu bytes", (unsigned long)size);
    ahuff_coding_free(b);

    CHECK_STATUS(ahuff_coding_conditioned("abracadabra", 11, &cond), AHUFF_OK, "condition abracadabra");
    CHECK(ahuff_coding_alphabet_size(cond) == 5, "abracadabra: N = %u", ahuff_coding_alphabet_size(cond));
    CHECK_STATUS(ahuff_encoder_create(cond, 0, &enc), AHUFF_OK, "encoder");
    ahuff_coding_free(cond);
    in.src = "abracadabra", in.size = 11, in.pos = 0;
    ob.dst = out, ob.size = sizeof out, ob.pos = 0;
    CHECK_STATUS(ahuff_encoder_feed(enc, &ob, &in), AHUFF_OK, "feed");
    CHECK_STATUS(ahuff_encoder_finish(enc, &ob, &remaining), AHUFF_OK, "finish");
    CHECK(remaining == 0 && ob.pos == 4 && memcmp(out, "\x7c\xd4\x6c\x80", 4) == 0, "abracadabra: %lu bytes",
          (unsigned long)ob.pos);
    ahuff_encoder_free(enc);
}

/* ---- Every status from a call that gives it ---- */

static void errors(void) {
    ahuff_coding *c = NULL, *b = NULL;
    ahuff_encoder* enc = NULL;
    ahuff_decoder* dec = NULL;
    unsigned char buf[64];
    size_t size = 0, remaining = 7;
    void* p = &size;
    ahuff_in_buffer in;
    ahuff_out_buffer out;
    int s, t;
    static const unsigned sizes_bad[][2] = {{BYTES, 0}, {BYTES, 2}, {BYTES, 257}, {WIDE, 2}, {WIDE, 65537}};
    size_t i;

    for (i = 0; i < sizeof sizes_bad / sizeof sizes_bad[0]; ++i) {
        c = (ahuff_coding*)buf;
        CHECK_STATUS(sizes_bad[i][0] == BYTES ? ahuff_coding_bytes(sizes_bad[i][1], &c)
                                              : ahuff_coding_wide(sizes_bad[i][1], &c),
                     AHUFF_ERROR_ALPHABET_SIZE, "alphabet size");
        CHECK(c == NULL, "a failed coding is not NULL");
    }
    CHECK_STATUS(ahuff_coding_conditioned("abab", 4, &c), AHUFF_ERROR_CONDITION, "two values");
    CHECK_STATUS(ahuff_coding_conditioned(NULL, 0, &c), AHUFF_ERROR_CONDITION, "empty condition");
    CHECK_STATUS(ahuff_coding_conditioned(NULL, 5, &c), AHUFF_ERROR_NULL, "NULL condition");
    CHECK_STATUS(ahuff_coding_bytes(256, NULL), AHUFF_ERROR_NULL, "NULL result");
    CHECK(ahuff_coding_alphabet_size(NULL) == 0, "size of NULL");

    CHECK_STATUS(ahuff_coding_bytes(256, &b), AHUFF_OK, "bytes");
    CHECK_STATUS(ahuff_compress(NULL, 0, buf, sizeof buf, "a", 1, &size), AHUFF_ERROR_NULL, "NULL coding");
    CHECK_STATUS(ahuff_compress(b, 0, buf, sizeof buf, NULL, 1, &size), AHUFF_ERROR_NULL, "NULL source");
    CHECK_STATUS(ahuff_compress(b, 0, NULL, 4, "a", 1, &size), AHUFF_ERROR_NULL, "NULL destination");
    CHECK_STATUS(ahuff_compress(b, 0, buf, sizeof buf, "a", 1, NULL), AHUFF_ERROR_NULL, "NULL size");
    CHECK_STATUS(ahuff_compress(b, 0, NULL, 0, NULL, 0, &size), AHUFF_OK, "empty into nothing");
    CHECK(size == 0, "empty input: %lu bytes", (unsigned long)size);
    CHECK_STATUS(ahuff_compress(b, 4, buf, sizeof buf, "a", 1, &size), AHUFF_ERROR_FLAGS, "flags");
    CHECK_STATUS(ahuff_decompress(b, 0x80000000u, buf, sizeof buf, "a", 1, &size), AHUFF_ERROR_FLAGS, "flags");
    CHECK_STATUS(ahuff_decompressed_size(b, 2, "a", 1, &size), AHUFF_ERROR_FLAGS, "flags");
    CHECK_STATUS(ahuff_encoder_create(b, 4, &enc), AHUFF_ERROR_FLAGS, "flags");
    CHECK(enc == NULL, "a failed encoder is not NULL");
    CHECK_STATUS(ahuff_compress(b, 0, buf, 1, "abc", 3, &size), AHUFF_ERROR_DST_TOO_SMALL, "1 byte of room");
    CHECK(size == 3, "needs %lu", (unsigned long)size);
    CHECK_STATUS(ahuff_decompress(b, 0, buf, sizeof buf, "", 0, &size), AHUFF_ERROR_EMPTY_STREAM, "empty");
    CHECK_STATUS(ahuff_compress_alloc(b, 0, "a", 1, NULL, &size), AHUFF_ERROR_NULL, "NULL result");
    CHECK_STATUS(ahuff_decompress_alloc(b, 0, "", 0, &p, &size), AHUFF_ERROR_EMPTY_STREAM, "empty");
    CHECK(p == NULL && size == 0, "a failed allocating call leaves a result");

    /* Streams: NULL objects and buffers, a position beyond the size, use after finish and after a failure. */
    in.src = "abc", in.size = 3, in.pos = 0;
    out.dst = buf, out.size = sizeof buf, out.pos = 0;
    CHECK_STATUS(ahuff_encoder_feed(NULL, &out, &in), AHUFF_ERROR_NULL, "NULL encoder");
    CHECK_STATUS(ahuff_decoder_finish(NULL, &out, &remaining), AHUFF_ERROR_NULL, "NULL decoder");
    CHECK(remaining == 0, "remaining after a failure");
    CHECK_STATUS(ahuff_encoder_create(NULL, 0, &enc), AHUFF_ERROR_NULL, "NULL coding");
    CHECK_STATUS(ahuff_encoder_create(b, 0, &enc), AHUFF_OK, "encoder");
    CHECK_STATUS(ahuff_encoder_feed(enc, NULL, &in), AHUFF_ERROR_NULL, "NULL out");
    CHECK_STATUS(ahuff_encoder_feed(enc, &out, NULL), AHUFF_ERROR_NULL, "NULL in");
    in.pos = 4;
    CHECK_STATUS(ahuff_encoder_feed(enc, &out, &in), AHUFF_ERROR_BUFFER, "in.pos beyond in.size");
    in.pos = 0, out.pos = sizeof buf + 1;
    CHECK_STATUS(ahuff_encoder_feed(enc, &out, &in), AHUFF_ERROR_BUFFER, "out.pos beyond out.size");
    CHECK_STATUS(ahuff_encoder_finish(enc, &out, &remaining), AHUFF_ERROR_BUFFER, "out.pos beyond out.size");
    out.pos = 0, out.dst = NULL;
    CHECK_STATUS(ahuff_encoder_feed(enc, &out, &in), AHUFF_ERROR_NULL, "NULL out.dst");
    out.dst = buf;
    CHECK_STATUS(ahuff_encoder_feed(enc, &out, &in), AHUFF_OK, "feed after refused calls");
    CHECK_STATUS(ahuff_encoder_finish(enc, &out, &remaining), AHUFF_OK, "finish");
    CHECK(remaining == 0 && out.pos == 3 && memcmp(buf, "\x86\x40\x50", 3) == 0, "refused calls changed the stream");
    CHECK_STATUS(ahuff_encoder_finish(enc, &out, &remaining), AHUFF_OK, "finish again");
    CHECK(remaining == 0 && out.pos == 3, "a second finish gave more");
    in.pos = 0;
    CHECK_STATUS(ahuff_encoder_feed(enc, &out, &in), AHUFF_ERROR_FINISHED, "feed after finish");
    ahuff_encoder_free(enc);

    CHECK_STATUS(ahuff_decoder_create(b, 0, &dec), AHUFF_OK, "decoder");
    CHECK_STATUS(ahuff_decoder_finish(dec, &out, &remaining), AHUFF_ERROR_EMPTY_STREAM, "nothing fed");
    CHECK_STATUS(ahuff_decoder_finish(dec, &out, &remaining), AHUFF_ERROR_FINISHED, "after a failure");
    CHECK_STATUS(ahuff_decoder_feed(dec, &out, &in), AHUFF_ERROR_FINISHED, "after a failure");
    ahuff_decoder_free(dec);

    /* A finish whose output waits for room: feed is then refused. */
    CHECK_STATUS(ahuff_encoder_create(b, 0, &enc), AHUFF_OK, "encoder");
    in.pos = 0, out.size = 0, out.pos = 0;
    CHECK_STATUS(ahuff_encoder_feed(enc, &out, &in), AHUFF_OK, "feed without room");
    CHECK(in.pos == 3, "input taken without room: %lu", (unsigned long)in.pos);
    CHECK_STATUS(ahuff_encoder_finish(enc, &out, &remaining), AHUFF_OK, "finish without room");
    CHECK(remaining == 3, "remaining %lu", (unsigned long)remaining);
    in.pos = 0;
    CHECK_STATUS(ahuff_encoder_feed(enc, &out, &in), AHUFF_ERROR_FINISHED, "feed while finishing");
    out.size = sizeof buf;
    CHECK_STATUS(ahuff_encoder_finish(enc, &out, NULL), AHUFF_OK, "finish with room");
    CHECK(out.pos == 3 && memcmp(buf, "\x86\x40\x50", 3) == 0, "the waiting output");
    ahuff_encoder_free(enc);
    ahuff_coding_free(b);

    ahuff_coding_free(NULL);
    ahuff_encoder_free(NULL);
    ahuff_decoder_free(NULL);
    ahuff_free(NULL);

    /* Every status has a name of its own. */
    for (s = AHUFF_OK; s <= AHUFF_ERROR_NOT_EXACT; ++s) {
        const char* n = ahuff_status_name((ahuff_status)s);
        CHECK(n && *n && strcmp(n, "unknown status") != 0, "status %d has no name", s);
        for (t = AHUFF_OK; t < s; ++t)
            CHECK(strcmp(n, ahuff_status_name((ahuff_status)t)) != 0, "statuses %d and %d share a name", s, t);
    }
    CHECK(strcmp(ahuff_status_name((ahuff_status)99), "unknown status") == 0, "status 99");
}

/* ---- Framed data refused, each case with its own status ---- */

/* Decodes `z` with AHUFF_FLAG_FRAME in one call and streamed a byte at a
 * time into a byte of room; both must give `want`, and the decoder must
 * then refuse to go on. */
static void expect_frame_status(const char* what, const ahuff_coding* coding, bytes z, ahuff_status want) {
    size_t size = 0, remaining = 0, i;
    ahuff_decoder* dec = NULL;
    unsigned char room;
    ahuff_status st = AHUFF_OK;
    ahuff_in_buffer ib;
    ahuff_out_buffer ob;
    CHECK_STATUS(ahuff_decompressed_size(coding, AHUFF_FLAG_FRAME, z.data, z.size, &size), want, what);
    CHECK_STATUS(ahuff_decoder_create(coding, AHUFF_FLAG_FRAME, &dec), AHUFF_OK, what);
    for (i = 0; i < z.size && st == AHUFF_OK; ++i) {
        ib.src = z.data + i, ib.size = 1, ib.pos = 0;
        while (st == AHUFF_OK && ib.pos < ib.size) {
            ob.dst = &room, ob.size = 1, ob.pos = 0;
            st = ahuff_decoder_feed(dec, &ob, &ib);
        }
    }
    do {
        ob.dst = &room, ob.size = 1, ob.pos = 0;
        if (st == AHUFF_OK) st = ahuff_decoder_finish(dec, &ob, &remaining);
    } while (st == AHUFF_OK && remaining);
    CHECK(st == want, "%s, streamed: %s, expected %s", what, ahuff_status_name(st), ahuff_status_name(want));
    CHECK_STATUS(ahuff_decoder_finish(dec, &ob, &remaining), AHUFF_ERROR_FINISHED, what);
    ahuff_decoder_free(dec);
}

static bytes joined(bytes a, bytes b) {
    bytes j = make_bytes(a.size + b.size);
    memcpy(j.data, a.data, a.size);
    memcpy(j.data + a.size, b.data, b.size);
    return j;
}

static bytes frame_of(const ahuff_coding* coding, const char* text_in) {
    bytes z;
    void* p = NULL;
    CHECK_STATUS(ahuff_compress_alloc(coding, AHUFF_FLAG_FRAME, text_in, strlen(text_in), &p, &z.size), AHUFF_OK,
                 text_in);
    z.data = p;
    return z;
}

static void frames(void) {
    ahuff_coding *b = NULL, *w = NULL, *cond = NULL, *other = NULL, *small = NULL;
    bytes plain, zc, all, expect, back, row_data;
    size_t i, size = 0;
    void* p = NULL;
    unsigned char buf[64], back_buf[16];
    const char *first = "first frame, bytes\n", *second = "second, wide\n", *third = "third, conditioned\n";
    CHECK_STATUS(ahuff_coding_bytes(256, &b), AHUFF_OK, "bytes");
    CHECK_STATUS(ahuff_coding_wide(65536, &w), AHUFF_OK, "wide");
    CHECK_STATUS(ahuff_coding_conditioned(text, sizeof text - 1, &cond), AHUFF_OK, "condition");
    CHECK_STATUS(ahuff_coding_conditioned("The other condition", 19, &other), AHUFF_OK, "other condition");
    CHECK_STATUS(ahuff_coding_bytes(100, &small), AHUFF_OK, "bytes 100");

    /* Frames one after another, an empty one among them, in three codings:
     * the conditioned coding given serves the third, the others carry
     * their own; without a condition nothing is needed. */
    plain = frame_of(b, first);
    zc = frame_of(cond, third);
    {
        bytes empty = frame_of(w, ""), wide = frame_of(w, second), t1 = joined(plain, empty), t2 = joined(t1, wide);
        size_t n = strlen(first), m = strlen(second);
        CHECK(empty.size == 35, "an empty frame of %lu bytes", (unsigned long)empty.size);
        all = joined(t2, zc);
        expect = make_bytes(n + m + strlen(third));
        memcpy(expect.data, first, n);
        memcpy(expect.data + n, second, m);
        memcpy(expect.data + n + m, third, strlen(third));
        CHECK_STATUS(ahuff_decompress_alloc(cond, AHUFF_FLAG_FRAME, all.data, all.size, &p, &back.size), AHUFF_OK,
                     "frames one after another");
        back.data = p;
        CHECK(same(back, expect), "frames one after another: %lu bytes", (unsigned long)back.size);
        free(back.data);
        back = stream_code(cond, AHUFF_FLAG_FRAME, 1, all, 1, 1, expect.size);
        CHECK(same(back, expect), "frames one after another, streamed: %lu bytes", (unsigned long)back.size);
        free(back.data);
        CHECK_STATUS(ahuff_decompress_alloc(NULL, AHUFF_FLAG_FRAME, t2.data, t2.size, &p, &back.size), AHUFF_OK,
                     "frames without a coding");
        back.data = p;
        CHECK(back.size == n + m && memcmp(back.data, expect.data, n + m) == 0, "frames without a coding");
        free(back.data);
        free(empty.data), free(wide.data), free(t1.data), free(t2.data);
    }

    /* Each refusal with its status, in one call and streamed. */
    {
        struct {
            const char* what;
            int edit;           /* which change to `plain` (or zc) */
            size_t at;          /* where */
            ahuff_coding* with; /* the coding given to the decoder */
            ahuff_status want;
        } rows[] = {
            {"wrong magic", 0, 1, NULL, AHUFF_ERROR_NOT_FRAME},
            {"a bare stream", 1, 0, b, AHUFF_ERROR_NOT_FRAME},
            {"other bytes after a frame", 2, 0, NULL, AHUFF_ERROR_NOT_FRAME},
            {"a later version", 0, 4, NULL, AHUFF_ERROR_FRAME_VERSION},
            {"damaged header", 0, 8, NULL, AHUFF_ERROR_DAMAGED},
            {"damaged chunk length", 0, 15 + 3, NULL, AHUFF_ERROR_DAMAGED},
            {"damaged payload", 0, 15 + 4, NULL, AHUFF_ERROR_DAMAGED},
            {"damaged length", 3, 8, NULL, AHUFF_ERROR_DAMAGED},
            {"damaged checksum", 3, 1, NULL, AHUFF_ERROR_DAMAGED},
            {"truncated", 4, 1, NULL, AHUFF_ERROR_TRUNCATED},
            {"empty", 5, 0, NULL, AHUFF_ERROR_EMPTY_STREAM},
            {"conditioned, no condition", 6, 0, NULL, AHUFF_ERROR_WRONG_CONDITION},
            {"conditioned, a bytes coding", 6, 0, b, AHUFF_ERROR_WRONG_CONDITION},
            {"conditioned, another condition", 6, 0, other, AHUFF_ERROR_WRONG_CONDITION},
        };
        for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
            switch (rows[i].edit) {
            case 0: /* a byte flipped */
                row_data = from_text((const char*)plain.data, plain.size);
                row_data.data[rows[i].at] ^= rows[i].at == 4 ? 0x03 : 0x10;
                break;
            case 1: /* no frame at all */
                row_data = from_text("\x86\x40\x50", 3);
                break;
            case 2: /* a frame and one more byte */
                row_data = from_text((const char*)plain.data, plain.size);
                row_data.data = realloc(row_data.data, plain.size + 1);
                if (!row_data.data) exit(2);
                row_data.data[row_data.size++] = 'x';
                break;
            case 3: /* a byte of the trailer's length (at from the end - 16) or checksum */
                row_data = from_text((const char*)plain.data, plain.size);
                row_data.data[row_data.size - (rows[i].at == 8 ? 16 : 1)] ^= 0x01;
                break;
            case 4: /* cut short */
                row_data = from_text((const char*)plain.data, plain.size);
                row_data.size -= rows[i].at;
                break;
            case 5: row_data = make_bytes(0); break;
            default: row_data = from_text((const char*)zc.data, zc.size); break;
            }
            expect_frame_status(rows[i].what, rows[i].with, row_data, rows[i].want);
            free(row_data.data);
        }
        /* Every truncation, down to one byte, is called so. */
        for (i = 1; i < plain.size; ++i) {
            bytes cut = from_text((const char*)plain.data, plain.size);
            cut.size = i;
            CHECK_STATUS(ahuff_decompressed_size(NULL, AHUFF_FLAG_FRAME, cut.data, cut.size, &size),
                         AHUFF_ERROR_TRUNCATED, "truncated");
            free(cut.data);
        }
    }

    /* Inputs that would not come back: refused unless lossy, which marks
     * the frame and records what decoding gives. */
    CHECK_STATUS(ahuff_compress(small, AHUFF_FLAG_FRAME, buf, sizeof buf, "ab\xc8", 3, &size), AHUFF_ERROR_NOT_EXACT,
                 "byte 0xc8 with N 100");
    CHECK_STATUS(ahuff_compress(small, AHUFF_FLAG_FRAME | AHUFF_FLAG_LOSSY, buf, sizeof buf, "ab\xc8", 3, &size),
                 AHUFF_OK, "lossy");
    CHECK(buf[6] == 1, "a lossy frame is marked so");
    CHECK_STATUS(ahuff_decompress(NULL, AHUFF_FLAG_FRAME, back_buf, sizeof back_buf, buf, size, &size), AHUFF_OK,
                 "a lossy frame decodes");
    CHECK(size == 3 && memcmp(back_buf, "ab\0", 3) == 0, "a lossy frame holds what decoding gives");
    CHECK_STATUS(ahuff_compress(cond, AHUFF_FLAG_FRAME, buf, sizeof buf, "XYZ", 3, &size), AHUFF_ERROR_NOT_EXACT,
                 "bytes outside the condition");

    /* Flags that do not apply; the coding only a frame decoder may go without. */
    CHECK_STATUS(ahuff_compress(b, AHUFF_FLAG_LOSSY, buf, sizeof buf, "a", 1, &size), AHUFF_ERROR_FLAGS,
                 "lossy without the frame");
    CHECK_STATUS(ahuff_decompress(b, AHUFF_FLAG_FRAME | AHUFF_FLAG_LOSSY, buf, sizeof buf, plain.data, plain.size,
                                  &size),
                 AHUFF_ERROR_FLAGS, "lossy decompressing");
    CHECK_STATUS(ahuff_decompress(b, AHUFF_FLAG_FRAME | 4u, buf, sizeof buf, plain.data, plain.size, &size),
                 AHUFF_ERROR_FLAGS, "an unknown bit beside the frame");
    CHECK_STATUS(ahuff_compress(NULL, AHUFF_FLAG_FRAME, buf, sizeof buf, "a", 1, &size), AHUFF_ERROR_NULL,
                 "framed compression without a coding");
    CHECK_STATUS(ahuff_decompress(NULL, 0, buf, sizeof buf, plain.data, plain.size, &size), AHUFF_ERROR_NULL,
                 "bare decompression without a coding");
    {
        ahuff_decoder* dec = NULL;
        ahuff_encoder* enc = NULL;
        CHECK_STATUS(ahuff_decoder_create(NULL, AHUFF_FLAG_FRAME, &dec), AHUFF_OK, "a frame decoder without a coding");
        ahuff_decoder_free(dec);
        CHECK_STATUS(ahuff_encoder_create(NULL, AHUFF_FLAG_FRAME, &enc), AHUFF_ERROR_NULL, "a frame encoder without");
        CHECK_STATUS(ahuff_decoder_create(b, AHUFF_FLAG_LOSSY | AHUFF_FLAG_FRAME, &dec), AHUFF_ERROR_FLAGS, "lossy");
        CHECK(dec == NULL && enc == NULL, "a failed create leaves an object");
    }

    free(plain.data), free(zc.data), free(all.data), free(expect.data);
    ahuff_coding_free(b), ahuff_coding_free(w), ahuff_coding_free(cond), ahuff_coding_free(other);
    ahuff_coding_free(small);
}

/* Running out of memory is a status too, not a crash: a child process
 * limits its address space to a little more than it uses and asks for a
 * coding whose condition the library must copy. Where the limit does not
 * hold (AddressSanitizer reserves address space of its own) a probe
 * allocation shows it, and the check is skipped with a note. */
static void out_of_memory(void) {
#if defined(__SANITIZE_ADDRESS__)
    printf("note: out-of-memory check skipped under AddressSanitizer\n");
#else
    const size_t big = (size_t)64 << 20;
    int status = 0;
    pid_t child;
    fflush(NULL);
    child = fork();
    if (child == 0) {
        unsigned char* condition = malloc(big);
        unsigned long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        struct rlimit lim;
        ahuff_coding* c = NULL;
        ahuff_status st;
        if (!condition || !statm || fscanf(statm, "%lu", &pages) != 1) _exit(3);
        fclose(statm);
        memset(condition, 'a', big);
        condition[0] = 'b', condition[1] = 'c';
        lim.rlim_cur = lim.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (rlim_t)(16 << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
        {
            void* probe = malloc(big);
            if (probe) _exit(4); /* the limit does not hold here */
        }
        st = ahuff_coding_conditioned(condition, big, &c);
        free(condition);
        ahuff_coding_free(c);
        _exit(st == AHUFF_ERROR_MEMORY && c == NULL ? 0 : 1);
    }
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        CHECK(0, "the out-of-memory child did not end normally");
    } else if (WEXITSTATUS(status) == 4 || WEXITSTATUS(status) == 3) {
        printf("note: out-of-memory check skipped: no address space limit here\n");
    } else {
        CHECK(WEXITSTATUS(status) == 0, "out of memory: not AHUFF_ERROR_MEMORY (child status %d)", WEXITSTATUS(status));
    }
#endif
}

int main(int argc, char** argv) {
    int memory_limit = !(argc > 1 && strcmp(argv[1], "--no-memory-limit") == 0);
    if (!memory_limit) --argc, ++argv;
    if (argc != 6) {
        fprintf(stderr, "usage: c_api_test [--no-memory-limit] bytecoder widecoder condcoder ahuff scratch-folder\n");
        return 2;
    }
    program[0] = argv[1], program[1] = argv[2], program[2] = argv[3], program[3] = argv[4], work = argv[5];
    round_trips();
    known_streams();
    errors();
    frames();
    if (memory_limit) out_of_memory();
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    else printf("all checks passed\n");
    return failures ? 1 : 0;
}
