// Faults of the environment, for each program, compressing and
// decompressing, with named files and with standard streams: a full disk,
// an input that is a folder or cannot be read, input and output that are one
// file, an output folder that does not exist, a reader that goes away,
// closed streams, too little memory; the odd byte of widecoder and the
// condition file of condcoder as a pipe or empty. And through the library:
// read and write errors at every point of a stream.
//
// The rule throughout: a failure ends with a non-zero status, and with a
// one-line message naming the program and the system's reason (and the
// file, where a named one cannot be opened). A run that ends with status 0
// has written everything; one that fails leaves no named output behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "cli_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define AHUFF_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AHUFF_UNDER_ASAN 1
#endif
#endif

namespace {

using namespace ahuff::testing;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The programs and the two ways of giving them streams
// ---------------------------------------------------------------------------

enum class streams { files, standard };

struct program {
    std::string name;
    std::string path;
    bool conditioned;  // condcoder: four arguments, the last the condition file
};

const program bytecoder{"bytecoder", BYTECODER_PATH, false};
const program widecoder{"widecoder", WIDECODER_PATH, false};
const program condcoder{"condcoder", CONDCODER_PATH, true};

struct setting {
    program p;
    char mode;  // 'c' or 'd'
    streams s;

    bool files() const { return s == streams::files; }
    std::string name() const {
        return p.name + (mode == 'c' ? " compressing" : " decompressing") + (files() ? " named files" : " standard streams");
    }
};

// Every program, both ways, with named files and with standard streams.
std::vector<setting> all_settings() {
    std::vector<setting> v;
    for (const program& p : {bytecoder, widecoder, condcoder})
        for (const char m : {'c', 'd'})
            for (const streams s : {streams::files, streams::standard}) v.push_back({p, m, s});
    return v;
}

template <class Pred>
std::vector<setting> settings_where(Pred pred) {
    std::vector<setting> v;
    for (const setting& s : all_settings())
        if (pred(s)) v.push_back(s);
    return v;
}

const auto every = [](const setting&) { return true; };

// The sample everything is coded from: text whose bytes all occur in the
// condition file, so that condcoder drops none of them.
const std::string words = "the quick brown fox jumps over the lazy dog while five boxing wizards watch\n";

bytes sample(std::size_t n) { return sample_of(words, n, 7); }

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "cond", of(words));
        write_file(dir / "small", sample(100));
        write_file(dir / "large", sample(300000));  // larger than every buffer on the way
    }

    // A command line that reads `in` and writes `out`, both paths: named on
    // the command line, or as standard input and output. condcoder always
    // names its output (its counts go to standard output) and, with
    // standard streams, reads /dev/stdin.
    std::string line(const setting& t, const std::string& in, const std::string& out) const {
        const std::string m(1, t.mode), cmd = quote(t.p.path);
        if (t.p.conditioned) {
            const std::string cond = quote(dir.path("cond"));
            if (t.files()) return cmd + " " + m + " " + quote(in) + " " + quote(out) + " " + cond;
            return cmd + " " + m + " /dev/stdin " + quote(out) + " " + cond + " <" + quote(in);
        }
        if (t.files()) return cmd + " " + m + " " + quote(in) + " " + quote(out);
        return cmd + " " + m + " <" + quote(in) + " >" + quote(out);
    }

    // Runs a command line as it is, its own redirections included.
    result run(const std::string& command) const { return dir.run("{ " + command + "; }"); }

    // Status 1 and one line on standard error: the program's name and the
    // system's text for `err`.
    static void expect_reported(const setting& t, const result& r, int err) {
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string prefix = t.p.name + ": ", reason = std::string(std::strerror(err)) + "\n";
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        EXPECT_TRUE(r.err.ends_with(reason)) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }

    scratch dir;
};

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

// Every file decodes, so the samples serve as compressed input too. A small
// output fails when it is flushed at the end, a large one on the way.
TEST_F(Faults, FullDiskIsReported) {
    for (const setting& t : settings_where(every)) {
        for (const char* input : {"small", "large"}) {
            SCOPED_TRACE(t.name() + ", " + input + " input");
            expect_reported(t, run(line(t, dir.path(input), "/dev/full")), ENOSPC);
        }
    }
}

