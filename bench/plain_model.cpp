// The plain model: the three codings written the straightforward way, as the
// yardstick the tuned library is measured against on inputs of any shape.
//
//   plain_model {byte|wide|cond} {c|d} infile outfile [conditionfile]
//
// It writes exactly the streams of bytecoder and widecoder with the default
// alphabet and of condcoder, and shares no code with them: the tree is the
// linked form (parent, children, order list, weight per node), every symbol
// climbs it from its leaf to send its path or walks down it bit by bit to
// decode one, there is no cache and no table, and the files go through getc
// and putc one byte at a time. It is not the tests' literal model either,
// which gathers each path in a fresh vector and checks every node access:
// that one is the slowest correct form, where this one is the plain one a
// careful first version would be, so that a ratio against it is earned.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ---- bit stream: bits packed most significant first, and the end rule ----

// Writer side of the bit stream. Full bytes go out at once; the end rule
// drops a final 0x80 when a 0x00 lies in the trailing run of 00/80 bytes.
struct bit_writer {
    std::FILE* file;
    int cur_byte = 0;
    int bit_mask = 0;
    int zero_seen = 0;

    void bit(int v) {
        bit_mask >>= 1;
        if (bit_mask == 0) bit_mask = 128;
        if (v) cur_byte |= bit_mask;
        if (bit_mask != 1) return;
        passed(cur_byte);
        std::putc(cur_byte, file);
        cur_byte = 0;
    }
    void passed(int b) {
        if (b == 0)
            zero_seen = 1;
        else if (b != 128)
            zero_seen = 0;
    }
    // Ends the stream after its last 1 bit.
    void end() {
        if (cur_byte == 128) {
            if (!zero_seen) std::putc(128, file);
        } else if (cur_byte != 0) {
            std::putc(cur_byte, file);
        }
    }
};

// The encoder's front end: zeros wait until a 1 follows, and a stream whose
// last symbol began with a 0 and held no later 1 gets an explicit stop bit.
struct code_writer {
    bit_writer w;
    std::uint64_t zero_run = 0;
    bool started = false;  // a code bit of the current symbol was given
    bool needs_stop_bit = false;

    void begin_symbol() { started = false; }
    void put(int b) {
        if (b == 0) {
            ++zero_run;
        } else {
            for (; zero_run > 0; --zero_run) w.bit(0);
            w.bit(1);
        }
        if (!started) {
            started = true;
            if (b == 0) needs_stop_bit = true;
        } else if (b == 1) {
            needs_stop_bit = false;
        }
    }
    void finish() {
        if (needs_stop_bit) {
            for (; zero_run > 0; --zero_run) w.bit(0);
            w.bit(1);
        }
        w.end();
    }
};

// Reader side: one byte read ahead, an implied final 0x80 where the writer
// dropped one, and the last 1 bit of the file returned as the stop bit.
struct bit_reader {
    std::FILE* file;
    bool attached = true;
    int next_byte = 0;
    int cur_byte = 0;
    int bit_mask = 0;
    int zero_seen = 0;

    // 0 or 1, -1 for the stop bit, -2 once the stream has ended.
    int bit() {
        if (!attached) return -2;
        bit_mask >>= 1;
        if (bit_mask == 0) {
            cur_byte = next_byte;
            bit_mask = 128;
            const int c = std::getc(file);
            next_byte = c == EOF ? -1 : c;
            if (cur_byte == 0)
                zero_seen = 1;
            else if (cur_byte != 128)
                zero_seen = 0;
            if (next_byte == -1 && zero_seen) {
                next_byte = 128;
                zero_seen = 0;
            }
        }
        if (!(cur_byte & bit_mask)) return 0;
        cur_byte &= ~bit_mask;
        if (next_byte == -1 && cur_byte == 0) {
            attached = false;
            return -1;
        }
        return 1;
    }
};

// The decoder's front end: tells whether the stream ended before the symbol
// being decoded (dropped) or inside it (the last one).
struct code_reader {
    enum { going = 0, zero_first = 1, ended_before = 300, ended_with = 400 };
    bit_reader r;
    bool started = false;
    int end_state = going;

    void begin_symbol() { started = false; }
    int get() {
        const int v = r.bit();
        if (v < 0) {
            if (end_state == zero_first && !started)
                end_state = ended_before;
            else if (end_state != ended_before)
                end_state = ended_with;
            return v == -1 ? 1 : 0;
        }
        if (!started) {
            started = true;
            if (v == 0) end_state = zero_first;
        } else if (v == 1) {
            end_state = going;
        }
        return v;
    }
};

