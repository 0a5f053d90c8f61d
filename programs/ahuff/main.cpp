// ahuff: one command with the habits of gzip, xz and zstd over the library,
// writing the checked frame (or, with --format=raw, the bare streams of
// bytecoder, widecoder and condcoder).
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "programs/ahuff/files.hpp"
#include "programs/ahuff/job.hpp"
#include "programs/ahuff/options.hpp"
#include "output_file.hpp"
#include "programs/ahuff/report.hpp"

using namespace ahuff::program;

namespace {

// The coding named by the options, or nothing after a message. A
// condition file is read once and shared by every file of the run.
bool make_coding(const settings& s, run_context& rc) {
    try {
        if (s.condition) {
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(s.condition->c_str(), "rb"), &std::fclose);
            if (!f) {
                error(*s.condition, std::strerror(errno));
                return false;
            }
            rc.condition = ahuff::coding::conditioned_from(f.get());
            rc.chosen = rc.condition;
            return true;
        }
        if (s.coding == coding_choice::wide)
            rc.chosen = ahuff::coding::wide(s.alphabet.value_or(65536));
        else
            rc.chosen = ahuff::coding::bytes(s.alphabet.value_or(256));
    } catch (const ahuff::error& e) {
        error(s.condition ? *s.condition : "--alphabet", e.what());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ahuff::cli::guard_standard_descriptors();
    settings s;
    if (const auto status = parse(argc, argv, s)) return *status;
    set_quiet(s.verbosity == 0);

    run_context rc{s, std::nullopt, std::nullopt,
                   s.progress == 1 || (s.progress == -1 && s.verbosity > 0 && isatty(STDERR_FILENO))};
    if (!make_coding(s, rc)) return exit_status();
    const std::vector<input> inputs = expand(s);

    if (s.run == mode::list) {
        list_all(rc, inputs);
        return exit_status();
    }
    // Files side by side, each a stream of its own; one output stream
    // takes them one after another.
    const unsigned threads = s.to_stdout ? 1u : std::min<unsigned>(s.threads, unsigned(inputs.size()));
    if (threads > 1 && s.progress != 1) rc.show_progress = false;
    if (threads <= 1) {
        for (const auto& in : inputs) code_one(rc, in);
        return exit_status();
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < inputs.size();) code_one(rc, inputs[i]);
        });
    for (auto& t : pool) t.join();
    return exit_status();
}
