#include "core/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The temporary file a signal handler removes; one output is open at a time.
char pendingTemporary[4096];

void removePendingAndReraise(int signal) {
    if (pendingTemporary[0] != '\0') ::unlink(pendingTemporary);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void watchSignals(const std::string& temporary) {
    if (temporary.size() >= sizeof pendingTemporary) return;
    std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
    struct sigaction action {};
    action.sa_handler = removePendingAndReraise;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &action, nullptr);
}

void forgetPending() { pendingTemporary[0] = '\0'; }

}  // namespace

OutputFile::~OutputFile() { discard(); }

std::optional<std::string> OutputFile::open(const std::string& target) {
    target_ = target;
    buffer_.reserve(kFlushSize + (1 << 16));
    if (target.empty()) {
        fd_ = 1;
        return std::nullopt;
    }
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::string(std::strerror(errno));
    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    fd_ = fd;
    temporary_ = pattern;
    watchSignals(temporary_);
    return std::nullopt;
}

void OutputFile::flush() {
    std::size_t done = 0;
    while (done < buffer_.size() && !error_) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error_ = std::strerror(n < 0 ? errno : EIO);
        }
    }
    buffer_.clear();
}

std::optional<std::string> OutputFile::commit() {
    flush();
    if (temporary_.empty()) return error_;  // standard output
    if (!error_ && ::close(fd_) != 0) error_ = std::strerror(errno);
    fd_ = -1;
    if (!error_ && ::rename(temporary_.c_str(), target_.c_str()) != 0)
        error_ = std::strerror(errno);
    if (error_) {
        discard();
    } else {
        temporary_.clear();
        forgetPending();
    }
    return error_;
}

void OutputFile::discard() {
    if (temporary_.empty()) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    forgetPending();
}
