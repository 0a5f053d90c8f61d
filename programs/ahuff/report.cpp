/*
 * Writes messages to standard error under one lock and remembers whether an error or warning
 * occurred. line first wipes a progress line whose width progress_columns holds, and exit_status
 * turns the two flags into the run's status.
 */
#include "programs/ahuff/report.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace ahuff::program {

namespace {

// Recursive, so that a thread already holding a stderr_lock can still print a message.
std::recursive_mutex lock;
std::atomic<bool> had_error{false};
std::atomic<bool> had_warning{false};
bool quiet = false;
int columns = 0;

void line(const std::string& name, const std::string& reason) {
    stderr_lock hold;
    if (columns) {
        std::fprintf(stderr, "\r%*s\r", columns, "");
        columns = 0;
    }
    std::fprintf(stderr, "ahuff: %s: %s\n", name.c_str(), reason.c_str());
}

}  // namespace

stderr_lock::stderr_lock() { lock.lock(); }
stderr_lock::~stderr_lock() { lock.unlock(); }
int& progress_columns() { return columns; }

void message(const std::string& name, const std::string& reason) { line(name, reason); }

void error(const std::string& name, const std::string& reason) {
    had_error = true;
    line(name, reason);
}

void warning(const std::string& name, const std::string& reason) {
    // Recorded even when quiet hides the text, so -q does not change the exit status.
    had_warning = true;
    if (!quiet) line(name, reason);
}

void set_quiet(bool q) { quiet = q; }

int exit_status() { return had_error ? 1 : had_warning ? 2 : 0; }

}  // namespace ahuff::program