// ---- the model: the linked tree, climbed for every symbol -----------------

struct node {
    std::uint32_t branch_bit = 0;
    std::uint32_t parent = 0;
    std::uint32_t order_next = 0;
    std::uint32_t order_prev = 0;
    std::uint32_t child0 = 0;
    std::uint32_t child1 = 0;
    std::uint64_t weight = 0;  // leaves 2 x count, internal nodes 2 x count + 1
};

struct model {
    std::uint32_t n;
    std::uint32_t escape;
    std::vector<node> t;
    std::vector<std::uint32_t> pool_symbol, pool_position;  // unseen symbols
    std::uint32_t cursor = 0;
    std::vector<int> path;  // reused for every climb

    model(std::uint32_t n_, std::uint32_t pool) : n(n_), escape(2 * n_ - 1), t(2 * n_), pool_symbol(pool),
                                                  pool_position(pool) {
        t[root()].weight = 1;
        t[root()].order_prev = root();
        for (std::uint32_t i = 0; i < pool; ++i) pool_symbol[i] = pool_position[i] = i;
    }
    std::uint32_t root() const { return 2 * n - 1; }
    bool leaf(std::uint32_t x) const { return x < n; }

    template <class Put>
    void encode(std::uint32_t s, Put&& put) {
        if (s >= n) s = 0;
        const bool fresh = t[s].weight == 0;
        path.clear();
        for (std::uint32_t x = fresh ? escape : s; t[x].parent != 0; x = t[x].parent)
            path.push_back(int(t[x].branch_bit));
        for (std::size_t i = path.size(); i-- > 0;) put(path[i]);
        if (fresh) {
            encode_unseen(s, put);
            add_symbol(s);
        }
        update(s);
    }

    template <class Get>
    std::uint32_t decode(Get&& get) {
        std::uint32_t x = root();
        while (x > escape) x = get() ? t[x].child1 : t[x].child0;
        if (x == escape) {
            x = decode_unseen(get);
            add_symbol(x);
        }
        update(x);
        return x;
    }

    struct shape {
        std::uint32_t k, u, h;
    };
    static shape pool_shape(std::uint32_t live) {
        std::uint32_t k = 0;
        while ((std::uint64_t(1) << k) <= live) ++k;
        const std::uint32_t d = 1u << k;
        return {k, d - live - 1, d / 2};
    }

    template <class Put>
    void encode_unseen(std::uint32_t s, Put&& put) {
        const std::uint32_t live = escape - n;
        const std::uint32_t p = pool_position[s];
        const std::uint32_t m = pool_symbol[live];
        pool_position[m] = p;
        pool_symbol[p] = m;
        std::uint32_t v = p + live - cursor + 1;
        if (v > live) v -= live + 1;
        cursor = p;
        const shape c = pool_shape(live);
        std::uint32_t bits = c.k;
        if (v < c.u)
            bits = c.k - 1;
        else if (v >= c.h)
            v += c.u;
        for (std::uint32_t i = 0; i < bits; ++i) put(int((v >> i) & 1));
    }

    template <class Get>
    std::uint32_t decode_unseen(Get&& get) {
        const std::uint32_t live = escape - n;
        const shape c = pool_shape(live);
        std::uint32_t b = 0;
        for (std::uint32_t i = 0; i + 1 < c.k; ++i)
            if (get()) b += 1u << i;
        if (b >= c.u && live != 0 && get() == 1) b += c.h - c.u;
        std::uint32_t p = b + cursor;
        if (p > live) p -= live + 1;
        cursor = p;
        const std::uint32_t s = pool_symbol[p];
        const std::uint32_t m = pool_symbol[live];
        pool_symbol[p] = m;
        pool_position[m] = p;
        return s;
    }

    void add_symbol(std::uint32_t s) {
        const std::uint32_t e = escape;
        if (e > n) {
            escape = e - 1;
            t[e].child0 = e - 1;
            t[e].child1 = s;
            t[e].order_next = s;
            t[e - 1] = {0, e, 0, s, 0, 0, 1};
            t[s] = {1, e, e - 1, e, 0, 0, 0};
        } else {
            const std::uint32_t p = t[e].order_prev;
            t[e + 1].child0 = s;
            t[e].order_prev = s;
            t[e].parent = 0;
            t[p].order_next = s;
            t[s] = {0, e + 1, e, p, 0, 0, 0};
        }
    }

