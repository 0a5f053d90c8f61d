// Streams far more data through the programs than any other test: more
// than 2^32 bytes through each program, so more than 2^31 symbols through
// each (2^31 + 2^23 pairs through widecoder), and a stream of more than 2^32
// zero bits whose decompression (more than 2^31 symbols) is compressed
// again. Nothing large is
// stored: the data is generated as it goes into the compressor, piped
// through the decompressor, and checked against a checksum taken on the way
// in. Each round trip is timed, and the peak memory of every process is
// taken, for inputs of 1 MB, 100 MB and over 4 GiB, to show that it stays
// flat.
//
//   huge_test <bytecoder> <widecoder> <condcoder> [full | smoke]
//
// "full" (the default) is the real run and takes a while (see the README);
// "smoke" runs the same pipelines on a few MB, to keep this program honest.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "huge_test: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// ---------------------------------------------------------------------------
// Data
// ---------------------------------------------------------------------------

// Bytes with a skewed distribution over all 256 values (a few are common,
// every one occurs) and, now and then, a run of one value: the model keeps
// changing shape and meets every symbol.
class generator {
public:
    explicit generator(bool zeros) : zeros_(zeros) {
        // Every value once, then the value of rank r about 1300/(r+1)^2
        // times: about 4 bits a byte, a little less than English text.
        std::size_t k = 0;
        for (int v = 0; v < 256; ++v) table_[k++] = std::uint8_t(v);
        for (unsigned r = 0; k < table_.size(); r = (r + 1) % 256)
            for (unsigned c = 0; c < 1300 / ((r + 1) * (r + 1)) + 1 && k < table_.size(); ++c)
                table_[k++] = std::uint8_t(r * 37);
    }

    void fill(std::uint8_t* p, std::size_t n) {
        if (zeros_) {
            std::memset(p, 0, n);
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (run_ == 0) {
                const std::uint64_t r = next();
                if ((r & 0xfff) == 0) {
                    run_ = 1 + (r >> 12) % 2000;
                    run_value_ = std::uint8_t(r >> 40);
                } else {
                    p[i] = table_[r >> 52];
                    continue;
                }
            }
            --run_;
            p[i] = run_value_;
        }
    }

private:
    std::uint64_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }

    bool zeros_;
    std::array<std::uint8_t, 4096> table_{};
    std::uint64_t s_ = 0x9e3779b97f4a7c15ull;
    std::uint64_t run_ = 0;
    std::uint8_t run_value_ = 0;
};

// A checksum of a byte stream in pieces of any size: not for adversaries,
// only to tell whether two streams of this length differ.
class checksum {
public:
    void add(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            word_ = (word_ << 8) | p[i];
            if (++fill_ == 8) mix();
        }
        length_ += n;
    }
    std::uint64_t value() const {
        checksum c = *this;
        if (c.fill_) c.mix();
        return c.h_ ^ (c.length_ * 0x9e3779b97f4a7c15ull);
    }
    std::uint64_t length() const { return length_; }

private:
    void mix() {
        h_ = (h_ ^ word_) * 0xff51afd7ed558ccdull;
        h_ ^= h_ >> 29;
        word_ = 0;
        fill_ = 0;
    }
    std::uint64_t h_ = 0xcbf29ce484222325ull, word_ = 0, length_ = 0;
    unsigned fill_ = 0;
};

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

struct process {
    pid_t pid = -1;
    int status = 0;
    long peak_kb = 0;
    double cpu_seconds = 0;
};

// Starts argv with the given standard input and output (-1: /dev/null).
process spawn(const std::vector<std::string>& argv, int in, int out) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) die("/dev/null");
    process p;
    p.pid = ::fork();
    if (p.pid < 0) die("fork");
    if (p.pid == 0) {
        ::dup2(in >= 0 ? in : null, 0);
        ::dup2(out >= 0 ? out : null, 1);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::_Exit(127);
    }
    ::close(null);
    return p;
}

