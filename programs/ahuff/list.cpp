// -l: what each compressed file holds, read from its frames.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ahuff/frame.hpp"
#include "programs/ahuff/job.hpp"
#include "programs/ahuff/report.hpp"

namespace ahuff::program {

namespace {

// The decoder's feed and finish are handed a sink even when nobody wants the decoded bytes; this
// one drops them.
struct nowhere final : byte_sink {
    void write(const std::uint8_t*, std::size_t) override {}
};

std::string coding_of(const frame_info& f) {
    std::string c;
    switch (f.type) {
    case coding::kind::bytes: c = "bytes " + std::to_string(f.alphabet_size); break;
    case coding::kind::wide: c = "wide " + std::to_string(f.alphabet_size); break;
    case coding::kind::conditioned:
        // Sixteen hex digits and the closing null take 17 of the 20 bytes. The zero padding gives
        // every digest the same width.
        char digest[20];
        std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(f.condition_digest));
        c = "cond " + std::to_string(f.alphabet_size) + " (" + std::to_string(f.condition_size) + " B, " + digest + ")";
        break;
    }
    return f.lossy ? c + " lossy" : c;
}

std::string ratio(std::uint64_t compressed, std::uint64_t content) {
    // Empty content would mean dividing by zero, so it gets a dash. Otherwise 250 compressed bytes
    // for 1000 of content give "25.0%", and content that grew gives more than 100%.
    if (!content) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * double(compressed) / double(content));
    return buf;
}

// The column widths here and in the header line of list_all have to agree. They are minimum
// widths: a conditioned coding is longer than 24 characters and pushes the name to the right.
void row(std::uint64_t compressed, std::uint64_t content, const std::string& coding, const char* check,
         const std::string& name) {
    std::printf("%12llu %12llu %7s  %-5s  %-24s %s\n", static_cast<unsigned long long>(compressed),
                static_cast<unsigned long long>(content), ratio(compressed, content).c_str(), check,
                coding.c_str(), name.c_str());
}

}  // namespace

void list_all(const run_context& rc, const std::vector<input>& inputs) {
    const bool check = rc.s.test_too;
    std::uint64_t all_compressed = 0, all_content = 0;
    int listed = 0;
    bool header = false;
    for (const auto& in : inputs) {
        const bool from_stdin = in.name == "-";
        const std::string name = from_stdin ? "(stdin)" : in.name;
        if (from_stdin && isatty(STDIN_FILENO) && !rc.s.force) {
            error(name, "compressed data not read from a terminal (-f reads it anyway)");
            continue;
        }
        std::FILE* f = from_stdin ? stdin : std::fopen(in.name.c_str(), "rb");
        if (!f) {
            error(name, std::strerror(errno));
            continue;
        }
        frame_decoder dec(rc.condition, {.skip_payload = !check});
        nowhere sink;
        std::vector<std::uint8_t> buf(1 << 17);
        bool failed = false;
        try {
            while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), f)) dec.feed(buf.data(), n, sink);
            // fread returns 0 at the end and on failure alike, so ferror has to tell them apart
            // before finish treats the input as complete. The qualified name is needed because
            // plain error is the reporting function in this namespace.
            if (std::ferror(f)) throw ahuff::error(ahuff::error::kind::io, std::string("cannot read: ") + std::strerror(errno));
            dec.finish(sink);
        } catch (const ahuff::error& e) {
            error(name, e.what());
            failed = true;
        } catch (const std::bad_alloc&) {
            error(name, "out of memory");
            failed = true;
        }
        // Closed before the failure test, so that a failed file is closed too; stdin is not ours
        // to close.
        if (f != stdin) std::fclose(f);
        if (failed) continue;
        std::uint64_t compressed = 0, content = 0;
        std::string coding;
        for (const auto& fr : dec.frames()) {
            compressed += fr.frame_size;
            content += fr.content_size;
            const std::string c = coding_of(fr);
            // The first frame sets the text and equal ones keep it. After "bytes 256" and "wide
            // 1000" it is "mixed", which no later frame's text equals, so it stays.
            coding = coding.empty() || coding == c ? c : "mixed";
        }
        if (dec.frames().size() > 1 && rc.s.verbosity >= 2) coding += " (" + std::to_string(dec.frames().size()) + " frames)";
        // Printed with the first good row, so a run in which every input fails prints no header.
        if (!header) {
            std::printf("%12s %12s %7s  %-5s  %-24s %s\n", "compressed", "content", "ratio", "check", "coding", "name");
            header = true;
        }
        row(compressed, content, coding, check ? "ok" : "xxh3", name);
        all_compressed += compressed;
        all_content += content;
        ++listed;
    }
    if (listed > 1) row(all_compressed, all_content, std::to_string(listed) + " files", check ? "ok" : "xxh3", "(totals)");
    std::fflush(stdout);
}

}  // namespace ahuff::program
