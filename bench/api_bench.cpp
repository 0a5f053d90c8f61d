// The cost of the C interface next to the C++ one: the same files coded
// through ahuff::compress/decompress (into vectors), through the C one-shot
// calls (into buffers allocated once) and through the C streams (64 KiB
// buffers in and out, as a program reading a file would use them). The
// rounds are interleaved and the fastest of each is shown, so that other
// load on the machine falls on all three alike.
//
//   api_bench [-r ROUNDS] FILE[:CONDITION]...
//
// A FILE given with :CONDITION is coded with the conditioned coding on
// that condition; every file is coded with bytes (N = 256) and wide
// (N = 65536) too.
#include <ahuff/ahuff.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ahuff/ahuff.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return bytes(std::istreambuf_iterator<char>(f), {});
}

void check(ahuff_status st, const char* what) {
    if (st != AHUFF_OK) {
        std::fprintf(stderr, "%s: %s\n", what, ahuff_status_name(st));
        std::exit(1);
    }
}

// What is timed: one way of coding one file in one direction.
struct job {
    std::string file, coding, way;
    bool compress;
    double best = 1e30;
};

struct subject {
    std::string file, coding_name;
    ahuff::coding cpp;
    ahuff_coding* c;
    bytes data, z, out;
};

double seconds(auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Codes `in` into `out` through an encoder or a decoder (given by its four
// calls), in 64 KiB pieces with 64 KiB of room; returns the output's size.
template <class Obj>
std::size_t stream_through(const ahuff_coding* c, const bytes& in, bytes& out,
                           ahuff_status (*create)(const ahuff_coding*, unsigned, Obj**),
                           ahuff_status (*feed)(Obj*, ahuff_out_buffer*, ahuff_in_buffer*),
                           ahuff_status (*finish)(Obj*, ahuff_out_buffer*, std::size_t*), void (*release)(Obj*)) {
    constexpr std::size_t piece = 1 << 16;
    Obj* obj = nullptr;
    check(create(c, 0, &obj), "create");
    ahuff_out_buffer ob{out.data(), 0, 0};
    for (std::size_t pos = 0; pos < in.size(); pos += piece) {
        ahuff_in_buffer ib{in.data() + pos, std::min(piece, in.size() - pos), 0};
        while (ib.pos < ib.size) {
            ob.size = std::min(ob.pos + piece, out.size());
            check(feed(obj, &ob, &ib), "feed");
        }
    }
    std::size_t remaining = 1;
    while (remaining) {
        ob.size = std::min(ob.pos + piece, out.size());
        check(finish(obj, &ob, &remaining), "finish");
    }
    release(obj);
    return ob.pos;
}

// Codes one subject one way; returns the seconds taken and checks the result.
double run(subject& s, const std::string& way, bool compress) {
    const bytes& in = compress ? s.data : s.z;
    const bytes& want = compress ? s.z : s.out;
    bytes result;
    std::size_t n = 0;
    bytes buf(want.size() + 1);
    double t = 0;
    if (way == "C++") {
        t = seconds([&] { result = compress ? ahuff::compress(s.cpp, in) : ahuff::decompress(s.cpp, in); });
        n = result.size();
        buf = std::move(result);
    } else if (way == "C one-shot") {
        t = seconds([&] {
            check((compress ? ahuff_compress : ahuff_decompress)(s.c, 0, buf.data(), buf.size(), in.data(), in.size(),
                                                                  &n),
                  "one-shot");
        });
    } else {
        t = seconds([&] {
            n = compress ? stream_through(s.c, in, buf, ahuff_encoder_create, ahuff_encoder_feed, ahuff_encoder_finish,
                                          ahuff_encoder_free)
                         : stream_through(s.c, in, buf, ahuff_decoder_create, ahuff_decoder_feed, ahuff_decoder_finish,
                                          ahuff_decoder_free);
        });
    }
    if (n != want.size() || !std::equal(want.begin(), want.end(), buf.begin())) {
        std::fprintf(stderr, "%s %s %s: wrong output\n", s.file.c_str(), s.coding_name.c_str(), way.c_str());
        std::exit(1);
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "-r") {
        rounds = std::atoi(args[1].c_str());
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::fprintf(stderr, "usage: api_bench [-r ROUNDS] FILE[:CONDITION]...\n");
        return 2;
    }
    std::vector<subject> subjects;
    for (const std::string& a : args) {
        const auto colon = a.find(':');
        const std::string path = a.substr(0, colon);
        const bytes data = read_file(path);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        auto add = [&](const char* coding_name, ahuff::coding cpp, ahuff_coding* c) {
            subject s{name, coding_name, cpp, c, data, {}, {}};
            s.z = ahuff::compress(cpp, data);
            s.out = ahuff::decompress(cpp, s.z);
            subjects.push_back(std::move(s));
        };
        ahuff_coding* c = nullptr;
        check(ahuff_coding_bytes(256, &c), "bytes");
        add("bytes", ahuff::coding::bytes(), c);
        check(ahuff_coding_wide(65536, &c), "wide");
        add("wide", ahuff::coding::wide(), c);
        if (colon != std::string::npos) {
            const bytes cond = read_file(a.substr(colon + 1));
            check(ahuff_coding_conditioned(cond.data(), cond.size(), &c), "conditioned");
            add("conditioned", ahuff::coding::conditioned(cond), c);
        }
    }
    const char* ways[] = {"C++", "C one-shot", "C stream"};
    std::vector<double> best(subjects.size() * 6, 1e30);
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < subjects.size(); ++i)
            for (int dir = 0; dir < 2; ++dir)
                for (int k = 0; k < 3; ++k) {
                    const int w = (k + r) % 3;  // the order shifts from round to round
                    double& b = best[i * 6 + std::size_t(dir) * 3 + std::size_t(w)];
                    b = std::min(b, run(subjects[i], ways[w], dir == 0));
                }
        std::fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
    }
    std::printf("| file | coding | direction | C++ MB/s | C one-shot MB/s | C stream MB/s | one-shot vs C++ | stream vs C++ |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|\n");
    for (std::size_t i = 0; i < subjects.size(); ++i)
        for (int dir = 0; dir < 2; ++dir) {
            const subject& s = subjects[i];
            const double mb = double(s.data.size()) / 1e6;
            const double* b = &best[i * 6 + std::size_t(dir) * 3];
            std::printf("| %s | %s | %s | %.1f | %.1f | %.1f | %+.1f%% | %+.1f%% |\n", s.file.c_str(),
                        s.coding_name.c_str(), dir ? "decompress" : "compress", mb / b[0], mb / b[1], mb / b[2],
                        100 * (b[0] / b[1] - 1), 100 * (b[0] / b[2] - 1));
        }
    for (subject& s : subjects) ahuff_coding_free(s.c);
}
