// Everything ahuff says goes to standard error as `ahuff: NAME: reason`,
// one line at a time even when several files are coded at once, and the
// run's exit status follows what was said: 1 after an error, else 2 after
// a warning, else 0.
#pragma once

#include <string>

namespace ahuff::program {

// One line, whatever the verbosity (usage errors, -v lines).
void message(const std::string& name, const std::string& reason);
// An error: the run ends with status 1.
void error(const std::string& name, const std::string& reason);
// A warning (a skipped file): status 2 unless an error came too; not shown
// with -q.
void warning(const std::string& name, const std::string& reason);
void set_quiet(bool quiet);
int exit_status();

// Lines that are not messages (the progress line) take the same lock, so
// that a message never lands inside one; a message first clears it.
class stderr_lock {
public:
    stderr_lock();
    ~stderr_lock();
    stderr_lock(const stderr_lock&) = delete;
    stderr_lock& operator=(const stderr_lock&) = delete;
};
// Under the lock: how many columns of a progress line to clear before the
// next message (0: none shown).
int& progress_columns();

}  // namespace ahuff::program