    void update(std::uint32_t q) {
        std::uint32_t x = q;
        if (t[q].order_prev == t[q].parent) {
            t[q].weight += 2;
            x = t[q].parent;
        }
        while (t[x].parent != 0) {
            std::uint32_t y = t[x].order_prev;
            while (t[x].weight == t[y].weight) y = swap(x, y);
            t[x].weight += 2;
            const bool internal = !leaf(x);
            std::uint32_t next = internal ? t[x].parent : 0;
            while (t[x].weight > t[y].weight) y = swap(x, y);
            if (!internal) next = t[x].parent;
            x = next;
        }
        t[x].weight += 2;
    }

    void set_child(std::uint32_t p, std::uint32_t bit, std::uint32_t c) { (bit ? t[p].child1 : t[p].child0) = c; }

    // Moves a forward past b (or past b's block leader when b is a leaf).
    std::uint32_t swap(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t an = t[a].order_next;
        std::uint32_t bp = t[b].order_prev;
        if (leaf(b)) {
            while (t[bp].weight == t[b].weight) {
                b = bp;
                bp = t[b].order_prev;
            }
        }
        set_child(t[b].parent, t[b].branch_bit, a);
        std::swap(t[a].parent, t[b].parent);
        std::swap(t[a].branch_bit, t[b].branch_bit);
        set_child(t[b].parent, t[b].branch_bit, b);
        if (t[b].order_next == a) {
            t[a].order_next = b;
            t[b].order_prev = a;
        } else {
            const std::uint32_t bn = t[b].order_next, ap = t[a].order_prev;
            t[a].order_next = bn;
            t[bn].order_prev = a;
            t[ap].order_next = b;
            t[b].order_prev = ap;
        }
        t[an].order_prev = b;
        t[bp].order_next = a;
        t[b].order_next = an;
        t[a].order_prev = bp;
        return bp;
    }
};

// ---- the three codings ------------------------------------------------------

void tail(int& flag, std::uint32_t v) {
    if (v == 0)
        flag = 1;
    else if (v != 0x80)
        flag = 0;
}

void compress_bytes(std::FILE* in, std::FILE* out) {
    model m(256, 256);
    code_writer w{{out}};
    auto put = [&](int b) { w.put(b); };
    for (int c; w.begin_symbol(), (c = std::getc(in)) != EOF;) m.encode(std::uint32_t(c), put);
    w.finish();
}

// Returns false for an empty stream.
bool open(code_reader& r, std::FILE* in) {
    const int c = std::getc(in);
    r.r.next_byte = c;
    return c != EOF;
}

// Decodes symbols until the stream's end, each written as the byte
// value[s]; false for an empty stream.
bool decode_to_bytes(model& m, std::FILE* in, std::FILE* out, const int* value) {
    code_reader r{{in}};
    if (!open(r, in)) return false;
    auto get = [&] { return r.get(); };
    for (;;) {
        r.begin_symbol();
        const std::uint32_t s = m.decode(get);
        if (r.end_state == code_reader::ended_before) break;
        std::putc(value[s], out);
        if (r.end_state == code_reader::ended_with) break;
    }
    return true;
}

bool decompress_bytes(std::FILE* in, std::FILE* out) {
    int identity[256];
    for (int i = 0; i < 256; ++i) identity[i] = i;
    model m(256, 256);
    return decode_to_bytes(m, in, out, identity);
}

void compress_wide(std::FILE* in, std::FILE* out) {
    model m(65536, 65536);
    code_writer w{{out}};
    auto put = [&](int b) { w.put(b); };
    int byte_tail = 0, pair_tail = 0;
    for (;;) {
        w.begin_symbol();
        const int lo = std::getc(in);
        if (lo == EOF) {
            if (byte_tail && !pair_tail) m.encode(0x80, put);  // closing symbol
            break;
        }
        tail(byte_tail, std::uint32_t(lo));
        const int hi = std::getc(in);
        if (hi == EOF) {
            m.encode(std::uint32_t(lo) + (byte_tail ? 0x8000u : 0u), put);  // odd-byte symbol
            break;
        }
        tail(byte_tail, std::uint32_t(hi));
        const std::uint32_t pair = std::uint32_t(lo) + 256u * std::uint32_t(hi);
        tail(pair_tail, pair);
        m.encode(pair, put);
    }
    w.finish();
}