void finish(process& p) {
    rusage ru{};
    if (::wait4(p.pid, &p.status, 0, &ru) < 0) die("wait4");
    p.peak_kb = ru.ru_maxrss;
    p.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

bool succeeded(const process& p) { return WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0; }

void write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            die("write");
        }
        p += k;
        n -= std::size_t(k);
    }
}

// Reads fd to its end, handing each piece to f.
template <class F>
void read_all(int fd, F&& f) {
    std::vector<std::uint8_t> buf(1 << 17);
    for (;;) {
        const ssize_t k = ::read(fd, buf.data(), buf.size());
        if (k == 0) return;
        if (k < 0) {
            if (errno == EINTR) continue;
            die("read");
        }
        f(buf.data(), std::size_t(k));
    }
}

// ---------------------------------------------------------------------------
// One round trip
// ---------------------------------------------------------------------------

// The first program of a pipeline and the one that reverses it. A
// condition file makes them condcoder, which names its files: FIFOs here,
// since its counts go to standard output.
struct pipeline {
    std::string name;
    std::string first;   // the program
    char first_mode;     // 'c', or 'd' for a stream that is decompressed first
    std::optional<std::string> condition;
};

struct outcome {
    std::uint64_t bytes = 0, middle_bytes = 0;
    double seconds = 0;
    process first, second;
    bool same = false;
};

outcome run(const pipeline& pl, std::uint64_t size, bool zeros, const fs::path& scratch) {
    const char m1 = pl.first_mode, m2 = m1 == 'c' ? 'd' : 'c';
    int feed[2], middle_out[2], middle_in[2], back[2];  // parent <-> children
    outcome o;
    const auto start = std::chrono::steady_clock::now();
    std::string fifo_in, fifo_mid_out, fifo_mid_in, fifo_back;
    if (!pl.condition) {
        if (::pipe(feed) || ::pipe(middle_out) || ::pipe(middle_in) || ::pipe(back)) die("pipe");
        o.first = spawn({pl.first, std::string(1, m1)}, feed[0], middle_out[1]);
        o.second = spawn({pl.first, std::string(1, m2)}, middle_in[0], back[1]);
        for (int fd : {feed[0], middle_out[1], middle_in[0], back[1]}) ::close(fd);
    } else {
        int n = 0;
        for (std::string* f : {&fifo_in, &fifo_mid_out, &fifo_mid_in, &fifo_back}) {
            *f = (scratch / ("fifo" + std::to_string(n++))).string();
            ::unlink(f->c_str());
            if (::mkfifo(f->c_str(), 0600)) die("mkfifo");
        }
        o.first = spawn({pl.first, std::string(1, m1), fifo_in, fifo_mid_out, *pl.condition}, -1, -1);
        o.second = spawn({pl.first, std::string(1, m2), fifo_mid_in, fifo_back, *pl.condition}, -1, -1);
    }
    checksum in_sum, out_sum;
    std::thread writer([&] {
        const int fd = pl.condition ? ::open(fifo_in.c_str(), O_WRONLY) : feed[1];
        if (fd < 0) die("open " + fifo_in);
        generator g(zeros);
        std::vector<std::uint8_t> buf(1 << 17);
        for (std::uint64_t left = size; left;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(left, buf.size()));
            g.fill(buf.data(), n);
            in_sum.add(buf.data(), n);
            write_all(fd, buf.data(), n);
            left -= n;
        }
        ::close(fd);
    });
    std::thread relay([&] {
        const int from = pl.condition ? ::open(fifo_mid_out.c_str(), O_RDONLY) : middle_out[0];
        if (from < 0) die("open " + fifo_mid_out);
        const int to = pl.condition ? ::open(fifo_mid_in.c_str(), O_WRONLY) : middle_in[1];
        if (to < 0) die("open " + fifo_mid_in);
        read_all(from, [&](const std::uint8_t* p, std::size_t n) {
            o.middle_bytes += n;
            write_all(to, p, n);
        });
        ::close(from);
        ::close(to);
    });
    const int from = pl.condition ? ::open(fifo_back.c_str(), O_RDONLY) : back[0];
    if (from < 0) die("open " + fifo_back);
    read_all(from, [&](const std::uint8_t* p, std::size_t n) { out_sum.add(p, n); });
    ::close(from);
    writer.join();
    relay.join();
    finish(o.first);
    finish(o.second);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.bytes = in_sum.length();
    o.same = succeeded(o.first) && succeeded(o.second) && in_sum.length() == out_sum.length() &&
             in_sum.value() == out_sum.value();
    return o;
}

