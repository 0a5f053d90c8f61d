#include "programs/ahuff/output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace ahuff::program {

namespace {

// The temporary files open now, for the signal handler. A slot's name is
// written only while the slot is not marked live, so the handler reads
// whole names; the slots are many enough for every thread's file.
constexpr int slots = 256;
struct slot {
    std::atomic<int> state{0};  // 0 free, 1 being set, 2 live
    char name[PATH_MAX];
};
slot registry[slots];

int take_slot(const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < slots; ++i) {
        int expect = 0;
        if (!registry[i].state.compare_exchange_strong(expect, 1)) continue;
        std::memcpy(registry[i].name, name.c_str(), name.size() + 1);
        registry[i].state.store(2);
        return i;
    }
    return -1;
}

void release_slot(int i) {
    if (i >= 0) registry[i].state.store(0);
}

extern "C" void on_signal(int sig) {
    for (auto& s : registry)
        if (s.state.load() == 2) unlink(s.name);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void guard_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Opened so that using the stream still fails, as a closed one would.
        const int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got != fd && got >= 0) close(got);
    }
}

void remove_temporaries_on_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

bool output_file::open(const std::string& target) {
    discard();
    target_ = target;
    std::string base = target.substr(folder_of(target).size());
    std::string name = folder_of(target) + "." + base + ".ahuff-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    temporary_ = name;
    slot_ = take_slot(name);
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int e = errno;
        close(fd);
        discard();
        errno = e;
        return false;
    }
    return true;
}

void output_file::copy_metadata(const struct stat& like) {
    if (!stream_) return;
    const int fd = fileno(stream_);
    std::fflush(stream_);
    // Best effort, as gzip does: a mode or time that cannot be set does not
    // fail the run.
    (void)!fchmod(fd, like.st_mode & 07777);
    const struct timespec times[2] = {like.st_atim, like.st_mtim};
    (void)!futimens(fd, times);
}

bool output_file::commit(bool replace) {
    if (!stream_) {
        errno = EBADF;
        return false;
    }
    std::FILE* f = stream_;
    stream_ = nullptr;
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    int e = errno;
    if (std::fclose(f) != 0 && written) e = errno;
    else if (written) e = 0;
    if (e == 0 && !written) e = EIO;
    if (e == 0) {
        if (replace) {
            if (rename(temporary_.c_str(), target_.c_str()) != 0) e = errno;
        } else if (link(temporary_.c_str(), target_.c_str()) != 0) {
            // link refuses an existing name, atomically; where links are
            // not supported, a check and a rename must do.
            e = errno;
            if (e != EEXIST && access(target_.c_str(), F_OK) != 0 && errno == ENOENT)
                e = rename(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno;
        } else {
            unlink(temporary_.c_str());
        }
    }
    if (e != 0) {
        discard();
        errno = e;
        return false;
    }
    release_slot(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
}

void output_file::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    release_slot(slot_);
    slot_ = -1;
}

}  // namespace ahuff::program
