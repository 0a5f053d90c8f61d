#include "programs/ahuff/job.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "ahuff/frame.hpp"
#include "output_file.hpp"
#include "programs/ahuff/progress.hpp"
#include "programs/ahuff/report.hpp"

namespace ahuff::program {

namespace {

constexpr std::size_t block = std::size_t(1) << 17;
const std::string stdin_name = "(stdin)";
const std::string stdout_name = "(stdout)";

class file_sink final : public byte_sink {
public:
    explicit file_sink(std::FILE* f) : f_(f) {}
    void write(const std::uint8_t* data, std::size_t n) override {
        if (std::fwrite(data, 1, n, f_) != n)
            throw ahuff::error(ahuff::error::kind::io, std::string("cannot write: ") + std::strerror(errno));
        written += n;
    }
    std::uint64_t written = 0;

private:
    std::FILE* f_;
};

class null_sink final : public byte_sink {
public:
    void write(const std::uint8_t*, std::size_t n) override { written += n; }
    std::uint64_t written = 0;
};

// Reads `in` to its end into `coder`, then finishes it. `look` sees each
// block first (the exactness check of bare streams).
template <class Coder, class Look>
std::uint64_t pump(std::FILE* in, Coder& coder, byte_sink& out, progress& shown, Look&& look) {
    std::vector<std::uint8_t> buf(block);
    std::uint64_t done = 0;
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
        if (n) {
            look(buf.data(), n);
            coder.feed(buf.data(), n, out);
            done += n;
            shown.update(done);
        }
        if (n < buf.size()) {
            if (std::ferror(in))
                throw ahuff::error(ahuff::error::kind::io, std::string("cannot read: ") + std::strerror(errno));
            break;
        }
    }
    coder.finish(out);
    return done;
}

void no_look(const std::uint8_t*, std::size_t) {}

// What the run does with one opened input, writing to `out`. Returns the
// bytes read. `prechecked`: the input was already found to come back
// exactly (see check_before_writing), so a bare stream is not checked again.
std::uint64_t code_stream(const run_context& rc, std::FILE* in, byte_sink& out, progress& shown, bool prechecked) {
    const settings& s = rc.s;
    if (s.run == mode::compress) {
        if (s.form == format::ahz) {
            frame_encoder enc(*rc.chosen, {.lossy = s.lossy});
            return pump(in, enc, out, shown, no_look);
        }
        encoder enc(*rc.chosen);
        exactness_check check(*rc.chosen);
        const bool checked = !s.lossy && !prechecked && check.can_lose();
        const auto n = pump(in, enc, out, shown, [&](const std::uint8_t* p, std::size_t k) {
            if (checked) check.feed(p, k);
        });
        if (checked) check.finish();
        return n;
    }
    if (s.form == format::raw) {
        decoder dec(*rc.chosen);
        return pump(in, dec, out, shown, no_look);
    }
    frame_decoder dec(rc.condition);
    return pump(in, dec, out, shown, no_look);
}

// Before a compressed stream goes to standard output, where nothing can be
// taken back: an input that would not come back is refused while nothing
// is written yet. Only a file can be read twice.
void check_before_writing(const run_context& rc, std::FILE* in) {
    exactness_check check(*rc.chosen);
    if (!check.can_lose()) return;
    std::vector<std::uint8_t> buf(block);
    while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), in)) check.feed(buf.data(), n);
    if (std::ferror(in)) throw ahuff::error(ahuff::error::kind::io, std::string("cannot read: ") + std::strerror(errno));
    check.finish();
    if (fseeko(in, 0, SEEK_SET) != 0)
        throw ahuff::error(ahuff::error::kind::io, std::string("cannot read: ") + std::strerror(errno));
}

// `partial`: some output already went where it cannot be taken back.
std::string reason_of(const ahuff::error& e, bool partial) {
    std::string r = e.what();
    if (e.code() == ahuff::error::kind::not_exact)
        r += partial ? "; the output stops short of it (--lossy codes it anyway)"
                     : "; nothing written (--lossy codes it anyway)";
    if (e.code() == ahuff::error::kind::wrong_condition && r.find("needs") != std::string::npos) r += " (-D FILE)";
    return r;
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
    return buf;
}

// The output takes its source's mode and times, as with gzip: set on the
// temporary file, which the rename carries over. Best effort: a mode or a
// time that cannot be set does not fail the run.
void copy_metadata(std::FILE* f, const struct stat& like) {
    if (!f || std::fflush(f) != 0) return;
    const int fd = fileno(f);
    (void)!fchmod(fd, like.st_mode & 07777);
    const struct timespec times[2] = {like.st_atim, like.st_mtim};
    (void)!futimens(fd, times);
}

