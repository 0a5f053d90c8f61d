#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ahuff::cli {

namespace {

// ---------------------------------------------------------------------------
// Standard descriptors
// ---------------------------------------------------------------------------

// Which of descriptors 0..2 were closed at start-up.
bool standard_closed[3] = {false, false, false};

}  // namespace

void guard_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is fd itself since the
        // ones below it are open by now.
        const int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got < 0) continue;
        if (got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
        standard_closed[fd] = true;
    }
}

bool names_closed_standard_stream(const char* name) {
    static const char* const names[3][3] = {
        {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"},
        {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"},
        {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"},
    };
    for (int fd = 0; fd < 3; ++fd)
        if (standard_closed[fd])
            for (const char* n : names[fd])
                if (std::strcmp(name, n) == 0) return true;
    return false;
}

namespace {

// ---------------------------------------------------------------------------
// Temporary files that a signal must not leave behind
// ---------------------------------------------------------------------------

// The signal handler may run at any moment, in any thread, so the names it
// removes live in fixed slots it can read without locks or allocation: a
// slot is free, being filled (or emptied) by its owner, or armed. Several
// outputs may be open at once (a program that codes files in parallel).
enum slot_state : int { slot_free, slot_busy, slot_armed };

struct temporary_slot {
    std::atomic<int> state{slot_free};
    char path[PATH_MAX];
};

constexpr int slot_count = 64;
temporary_slot slots[slot_count];

extern "C" void remove_temporaries_and_die(int sig) {
    for (temporary_slot& s : slots)
        if (s.state.load(std::memory_order_acquire) == slot_armed) ::unlink(s.path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Signals that end the process by default get the handler, unless the
// caller of the program chose to ignore them. A write beyond the file-size
// limit is made to fail with EFBIG instead of ending the process, so that it
// is reported and cleaned up like any other write error.
void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
            struct sigaction sa {};
            sa.sa_handler = remove_temporaries_and_die;
            sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, nullptr);
        }
        ::signal(SIGXFSZ, SIG_IGN);
    });
}

// Claims a slot for `path` and arms it. -1 when every slot is taken or the
// name is too long for one.
int arm(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < slot_count; ++i) {
        temporary_slot& s = slots[i];
        int expected = slot_free;
        if (!s.state.compare_exchange_strong(expected, slot_busy, std::memory_order_acq_rel)) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.state.store(slot_armed, std::memory_order_release);
        return i;
    }
    return -1;
}

// The file is gone (renamed or removed) before its slot is freed, so a
// signal in between finds either the file or nothing under that name.
void disarm(int slot) { slots[slot].state.store(slot_free, std::memory_order_release); }

// The mode fopen(name, "wb") gives a new file: 0666 less the umask. The
// umask is read from /proc, as setting it to read it back would race with
// other threads creating files.
mode_t new_file_mode() {
    static const mode_t mask = [] {
        if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            unsigned m = 0;
            bool found = false;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "Umask: %o", &m) == 1) {
                    found = true;
                    break;
                }
            std::fclose(f);
            if (found) return mode_t(m);
        }
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// output_file
// ---------------------------------------------------------------------------

bool output_file::open(const char* name) {
    discard();
    if (names_closed_standard_stream(name)) {
        errno = EBADF;
        return false;
    }
    target_ = name;
    struct stat st {};
    const bool exists = ::stat(name, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A terminal, a pipe, a device, a folder (which fopen refuses).
        stream_ = std::fopen(name, "wb");
        return stream_ != nullptr;
    }
    // A file the user may not write is not replaced either, as fopen with
    // "wb" would refuse it, even though the folder would allow a rename.
    if (exists && ::access(name, W_OK) != 0) return false;
    // A link to a regular file: replace the file, and keep the link.
    struct stat lst {};
    if (exists && ::lstat(name, &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(name, nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    install_handlers();
    std::string templ = folder_of(target_) + "/." + base_of(target_) + ".XXXXXX";
    // Signals wait while the file exists but is not armed yet.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    const int fd = ::mkstemp(templ.data());
    const int slot = fd >= 0 ? arm(templ) : -1;
    if (fd >= 0 && slot < 0) ::unlink(templ.c_str());
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (slot < 0) {
        if (fd >= 0) ::close(fd);
        // No temporary beside the target: write in place.
        created_ = !exists;
        stream_ = std::fopen(name, "wb");
        if (!stream_) created_ = false;
        return stream_ != nullptr;
    }
    temporary_ = templ;
    slot_ = slot;
    if (exists) {
        ::fchmod(fd, st.st_mode & 07777);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                // Not allowed (not root): the file becomes ours, as a copy would.
            }
    } else {
        ::fchmod(fd, new_file_mode());
    }
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        const int err = errno;
        ::close(fd);
        discard();
        errno = err;
        return false;
    }
    return true;
}

namespace {

// rename() that fails with EEXIST instead of replacing an existing target;
// through link() where the file system cannot rename that way.
int rename_no_replace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

}  // namespace

bool output_file::commit(bool replace) {
    if (!stream_) {
        errno = EBADF;
        return false;
    }
    std::FILE* f = stream_;
    stream_ = nullptr;
    int err = 0;
    errno = 0;
    if (std::fflush(f) != 0 || std::ferror(f)) err = errno ? errno : EIO;
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    if (!err && !temporary_.empty() &&
        (replace ? ::rename(temporary_.c_str(), target_.c_str())
                 : rename_no_replace(temporary_.c_str(), target_.c_str())) != 0)
        err = errno;
    if (err) {
        discard();
        errno = err;
        return false;
    }
    if (!temporary_.empty()) {
        disarm(slot_);
        slot_ = -1;
        temporary_.clear();
    }
    created_ = false;
    return true;
}

void output_file::discard() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        disarm(slot_);
        slot_ = -1;
        temporary_.clear();
    } else if (created_) {
        ::unlink(target_.c_str());
    }
    created_ = false;
}

}  // namespace ahuff::cli
