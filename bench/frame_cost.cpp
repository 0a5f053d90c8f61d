// The frame's cost in CPU time: each file coded in memory as a bare stream
// and as a frame, both directions, rounds interleaved, the fastest round of
// each taken. Thread CPU time, not wall time, so that other work on a
// shared machine (which only ever preempts us) does not show up.
//
//   ahuff_frame_cost [-r ROUNDS] [--wide] FILE...
#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "ahuff/frame.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <class F>
double timed(F&& f) {
    const double t0 = cpu_seconds();
    f();
    return cpu_seconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    bool wide = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-r") && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--wide"))
            wide = true;
        else
            files.emplace_back(argv[i]);
    }
    const ahuff::coding c = wide ? ahuff::coding::wide() : ahuff::coding::bytes();
    for (const auto& name : files) {
        std::ifstream f(name, std::ios::binary);
        const bytes in((std::istreambuf_iterator<char>(f)), {});
        double best[4] = {1e9, 1e9, 1e9, 1e9};  // bare c, frame c, bare d, frame d
        bytes bare, framed, back;
        for (int r = 0; r < rounds; ++r) {
            best[0] = std::min(best[0], timed([&] { bare = ahuff::compress(c, in); }));
            best[1] = std::min(best[1], timed([&] { framed = ahuff::frame_compress(c, in); }));
            best[2] = std::min(best[2], timed([&] { back = ahuff::decompress(c, bare); }));
            if (back != in) return std::fprintf(stderr, "%s: bare stream not restored\n", name.c_str()), 1;
            best[3] = std::min(best[3], timed([&] { back = ahuff::frame_decompress(framed); }));
            if (back != in) return std::fprintf(stderr, "%s: frame not restored\n", name.c_str()), 1;
        }
        const double mb = double(in.size()) / 1e6;
        std::printf("%s %s %zu %zu %.1f %.1f %+.2f %.1f %.1f %+.2f\n", name.c_str(), wide ? "wide" : "bytes", bare.size(),
                    framed.size(), mb / best[0], mb / best[1], 100 * (best[1] - best[0]) / best[0], mb / best[2],
                    mb / best[3], 100 * (best[3] - best[2]) / best[2]);
    }
    return 0;
}