std::string human(std::uint64_t n) {
    char b[32];
    if (n >= (1ull << 30))
        std::snprintf(b, sizeof b, "%.2f GiB", double(n) / double(1ull << 30));
    else if (n >= (1ull << 20))
        std::snprintf(b, sizeof b, "%.1f MiB", double(n) / double(1ull << 20));
    else
        std::snprintf(b, sizeof b, "%llu B", static_cast<unsigned long long>(n));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s <bytecoder> <widecoder> <condcoder> [full | smoke]\n", argv[0]);
        return 2;
    }
    const bool full = argc < 5 || std::string(argv[4]) != "smoke";
    // A process that dies early shows as a failed write, not as our death.
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path scratch = fs::temp_directory_path() / ("ahuff-huge-" + std::to_string(::getpid()));
    fs::create_directories(scratch);

    // A condition that gives every byte value a slot, weighted like the data.
    const std::string condition = (scratch / "condition").string();
    {
        std::vector<std::uint8_t> c(1 << 16);
        generator g(false);
        g.fill(c.data(), c.size());
        for (int v = 0; v < 256; ++v) c.push_back(std::uint8_t(v));
        std::ofstream(condition, std::ios::binary).write(reinterpret_cast<const char*>(c.data()), std::streamsize(c.size()));
    }

    const std::uint64_t mb = 1ull << 20;
    const std::uint64_t huge = (1ull << 32) + (1ull << 24) + 1;  // over 2^32 bytes, odd
    const std::vector<std::uint64_t> sizes = full ? std::vector<std::uint64_t>{mb, 100 * mb, huge}
                                                  : std::vector<std::uint64_t>{mb, 3 * mb + 1};
    const std::vector<pipeline> pipelines = {
        {"bytecoder", argv[1], 'c', std::nullopt},
        {"widecoder", argv[2], 'c', std::nullopt},
        {"condcoder", argv[3], 'c', condition},
    };

    bool ok = true;
    std::printf("| program | input | symbols | compressed | seconds | MB/s | peak RSS compress | peak RSS decompress | back |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    const auto report = [&](const std::string& name, const outcome& o, std::uint64_t symbols, const process& c,
                            const process& d) {
        std::printf("| %s | %s (%llu) | %llu | %s | %.1f | %.1f | %ld KB | %ld KB | %s |\n", name.c_str(),
                    human(o.bytes).c_str(), static_cast<unsigned long long>(o.bytes),
                    static_cast<unsigned long long>(symbols), human(o.middle_bytes).c_str(), o.seconds,
                    double(o.bytes) / 1e6 / o.seconds, c.peak_kb, d.peak_kb, o.same ? "same" : "DIFFERENT");
        std::fflush(stdout);
        ok = ok && o.same;
    };
    for (const auto& pl : pipelines) {
        for (const std::uint64_t size : sizes) {
            const outcome o = run(pl, size, false, scratch);
            report(pl.name, o, pl.name == "widecoder" ? (o.bytes + 1) / 2 : o.bytes, o.first, o.second);
        }
    }
    // A file of zero bytes decompresses to symbols of two bits each; their
    // compression holds every one of its zero bits back until the end. The
    // round trip d-then-c must give the zeros back.
    {
        // Over 2^32 zero bits, which decode to over 2^31 symbols.
        const std::uint64_t zeros = full ? (1ull << 29) + (1ull << 20) + 3 : mb;
        const outcome o = run({"bytecoder d, c", argv[1], 'd', std::nullopt}, zeros, true, scratch);
        report("bytecoder d then c, of zero bytes", o, o.middle_bytes, o.second, o.first);
    }
    fs::remove_all(scratch);
    if (!ok) std::printf("some round trip did not give its input back\n");
    return ok ? 0 : 1;
}
