// The peak memory of a decoder fed one large piece against the same decoder
// fed the same bytes in 64 KiB pieces: the decoder must not hold a copy of
// the piece, so the two stay within a few MB of each other (the piece
// itself, which the caller holds in both, aside).
//
//   feed_memory MEGABYTES
//
// Each way runs in a process of its own, whose peak resident size is read
// when it ends. Exits 1 when the one piece costs more than 8 MB extra.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ahuff/ahuff.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Counts the bytes decoded and keeps none of them.
class counting_sink final : public ahuff::byte_sink {
public:
    void write(const std::uint8_t*, std::size_t n) override { total += n; }
    std::uint64_t total = 0;
};

// Peak resident KB of a child that decodes `size` bytes, as one piece or in
// 64 KiB pieces.
long peak_kb(std::size_t size, bool one_piece) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::uint8_t> stream(size);
        std::uint32_t s = 3;
        for (auto& b : stream) {  // any bytes are a stream; these touch every page
            s = s * 1103515245u + 12345u;
            b = std::uint8_t(s >> 24);
        }
        ahuff::decoder dec(ahuff::coding::bytes());
        counting_sink sink;
        const std::size_t piece = one_piece ? size : std::size_t(1) << 16;
        for (std::size_t at = 0; at < size; at += piece)
            dec.feed(stream.data() + at, size - at < piece ? size - at : piece, sink);
        dec.finish(sink);
        std::_Exit(sink.total > 0 ? 0 : 2);
    }
    int status = 0;
    rusage use{};
    if (pid < 0 || ::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return use.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const long pieces = peak_kb(mb << 20, false), one = peak_kb(mb << 20, true);
    std::printf("decoder fed %zu MB: peak %ld KB in 64 KiB pieces, %ld KB in one piece\n", mb, pieces, one);
    if (pieces < 0 || one < 0) return 1;
    return one - pieces > 8 * 1024 ? 1 : 0;
}