// With nothing to write, nothing fails: compressing an empty input into a
// full disk.
TEST_F(Faults, NothingToWriteIsNoFailure) {
    write_file(dir / "empty", {});
    for (const setting& t : settings_where([](const setting& t) { return t.mode == 'c'; })) {
        SCOPED_TRACE(t.name());
        const result r = run(line(t, dir.path("empty"), "/dev/full"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A named output that cannot be created: status 1 and the name with the
// system's reason. (Standard output is the shell's.)
TEST_F(Faults, NamedOutputInMissingFolderIsReported) {
    for (const setting& t : settings_where([](const setting& t) { return t.files() || t.p.conditioned; })) {
        SCOPED_TRACE(t.name());
        const result r = run(line(t, dir.path("small"), dir.path("missing/out")));
        expect_reported(t, r, ENOENT);
        EXPECT_NE(r.err.find(dir.path("missing/out")), std::string::npos) << r.err;
        if (!t.p.conditioned) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_FALSE(fs::exists(dir / "missing"));
    }
}

// The reader of standard output goes away early: the run must not end as
// if it had written everything (SIGPIPE ends it, or the write fails).
TEST_F(Faults, VanishedReaderIsNoSuccess) {
    for (const setting& t : settings_where([](const setting& t) { return !t.files() && !t.p.conditioned; })) {
        SCOPED_TRACE(t.name());
        const std::string status = dir.path("status");
        fs::remove(status);
        const result r = run("{ " + quote(t.p.path) + " " + t.mode + " <" + quote(dir.path("large")) + "; echo $? >" +
                             quote(status) + "; } | head -c 1 >/dev/null");
        EXPECT_EQ(r.status, 0);
        const std::string s = text(read_file(status));
        ASSERT_FALSE(s.empty());
        EXPECT_NE(std::stoi(s), 0) << r.err;
    }
}

// Standard output closed: a write error for the filters; condcoder cannot
// open /dev/stdout, an output that cannot be opened.
TEST_F(Faults, ClosedOutputIsNoSuccess) {
    for (const setting& t : settings_where([](const setting& t) { return !t.files(); })) {
        SCOPED_TRACE(t.name());
        expect_reported(t, run(line(t, dir.path("small"), "/dev/stdout") + " >&-"), EBADF);
    }
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

TEST_F(Faults, FolderAsInputIsReported) {
    fs::create_directory(dir / "folder");
    for (const setting& t : settings_where(every)) {
        SCOPED_TRACE(t.name());
        fs::remove(dir / "out");
        expect_reported(t, run(line(t, dir.path("folder"), dir.path("out"))), EISDIR);
        // A named output is not left behind; standard output is the shell's.
        EXPECT_EQ(fs::exists(dir / "out"), !t.files() && !t.p.conditioned);
    }
}

// A named file that opens but cannot be read: /proc/self/mem at offset 0.
// (As standard input it would belong to the shell that opened it.)
TEST_F(Faults, ReadErrorIsReported) {
    if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
    for (const setting& t : settings_where([](const setting& t) { return t.files(); })) {
        SCOPED_TRACE(t.name());
        fs::remove(dir / "out");
        expect_reported(t, run(line(t, "/proc/self/mem", dir.path("out"))), EIO);
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// A named input without read permission: status 1 and the name with the
// system's reason; no output is made. Root reads such files all the same, so as root the
// programs run as the user nobody (with setpriv); without setpriv the case
// is skipped.
TEST_F(Faults, UnreadableInputIsReported) {
    std::string as_user;
    if (::geteuid() == 0) {
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // The usage text, status 1, shows that nobody can run the programs.
        for (const program& p : {bytecoder, widecoder, condcoder})
            if (dir.run(as_user + quote(p.path)).status != 1) GTEST_SKIP() << "cannot run " << p.name << " as nobody";
        fs::permissions(dir / "", fs::perms::all);  // nobody creates the output here
    }
    write_file(dir / "locked", sample(100));
    fs::permissions(dir / "locked", fs::perms::none);
    for (const setting& t : settings_where([](const setting& t) { return t.files(); })) {
        SCOPED_TRACE(t.name());
        fs::remove(dir / "out");
        const result r = run(as_user + line(t, dir.path("locked"), dir.path("out")));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, t.p.name + ": " + dir.path("locked") + ": " + std::strerror(EACCES) + "\n");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

TEST_F(Faults, ClosedInputIsReported) {
    for (const setting& t : settings_where([](const setting& t) { return !t.files() && !t.p.conditioned; })) {
        SCOPED_TRACE(t.name());
        expect_reported(t, run(quote(t.p.path) + " " + t.mode + " <&- >" + quote(dir.path("out"))), EBADF);
    }
}

// ---------------------------------------------------------------------------
// Input and output in one file
// ---------------------------------------------------------------------------

// Refused before anything is opened: the file keeps every byte. Named
// twice, under one name or two (a hard link, a symbolic link); as standard
// streams the shell has opened the file without emptying it (appending, or
// reading and writing), which would read the output back as input without
// end, or write over input not yet read.
TEST_F(Faults, InputAsOutputIsRefused) {
    const bytes content = sample(100000);
    write_file(dir / "f", content);
    fs::create_hard_link(dir / "f", dir / "hard");
    fs::create_symlink(dir / "f", dir / "soft");
    const std::string f = quote(dir.path("f")), cond = quote(dir.path("cond"));
    for (const setting& t : settings_where(every)) {
        const std::string cmd = quote(t.p.path) + " " + t.mode + " ";
        std::vector<std::string> lines;
        if (t.p.conditioned && t.files()) {
            for (const char* other : {"f", "hard", "soft"})
                lines.push_back(cmd + f + " " + quote(dir.path(other)) + " " + cond);
            lines.push_back(cmd + cond + " " + f + " " + f);  // the condition file as output
        } else if (t.p.conditioned) {
            lines.push_back(cmd + "/dev/stdin " + f + " " + cond + " <" + f);
            lines.push_back(cmd + f + " /dev/stdout " + cond + " >>" + f);
        } else if (t.files()) {
            for (const char* other : {"f", "hard", "soft"}) lines.push_back(cmd + f + " " + quote(dir.path(other)));
        } else {
            lines.push_back(cmd + "<" + f + " >>" + f);
            lines.push_back(cmd + "<" + f + " 1<>" + f);
            lines.push_back(cmd + f + " >>" + f);  // named input, standard output
        }
        for (const std::string& l : lines) {
            SCOPED_TRACE(t.name() + ": " + l);
            // Were it not refused, the run could go on until the disk is full.
            const result r = run("timeout 10 " + l);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind(t.p.name + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("same file"), std::string::npos) << r.err;
            EXPECT_EQ(read_file(dir / "f"), content);
        }
    }
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// Under any limit on memory a run either completes correctly, or fails with
// status 1 and one line saying so (or cannot even start). widecoder with
// N = 65536 needs the most.
TEST(FaultsMemory, TooLittleMemoryIsReported) {
#ifdef AHUFF_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit tried";
#else
    scratch dir;
    const bytes in = sample(200000);
    write_file(dir / "in", in);
    const bytes z = ahuff::compress(ahuff::coding::wide(), in);
    const bytes back = ahuff::decompress(ahuff::coding::wide(), in);
    bool refused = false;
    for (int kb = 2000; kb <= 40000; kb += 1000) {
        SCOPED_TRACE("limit " + std::to_string(kb) + " KB");
        for (const bool decompress : {false, true}) {
            fs::remove(dir / "out");
            const result r = dir.run("cd " + quote(dir.path("")) + " && ulimit -v " + std::to_string(kb) + " && " +
                                     quote(WIDECODER_PATH) + (decompress ? " d" : " c") + " in out");
            if (r.status == 127) continue;  // the loader could not map the program
            if (r.status == 0) {
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(read_file(dir / "out"), decompress ? back : z);
                continue;
            }
            EXPECT_EQ(r.status, 1);
            // Short of memory in the coding, or already when opening a file.
            EXPECT_TRUE(r.err == "widecoder: out of memory\n" || r.err == "widecoder: in: Cannot allocate memory\n")
                << r.err;
            refused = true;
        }
    }
    if (!refused) GTEST_SKIP() << "no limit tried left the program short of memory";
#endif
}

// ---------------------------------------------------------------------------
// widecoder: an input that ends after the first byte of a pair
// ---------------------------------------------------------------------------

// Ending after one byte of a pair is an input of odd length, however the
// bytes arrive: it comes back whole. Through a pipe the last byte comes on
// its own, after a pause.
TEST(FaultsWide, InputEndingInsideAPairComesBack) {
    scratch dir;
    const std::string w = quote(WIDECODER_PATH), in = quote(dir.path("in"));
    const std::vector<bytes> inputs = {of("A"),          of("ABC"),        {0x00},           {0x80},
                                       {0x41, 0x00, 0x80}, {0x00, 0x80, 0x00}, {0x00, 0x00, 0x00}, sample(100001)};
    for (const bytes& input : inputs) {
        SCOPED_TRACE(input.size() < 10 ? text(input) : "sample");
        ASSERT_EQ(input.size() % 2, 1u);
        write_file(dir / "in", input);
        ASSERT_EQ(dir.run(w + " c " + in + " " + quote(dir.path("z"))).status, 0);
        ASSERT_EQ(dir.run(w + " d " + quote(dir.path("z")) + " " + quote(dir.path("back"))).status, 0);
        EXPECT_EQ(read_file(dir / "back"), input);
        const std::string n = std::to_string(input.size() - 1);
        const result r =
            dir.run("{ { head -c " + n + " " + in + "; sleep 0.2; tail -c 1 " + in + "; } | " + w + " c | " + w + " d; }");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(of(r.out), input);
    }
}

// ---------------------------------------------------------------------------
// condcoder: the condition file
// ---------------------------------------------------------------------------

TEST(FaultsCond, EmptyConditionGivesTheRangeMessage) {
    scratch dir;
    write_file(dir / "in", of("abc"));
    write_file(dir / "empty", {});
    const std::string c = quote(CONDCODER_PATH), in = quote(dir.path("in")), out = quote(dir.path("out"));
    for (const std::string& l : {c + " c " + in + " " + out + " " + quote(dir.path("empty")),
                                 c + " d " + in + " " + out + " " + quote(dir.path("empty")),
                                 c + " c " + in + " " + out + " /dev/stdin </dev/null",
                                 ": | " + c + " d " + in + " " + out + " /dev/stdin"}) {
        SCOPED_TRACE(l);
        fs::remove(dir / "out");
        const result r = dir.run("{ " + l + "; }");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, " size % has to be in range 3 to 256 try again \n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// A condition file that can be read only once (a pipe, a FIFO) trains the
// model exactly as the same bytes in a regular file do.
TEST(FaultsCond, ConditionFromAPipeCodesAsFromAFile) {
    scratch dir;
    const bytes cond = of("abracadabra, a condition for a family of inputs\n");
    write_file(dir / "cond", cond);
    write_file(dir / "in", sample(5000));
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
    const std::string c = quote(CONDCODER_PATH), q = quote(dir.path("cond"));
    const auto code = [&](char m, const std::string& in, const std::string& out, const std::string& how) {
        const std::string io = " " + quote(dir.path(in)) + " " + quote(dir.path(out)) + " ";
        if (how == "file") return dir.run(c + " " + m + io + q);
        if (how == "pipe") return dir.run("{ cat " + q + " | " + c + " " + m + io + "/dev/stdin; }");
        // The writer gives up after a while, so that a run that never opens
        // the FIFO cannot hang the test.
        return dir.run("{ timeout 20 dd if=" + q + " of=" + quote(dir.path("fifo")) + " 2>/dev/null & " + c + " " + m + io +
                       quote(dir.path("fifo")) + "; s=$?; wait; exit $s; }");
    };
    ASSERT_EQ(code('c', "in", "z.file", "file").status, 0);
    ASSERT_EQ(code('d', "z.file", "back.file", "file").status, 0);
    for (const std::string how : {"pipe", "fifo"}) {
        SCOPED_TRACE(how);
        const result r = code('c', "in", "z." + how, how);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, " number of symbols allowed is " + std::to_string(ahuff::coding::conditioned(cond).alphabet_size()) +
                             " \n the number of symbol values used to make tree " + std::to_string(cond.size()) + " \n");
        EXPECT_EQ(read_file(dir / ("z." + how)), read_file(dir / "z.file"));
        EXPECT_EQ(code('d', "z.file", "back." + how, how).status, 0);
        EXPECT_EQ(read_file(dir / ("back." + how)), read_file(dir / "back.file"));
    }
}

TEST(FaultsCond, FolderAsConditionIsReported) {
    scratch dir;
    write_file(dir / "in", of("abc"));
    fs::create_directory(dir / "folder");
    for (const char* m : {" c ", " d "}) {
        const result r = dir.run(quote(CONDCODER_PATH) + m + quote(dir.path("in")) + " " + quote(dir.path("out")) + " " +
                                 quote(dir.path("folder")));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("condcoder: cannot read condition file: ") + std::strerror(EISDIR) + "\n");
    }
}

// ---------------------------------------------------------------------------
// The library: read and write errors anywhere in a stream
// ---------------------------------------------------------------------------

// A stream that gives or takes `limit` bytes, then fails with EIO.
class failing_stream {
public:
    static std::FILE* reader(const bytes& data, std::size_t limit) { return open(new failing_stream(data, limit), "rb"); }
    static std::FILE* writer(std::size_t limit) { return open(new failing_stream({}, limit), "wb"); }

private:
    failing_stream(bytes data, std::size_t limit) : data_(std::move(data)), limit_(limit) {}

    static std::FILE* open(failing_stream* s, const char* mode) {
        cookie_io_functions_t io{};
        io.read = [](void* c, char* buf, std::size_t n) -> ssize_t {
            auto* s = static_cast<failing_stream*>(c);
            if (s->pos_ >= s->limit_ && s->pos_ < s->data_.size()) {
                errno = EIO;
                return -1;
            }
            n = std::min({n, s->data_.size() - s->pos_, s->limit_ - std::min(s->limit_, s->pos_)});
            std::memcpy(buf, s->data_.data() + s->pos_, n);
            s->pos_ += n;
            return ssize_t(n);
        };
        io.write = [](void* c, const char*, std::size_t n) -> ssize_t {
            auto* s = static_cast<failing_stream*>(c);
            if (s->pos_ + n > s->limit_) {
                errno = EIO;
                return -1;
            }
            s->pos_ += n;
            return ssize_t(n);
        };
        io.close = [](void* c) {
            delete static_cast<failing_stream*>(c);
            return 0;
        };
        std::FILE* f = ::fopencookie(s, mode, io);
        if (!f) delete s;
        return f;
    }

    bytes data_;
    std::size_t limit_;
    std::size_t pos_ = 0;
};

struct coding_case {
    const char* name;
    ahuff::coding c;
};

std::vector<coding_case> codings() {
    return {{"bytes", ahuff::coding::bytes()},
            {"wide", ahuff::coding::wide()},
            {"wide N=300", ahuff::coding::wide(300)},
            {"conditioned", ahuff::coding::conditioned(of(words))}};
}

enum class outcome { ok, io_error, other };

template <class F>
outcome outcome_of(F&& f) {
    try {
        f();
    } catch (const ahuff::error& e) {
        return e.code() == ahuff::error::kind::io ? outcome::io_error : outcome::other;
    }
    return outcome::ok;
}

// An input that fails after k bytes is an error, wherever k lies: at once,
// inside the first pair (widecoder would otherwise code the input as one of
// odd length), inside a block, at a block boundary.
TEST(FaultsLibrary, ReadErrorAnywhereIsAnError) {
    const bytes data = sample(200000);
    for (const auto& [name, c] : codings()) {
        const bytes z = ahuff::compress(c, data);
        for (const std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(65535),
                                    std::size_t(65536), std::size_t(65537), std::size_t(150001)}) {
            SCOPED_TRACE(std::string(name) + ", fails after " + std::to_string(k) + " bytes");
            for (const bool decompress : {false, true}) {
                std::FILE* in = failing_stream::reader(decompress ? z : data, k);
                std::FILE* out = failing_stream::writer(~std::size_t(0));
                ASSERT_TRUE(in && out);
                const outcome o = outcome_of([&] {
                    if (decompress)
                        ahuff::decompress(c, in, out);
                    else
                        ahuff::compress(c, in, out);
                });
                std::fclose(in);
                std::fclose(out);
                if (k < (decompress ? z : data).size())
                    EXPECT_EQ(o, outcome::io_error) << (decompress ? "decompressing" : "compressing");
                else
                    EXPECT_EQ(o, outcome::ok) << (decompress ? "decompressing" : "compressing");
            }
        }
    }
}

// An output that takes only k bytes is an error whenever more is due, and
// none when everything fits.
TEST(FaultsLibrary, WriteErrorAnywhereIsAnError) {
    const bytes data = sample(200000);
    for (const auto& [name, c] : codings()) {
        const bytes z = ahuff::compress(c, data);
        const bytes back = ahuff::decompress(c, z);
        for (const bool decompress : {false, true}) {
            const std::size_t total = decompress ? back.size() : z.size();
            for (const std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(4095), std::size_t(65536),
                                        total - 1, total}) {
                SCOPED_TRACE(std::string(name) + ", takes " + std::to_string(k) + " of " + std::to_string(total) +
                             (decompress ? " decompressed bytes" : " compressed bytes"));
                std::FILE* in = failing_stream::reader(decompress ? z : data, ~std::size_t(0));
                std::FILE* out = failing_stream::writer(k);
                ASSERT_TRUE(in && out);
                const outcome o = outcome_of([&] {
                    if (decompress)
                        ahuff::decompress(c, in, out);
                    else
                        ahuff::compress(c, in, out);
                });
                std::fclose(in);
                std::fclose(out);
                EXPECT_EQ(o, k < total ? outcome::io_error : outcome::ok);
            }
        }
    }
}

}  // namespace
