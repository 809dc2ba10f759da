#include "core/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/file_service.h"

namespace {

// Temporary files are ".NAME.XXXXXX.part" beside the target: the suffix tells them from a
// user's own ".NAME.backup".
constexpr const char* kTemporarySuffix = ".part";
constexpr int kRandomLetters = 6;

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

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The file a chain of symbolic links ends at (which need not exist yet), or an error.
std::optional<std::string> followLinks(std::string path, std::string& error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        char link[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
        if (length < 0 || std::size_t(length) >= sizeof link) {
            error = std::strerror(length < 0 ? errno : ENAMETOOLONG);
            return std::nullopt;
        }
        const std::string pointed(link, std::size_t(length));
        path = pointed.front() == '/' ? pointed : folderOf(path) + pointed;
    }
    error = std::strerror(ELOOP);
    return std::nullopt;
}

bool isTemporaryName(const char* entry, const std::string& prefix) {
    const std::size_t length = std::strlen(entry);
    const std::size_t suffix = std::strlen(kTemporarySuffix);
    if (length != prefix.size() + kRandomLetters + suffix) return false;
    if (prefix.compare(0, prefix.size(), entry, prefix.size()) != 0) return false;
    if (std::strcmp(entry + length - suffix, kTemporarySuffix) != 0) return false;
    for (int k = 0; k < kRandomLetters; ++k) {
        const char c = entry[prefix.size() + std::size_t(k)];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// A run killed by SIGKILL (or a power cut) leaves its temporary file. One of ours, older than
// this run and not locked by a live run, is removed.
void removeStaleTemporaries(const std::string& folder, const std::string& name,
                            std::time_t started) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const std::string prefix = "." + name + ".";
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name, prefix)) continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            info.st_mtime < started && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The replaced file's permissions and, where the system allows it, its owner and group. The
// set-user and set-group bits stay only with the owner they were set for.
void keepModeAndOwner(int fd, const struct stat& target) {
    mode_t mode = target.st_mode & 07777;
    struct stat mine {};
    ::fstat(fd, &mine);
    if (mine.st_uid != target.st_uid || mine.st_gid != target.st_gid) {
        if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
            if (::fchown(fd, uid_t(-1), target.st_gid) != 0) mode &= ~mode_t(S_ISGID);
            mode &= ~mode_t(S_ISUID);
        }
    }
    ::fchmod(fd, mode);
}

bool writeAll(int fd, const char* data, std::size_t size, std::optional<std::string>& error) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = std::strerror(n < 0 ? errno : EIO);
            return false;
        }
    }
    return true;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

std::optional<std::string> OutputFile::open(const std::string& target, Target kind) {
    buffer_.reserve(kFlushSize + (1 << 16));
    reportFileSizeLimitAsError();
    if (target.empty()) {
        target_.clear();
        fd_ = 1;
        return std::nullopt;
    }
    struct stat existing {};
    bool exists;
    if (kind == Target::OwnName) {
        exists = ::lstat(target.c_str(), &existing) == 0;  // the name itself
        if (exists && S_ISDIR(existing.st_mode)) return std::string(std::strerror(EISDIR));
        if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
            return std::string("not a regular file");
        target_ = target;
        // A link's file keeps its contents; a file of this one name keeps its mode.
        exists = exists && S_ISREG(existing.st_mode) && existing.st_nlink == 1;
        return openTemporary(exists, existing);
    }
    exists = ::stat(target.c_str(), &existing) == 0;  // links followed
    if (exists && S_ISDIR(existing.st_mode)) return std::string(std::strerror(EISDIR));
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or FIFO cannot be replaced by a file; it is written as it is.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::string(std::strerror(errno));
        target_ = target;
        fd_ = fd;
        direct_ = true;
        return std::nullopt;
    }
    // The file is replaced where it lies, so a link to it stays a link.
    std::string error;
    const std::optional<std::string> resolved = followLinks(target, error);
    if (!resolved) return error;
    target_ = *resolved;
    exists = ::lstat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return std::string(std::strerror(EEXIST));
    inPlace_ = exists && existing.st_nlink > 1;
    return openTemporary(exists, existing);
}

std::optional<std::string> OutputFile::openTemporary(bool exists, const struct stat& existing) {
    const std::string folder = folderOf(target_);
    const std::string name = target_.substr(folder.size());
    removeStaleTemporaries(folder, name, std::time(nullptr));
    std::string pattern =
        folder + "." + name + "." + std::string(kRandomLetters, 'X') + kTemporarySuffix;
    const int fd = ::mkstemps(pattern.data(), int(std::strlen(kTemporarySuffix)));
    if (fd < 0) return std::string(std::strerror(errno));
    // Held while the file is ours, so that a later run tells it from one of a killed run.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (exists) {
        keepModeAndOwner(fd, existing);
    } else {
        // mkstemp makes the file private; give it the mode a plain create would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    fd_ = fd;
    temporary_ = pattern;
    watchSignals(temporary_);
    return std::nullopt;
}

void OutputFile::flush() {
    if (!error_) writeAll(fd_, buffer_.data(), buffer_.size(), error_);
    buffer_.clear();
}

std::optional<std::string> OutputFile::copyIntoTarget() {
    std::optional<std::string> error;
    const int target = ::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (target < 0) return std::string(std::strerror(errno));
    off_t total = 0;
    if (::lseek(fd_, 0, SEEK_SET) != 0) error = std::strerror(errno);
    char block[1 << 16];
    while (!error) {
        const ssize_t n = ::read(fd_, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            if (errno != EINTR) error = std::strerror(errno);
            continue;
        }
        if (writeAll(target, block, std::size_t(n), error)) total += n;
    }
    if (!error && ::ftruncate(target, total) != 0) error = std::strerror(errno);
    if (::close(target) != 0 && !error) error = std::strerror(errno);
    return error;
}

std::optional<std::string> OutputFile::commit() {
    flush();
    if (fd_ == 1 && temporary_.empty() && !direct_) return error_;  // standard output
    if (direct_) {
        if (::close(fd_) != 0 && !error_) error_ = std::strerror(errno);
        fd_ = -1;
        direct_ = false;
        return error_;
    }
    if (temporary_.empty()) return error_;
    if (!error_ && inPlace_) error_ = copyIntoTarget();
    // The lock stays with a copy of the descriptor until the file has its final name.
    const int locked = ::dup(fd_);
    if (::close(fd_) != 0 && !error_) error_ = std::strerror(errno);
    fd_ = -1;
    if (!error_ && !inPlace_ && ::rename(temporary_.c_str(), target_.c_str()) != 0)
        error_ = std::strerror(errno);
    if (error_ || inPlace_) {
        discard();
    } else {
        temporary_.clear();
        forgetPending();
    }
    if (locked >= 0) ::close(locked);
    return error_;
}

void OutputFile::discard() {
    if (direct_) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        direct_ = false;
        return;
    }
    if (temporary_.empty()) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    forgetPending();
}