bool decompress_wide(std::FILE* in, std::FILE* out) {
    model m(65536, 65536);
    code_reader r{{in}};
    if (!open(r, in)) return false;
    auto get = [&] { return r.get(); };
    int byte_tail = 0, pair_tail = 0, held = 0;
    // A 0x0080 arriving with the byte tail set and the pair tail clear ends
    // the stream as a closing symbol if it is the last one; its own bytes
    // wait until the next symbol shows it was not.
    bool closing = false;
    for (;;) {
        r.begin_symbol();
        const std::uint32_t s = m.decode(get);
        if (r.end_state == code_reader::ended_before) break;
        if (closing) {  // it was an ordinary 0x0080
            std::putc(0x80, out);
            held = 0;
            closing = false;
        }
        if (s == 0x80 && byte_tail && !pair_tail) {
            std::putc(held, out);
            if (r.end_state == code_reader::ended_with) return true;
            closing = true;  // the flags stay as an ordinary 0x0080 leaves them
            continue;
        }
        if (byte_tail) std::putc(held, out);
        tail(byte_tail, s & 0xff);
        tail(pair_tail, s);
        std::putc(int(s & 0xff), out);
        tail(byte_tail, s >> 8);
        if (byte_tail)
            held = int(s >> 8);
        else
            std::putc(int(s >> 8), out);
        if (r.end_state == code_reader::ended_with) break;
    }
    if (closing) return true;  // the last symbol was a closing one
    if (byte_tail && pair_tail) std::putc(held, out);
    return true;
}

// Slots in order of first appearance, and the model trained on the whole
// condition file with its code bits dropped.
struct conditioned {
    int slot[256], value[256];
    std::uint32_t n = 0;
    std::vector<unsigned char> text;

    bool load(std::FILE* f) {
        for (int& s : slot) s = -1;
        for (int c; (c = std::getc(f)) != EOF;) {
            text.push_back(std::uint8_t(c));
            if (slot[c] < 0) {
                slot[c] = int(n);
                value[n++] = c;
            }
        }
        return n >= 3;
    }
    void train(model& m) {
        auto drop = [](int) {};
        for (unsigned char b : text) m.encode(std::uint32_t(slot[b]), drop);
    }
};

void compress_cond(std::FILE* in, std::FILE* out, conditioned& c) {
    model m(c.n, 256);
    c.train(m);
    code_writer w{{out}};
    auto put = [&](int b) { w.put(b); };
    for (int b; w.begin_symbol(), (b = std::getc(in)) != EOF;)
        if (c.slot[b] >= 0) m.encode(std::uint32_t(c.slot[b]), put);
    w.finish();
}

bool decompress_cond(std::FILE* in, std::FILE* out, conditioned& c) {
    model m(c.n, 256);
    c.train(m);
    return decode_to_bytes(m, in, out, c.value);
}

int usage() {
    std::fputs("usage: plain_model {byte|wide|cond} {c|d} infile outfile [conditionfile]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    const char* coding = argv[1];
    const bool compress = std::strcmp(argv[2], "c") == 0;
    if (!compress && std::strcmp(argv[2], "d") != 0) return usage();
    std::FILE* in = std::fopen(argv[3], "rb");
    std::FILE* out = std::fopen(argv[4], "wb");
    if (!in || !out) {
        std::perror("plain_model");
        return 1;
    }
    bool ok = true;
    if (std::strcmp(coding, "byte") == 0 && argc == 5) {
        if (compress)
            compress_bytes(in, out);
        else
            ok = decompress_bytes(in, out);
    } else if (std::strcmp(coding, "wide") == 0 && argc == 5) {
        if (compress)
            compress_wide(in, out);
        else
            ok = decompress_wide(in, out);
    } else if (std::strcmp(coding, "cond") == 0 && argc == 6) {
        std::FILE* cf = std::fopen(argv[5], "rb");
        conditioned c;
        if (!cf || !c.load(cf)) {
            std::fputs("plain_model: condition file missing or with fewer than 3 byte values\n", stderr);
            return 1;
        }
        if (compress)
            compress_cond(in, out, c);
        else
            ok = decompress_cond(in, out, c);
    } else {
        return usage();
    }
    if (!ok) {
        std::fputs("plain_model: empty stream\n", stderr);
        return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