struct closer {
    void operator()(std::FILE* f) const {
        if (f && f != stdin) std::fclose(f);
    }
};

}  // namespace

void code_one(const run_context& rc, const input& in) {
    const settings& s = rc.s;
    const bool from_stdin = in.name == "-";
    const std::string name = from_stdin ? stdin_name : in.name;
    const std::string suf = suffix(s);
    struct stat st {};
    if (!from_stdin && stat(in.name.c_str(), &st) != 0) return error(name, std::strerror(errno));
    if (!from_stdin && S_ISDIR(st.st_mode)) return warning(name, "is a folder -- ignored");

    // Where the output goes: nowhere (-t), standard output, -o, or a name
    // made from the input's.
    const bool writes = s.run != mode::test;
    const bool to_stdout = writes && !s.output && (s.to_stdout || from_stdin);
    std::string target;
    if (writes && !to_stdout) {
        if (s.output) {
            target = *s.output;
        } else if (s.run == mode::compress) {
            if (has_suffix(in.name, suf) && !s.force)
                return warning(name, "already has the " + suf + " suffix -- ignored");
            target = in.name + suf;
        } else {
            if (!has_suffix(in.name, suf)) return warning(name, "unknown suffix -- ignored");
            target = in.name.substr(0, in.name.size() - suf.size());
        }
        if (!from_stdin && !S_ISREG(st.st_mode) && !s.output && !s.force)
            return warning(name, "not a regular file -- ignored");
    }

    std::unique_ptr<std::FILE, closer> file(from_stdin ? stdin : std::fopen(in.name.c_str(), "rb"));
    if (!file) return error(name, std::strerror(errno));
    if (s.run == mode::compress && to_stdout && isatty(STDOUT_FILENO) && !s.force)
        return error(stdout_name, "compressed data not written to a terminal (-f writes it anyway)");
    if (s.run != mode::compress && from_stdin && isatty(STDIN_FILENO) && !s.force)
        return error(stdin_name, "compressed data not read from a terminal (-f reads it anyway)");

    cli::output_file out;
    if (!target.empty()) {
        std::error_code ec;
        if (!from_stdin && std::filesystem::equivalent(in.name, target, ec))
            return error(name, "input and output are the same file");
        struct stat there;
        if (!s.force && lstat(target.c_str(), &there) == 0)
            return error(target, "already exists (-f replaces it)");
        if (!out.open(target.c_str())) return error(target, std::strerror(errno));
    }

    const bool sized = !from_stdin && S_ISREG(st.st_mode);
    progress shown(name, sized ? std::uint64_t(st.st_size) : 0,
                   rc.show_progress && (s.progress == 1 || !sized || std::uint64_t(st.st_size) >= progress::threshold));
    file_sink to_file(target.empty() ? stdout : out.stream());
    null_sink to_nothing;
    byte_sink& sink = writes ? static_cast<byte_sink&>(to_file) : to_nothing;
    std::uint64_t read = 0;
    try {
        const bool prechecked = s.run == mode::compress && to_stdout && sized && !s.lossy;
        if (prechecked) check_before_writing(rc, file.get());
        read = code_stream(rc, file.get(), sink, shown, prechecked);
        if (to_stdout && std::fflush(stdout) != 0)
            throw ahuff::error(ahuff::error::kind::io, std::string("cannot write: ") + std::strerror(errno));
    } catch (const ahuff::error& e) {
        shown.clear();
        out.discard();
        return error(e.code() == ahuff::error::kind::io && to_stdout && std::ferror(stdout) ? stdout_name : name,
                     reason_of(e, to_stdout && to_file.written > 0));
    } catch (const std::bad_alloc&) {
        shown.clear();
        out.discard();
        return error(name, "out of memory");
    }
    shown.clear();
    if (!target.empty()) {
        if (!from_stdin) copy_metadata(out.stream(), st);
        // Without -f, a file that appeared under the name while this one was
        // written is not replaced either.
        if (!out.commit(s.force))
            return error(target, errno == EEXIST ? "already exists (-f replaces it)" : std::strerror(errno));
    }
    if (s.remove_input && !from_stdin && !target.empty() && unlink(in.name.c_str()) != 0)
        warning(name, std::string("cannot remove: ") + std::strerror(errno));

    if (s.verbosity >= 2) {
        const std::uint64_t made = writes ? to_file.written : to_nothing.written;
        if (s.run == mode::test)
            message(name, "OK");
        else if (s.run == mode::compress)
            message(name, percent(made, read) + " (" + std::to_string(read) + " -> " + std::to_string(made) +
                              " bytes)" + (target.empty() ? "" : ", " + target));
        else
            message(name, std::to_string(read) + " -> " + std::to_string(made) + " bytes" +
                              (target.empty() ? "" : ", " + target));
    }
}

}  // namespace ahuff::program
