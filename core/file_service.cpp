#include "core/file_service.h"

#include <dirent.h>
#include <emmintrin.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "core/thread_pool.h"

namespace {

// Output is written in chunks of this size.
constexpr std::size_t kWriteChunk = 1 << 20;

std::string systemReason(int err) { return std::strerror(err); }

// Input is read in blocks of this size (more when a line is longer).
constexpr std::size_t kReadBlock = 4 << 20;

// Opens a regular file for reading. Non-blocking, so that a named pipe never makes the program
// wait; folders and other non-regular files are refused.
std::optional<FileError> openRegular(const std::string& name, int& fd, off_t& size) {
    fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FileError{name, systemReason(errno)};
    struct stat st;
    std::optional<FileError> error;
    if (::fstat(fd, &st) != 0) {
        error = FileError{name, systemReason(errno)};
    } else if (S_ISDIR(st.st_mode)) {
        error = FileError{name, systemReason(EISDIR)};
    } else if (!S_ISREG(st.st_mode)) {
        error = FileError{name, "not a regular file"};
    }
    if (error) {
        ::close(fd);
        fd = -1;
        return error;
    }
    size = st.st_size;
    return std::nullopt;
}

}  // namespace

std::string FileError::describe(std::string_view action) const {
    std::string text = "Cannot ";
    text += action;
    text += " the file \"";
    text += fileName;
    text += "\": ";
    text += reason;
    return text;
}

std::string_view TextInput::readLine() {
    const std::size_t size = data_.size();
    if (pos_ >= size) return {};
    const char* begin = data_.data() + pos_;
    const std::size_t rest = size - pos_;
    // The line ends at the first CR or LF; CR LF counts as one line end.
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', rest));
    const std::size_t limit = lf ? std::size_t(lf - begin) : rest;
    const char* cr = static_cast<const char*>(std::memchr(begin, '\r', limit));
    std::size_t length;
    std::size_t next;
    if (cr) {
        length = std::size_t(cr - begin);
        next = pos_ + length + 1;
        if (next < size && data_[next] == '\n') ++next;
    } else if (lf) {
        length = limit;
        next = pos_ + length + 1;
    } else {
        length = rest;
        next = size;
    }
    pos_ = next;
    return std::string_view(begin, length);
}

void TextInput::close() {
    data_.clear();
    data_.shrink_to_fit();
    pos_ = 0;
}

TextOutput::TextOutput(TextOutput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      buffer_(std::move(other.buffer_)),
      error_(std::move(other.error_)),
      inPlace_(std::exchange(other.inPlace_, false)) {}

TextOutput& TextOutput::operator=(TextOutput&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        buffer_ = std::move(other.buffer_);
        error_ = std::move(other.error_);
        inPlace_ = std::exchange(other.inPlace_, false);
    }
    return *this;
}

TextOutput::~TextOutput() { close(); }

void TextOutput::writeLine(std::string_view line) {
    buffer_.append(line);
    buffer_.append("\r\n", 2);
    if (buffer_.size() >= kWriteChunk) flush();
}

void TextOutput::writeBytes(std::string_view bytes) {
    if (buffer_.size() + bytes.size() < kWriteChunk) {
        buffer_.append(bytes);
        return;
    }
    // Large runs go straight to the file rather than through the buffer.
    flush();
    writeAll(bytes.data(), bytes.size());
}

void TextOutput::writeAll(const char* p, std::size_t left) {
    if (fd_ < 0 || error_) return;
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = FileError{name_, systemReason(errno)};
            break;
        }
        p += n;
        left -= std::size_t(n);
    }
}

void TextOutput::flush() {
    writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}

std::optional<FileError> TextOutput::close() {
    if (fd_ < 0) return std::exchange(error_, std::nullopt);
    flush();
    // What a failed write left is removed, so that it holds no disk space (a full disk stays
    // full otherwise) and no half of a file is taken for the whole.
    struct stat written {};
    const bool known = ::fstat(fd_, &written) == 0;
    // Emptied where it stands; a failure here leaves nothing more to do than the error told.
    if (error_ && inPlace_ && ::ftruncate(fd_, 0) != 0) errno = 0;
    if (::close(fd_) != 0 && !error_) error_ = FileError{name_, systemReason(errno)};
    fd_ = -1;
    struct stat named {};
    if (error_ && !inPlace_ && known && ::lstat(name_.c_str(), &named) == 0 &&
        named.st_ino == written.st_ino && named.st_dev == written.st_dev) {
        ::unlink(name_.c_str());
    }
    inPlace_ = false;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return std::exchange(error_, std::nullopt);
}

bool FileService::exists(const std::string& name) const {
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

bool FileService::isRegularFile(const std::string& name) const {
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileService::isFolder(const std::string& name) const {
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> FileService::listFolder() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(".");
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<FileError> FileService::openRead(const std::string& name, TextInput& input) const {
    input.close();
    int fd = -1;
    off_t fileSize = 0;
    if (auto error = openRegular(name, fd, fileSize)) return error;
    std::string data(std::size_t(fileSize) + 4096, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return FileError{name, systemReason(err)};
        }
        if (n == 0) break;
        used += std::size_t(n);
    }
    data.resize(used);
    ::close(fd);
    input.data_ = std::move(data);
    input.pos_ = 0;
    return std::nullopt;
}

std::optional<FileError> FileService::openStream(const std::string& name, LineStream& input) const {
    input.close();
    int fd = -1;
    off_t fileSize = 0;
    if (auto error = openRegular(name, fd, fileSize)) return error;
    input.start(fd, name, faultFor(name, false));
    return std::nullopt;
}

std::optional<ReadFault> FileService::faultFor(const std::string& name, bool again) const {
    for (const ReadFault& fault : faults_) {
        if (fault.fileName != name || (fault.reading == ReadFault::Reading::Again) != again)
            continue;
        ReadFault taken = fault;
        // Read again, a held file's lines are handed out in turn as at first.
        if (again) taken.reading = ReadFault::Reading::Lines;
        return taken;
    }
    return std::nullopt;
}

std::optional<FileError> FileService::hold(const LineStream& input, HeldFile& held) const {
    held.close();
    struct stat st;
    const int fd = input.fd_ < 0 ? -1 : ::fcntl(input.fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return FileError{input.name_, systemReason(input.fd_ < 0 ? EBADF : errno)};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return FileError{input.name_, systemReason(err)};
    }
    held.fd_ = fd;
    held.name_ = input.name_;
    held.size_ = st.st_size;
    held.changedSeconds_ = st.st_mtim.tv_sec;
    held.changedNanoseconds_ = st.st_mtim.tv_nsec;
    return std::nullopt;
}

std::optional<FileError> FileService::openStream(const HeldFile& held, LineStream& input) const {
    input.close();
    const int fd = held.fd_ < 0 ? -1 : ::fcntl(held.fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return FileError{held.name_, systemReason(held.fd_ < 0 ? EBADF : errno)};
    input.start(fd, held.name_, faultFor(held.name_, true));
    return std::nullopt;
}

std::optional<FileError> FileService::createScratch(ScratchFile& scratch) const {
    scratch.close();
    reportFileSizeLimitAsError();
    const char* const folders[] = {".", std::getenv("TMPDIR"), "/tmp"};
    for (const char* folder : folders) {
        if (!folder || !*folder) continue;
        int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            // Where files of no name cannot be made, one is made and loses its name at once.
            std::string name = std::string(folder) + "/.starview3d-aside-XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0) ::unlink(name.c_str());
        }
        if (fd < 0) continue;
        scratch.fd_ = fd;
        scratch.name_ = std::string(folder) + " (a file of no name)";
        return std::nullopt;
    }
    return FileError{"a file of no name", systemReason(errno)};
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      size_(other.size_),
      changedSeconds_(other.changedSeconds_),
      changedNanoseconds_(other.changedNanoseconds_) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        size_ = other.size_;
        changedSeconds_ = other.changedSeconds_;
        changedNanoseconds_ = other.changedNanoseconds_;
    }
    return *this;
}

HeldFile::~HeldFile() { close(); }

bool HeldFile::unchanged() const {
    struct stat st;
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size == size_ &&
           st.st_mtim.tv_sec == changedSeconds_ && st.st_mtim.tv_nsec == changedNanoseconds_;
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

ScratchFile::~ScratchFile() { close(); }

void ScratchFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<FileError> ScratchFile::reserve(long long bytes) const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return FileError{name_, systemReason(errno)};
    const std::vector<char> zeros(kWriteChunk, 0);
    for (long long at = st.st_size; at < bytes; at += static_cast<long long>(zeros.size())) {
        const auto size = std::size_t(std::min<long long>(bytes - at, kWriteChunk));
        if (auto error = write(at, zeros.data(), size)) return error;
    }
    return std::nullopt;
}

std::optional<FileError> ScratchFile::write(long long at, const void* bytes,
                                            std::size_t size) const {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return FileError{name_, systemReason(n < 0 ? errno : ENOSPC)};
        p += n;
        at += n;
        size -= std::size_t(n);
    }
    return std::nullopt;
}

std::optional<FileError> ScratchFile::read(long long at, void* bytes, std::size_t size) const {
    char* p = static_cast<char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pread(fd_, p, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileError{name_, systemReason(errno)};
        if (n == 0) return FileError{name_, "shorter than what was written to it"};
        p += n;
        at += n;
        size -= std::size_t(n);
    }
    return std::nullopt;
}

void reportFileSizeLimitAsError() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Old contents from this size on are freed on a thread of their own: unlinking the last name of
// a file of hundreds of megabytes frees its pages and blocks there and then, a tenth of a second
// or more at every reset.
constexpr off_t kFreeAsideFrom = off_t(16) << 20;

void closeAside(int fd) {
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

// Makes room for a new file under `name`: whatever stands there (a file, a symbolic or hard
// link) loses the name. Returns 0, or the errno that refuses it; `inPlace` when only the old
// file itself could be emptied (its folder cannot be changed), with `fd` open on it.
int clearName(const std::string& name, int& fd, bool& inPlace) {
    fd = -1;
    inPlace = false;
    struct stat named;
    if (::lstat(name.c_str(), &named) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(named.st_mode)) return EISDIR;
    if (!S_ISREG(named.st_mode) && !S_ISLNK(named.st_mode)) return -1;  // not a regular file
    // A file the user made read-only stays as it is, as it would if it were written in place.
    if (S_ISREG(named.st_mode) && ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    const bool onlyName = S_ISREG(named.st_mode) && named.st_nlink == 1;
    // Held open across the unlink, so that closing it frees the old contents, aside.
    int old = -1;
    if (onlyName && named.st_size >= kFreeAsideFrom)
        old = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (::unlink(name.c_str()) == 0) {
        if (old >= 0) closeAside(old);
        return 0;
    }
    const int unlinkError = errno;
    if (old >= 0) ::close(old);
    if (!onlyName || (unlinkError != EACCES && unlinkError != EPERM && unlinkError != EROFS))
        return unlinkError;
    // A file of this one name, in a folder the program cannot change: no one else sees it.
    fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev || opened.st_nlink != 1) {
        ::close(fd);
        fd = -1;
        return unlinkError;
    }
    if (::ftruncate(fd, 0) != 0) {
        const int truncateError = errno;
        ::close(fd);
        fd = -1;
        return truncateError;
    }
    inPlace = true;
    return 0;
}

}  // namespace

std::optional<FileError> FileService::createWrite(const std::string& name,
                                                  TextOutput& output) const {
    output.close();
    reportFileSizeLimitAsError();
    int fd = -1;
    bool inPlace = false;
    if (const int refused = clearName(name, fd, inPlace)) {
        return FileError{name, refused < 0 ? "not a regular file" : systemReason(refused)};
    }
    // O_EXCL: a link or pipe put under the name meanwhile fails the open rather than being used.
    if (!inPlace)
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return FileError{name, systemReason(errno)};
    output.fd_ = fd;
    output.name_ = name;
    output.inPlace_ = inPlace;
    output.buffer_.clear();
    output.buffer_.reserve(kWriteChunk + 4096);
    output.error_.reset();
    return std::nullopt;
}

LineStream::~LineStream() { close(); }

void LineStream::start(int fd, const std::string& name, std::optional<ReadFault> fault) {
    fd_ = fd;
    name_ = name;
    eof_ = false;
    position_ = 0;
    fault_ = std::move(fault);
}

void LineStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    for (auto& buffer : buffers_) {
        buffer.clear();
        buffer.shrink_to_fit();
    }
    begin_ = end_ = 0;
    eof_ = true;
}

ssize_t LineStream::readAt(ReadFault::Reading reading, char* to, std::size_t size,
                           long long at) const {
    if (fault_ && fault_->reading == reading) {
        const ReadFault& fault = *fault_;
        const long long before = std::max(0LL, fault.atByte - at);
        switch (fault.kind) {
            case ReadFault::Kind::Fail:
                if (before == 0) {
                    errno = fault.error;
                    return -1;
                }
                size = std::size_t(std::min<long long>(before, static_cast<long long>(size)));
                break;
            case ReadFault::Kind::End:
                size = std::size_t(std::min<long long>(before, static_cast<long long>(size)));
                if (size == 0) return 0;
                break;
            case ReadFault::Kind::Short:
                size = std::min(size, std::max<std::size_t>(fault.shortReads, 1));
                break;
        }
    }
    return ::pread(fd_, to, size, off_t(at));
}

std::optional<FileError> LineStream::rewind() {
    if (fd_ < 0) return std::nullopt;
    position_ = 0;
    begin_ = end_ = 0;
    eof_ = false;
    return std::nullopt;
}

namespace {

// What counting the lines of one block of a file found: its line ends (LF, CR, CR LF once),
// and of the lines that hold the excluded character, those that begin in the block or after a
// line end in it. A CR LF split between two blocks is counted by the block of the CR.
struct BlockCount {
    long long ends = 0;
    long long excludedLines = 0;  // lines holding it, but for the block's first one holding it
    bool excluded = false;        // the block holds it
    bool endBeforeFirst = false;  // a line end comes before the first one (or: the block has one)
    bool endAfterLast = false;    // a line end comes after the last one
    bool lastIsLineEnd = false;   // the block's last byte is a CR or an LF
};

// Counts bytes [0, n) of `bytes`, of which bytes[n] (readable) is the byte after the block or
// 0 at the end of the file.
BlockCount countBlock(const char* bytes, std::size_t n, char excluded) {
    BlockCount b;
    bool endSince = false;  // a line end since the last excluded character (or the start)
    auto byte = [&](std::size_t k) {
        const char c = bytes[k];
        if (c == '\n') {
            ++b.ends;
            endSince = true;
        } else if (c == '\r') {
            if (bytes[k + 1] != '\n') ++b.ends;  // a CR LF is counted at its LF
            endSince = true;
        } else if (c == excluded) {
            if (!b.excluded) {
                b.excluded = true;
                b.endBeforeFirst = endSince;
            } else if (endSince) {
                ++b.excludedLines;
            }
            endSince = false;
        }
    };
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const __m128i ex = _mm_set1_epi8(excluded);
    std::size_t k = 0;
    // Sixteen bytes at a time; a group with the excluded character is looked at byte by byte.
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k + 1));
        const unsigned lfs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        const unsigned crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        const unsigned exs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ex)));
        if (exs != 0) {
            for (std::size_t j = k; j < k + 16; ++j) byte(j);
            continue;
        }
        const unsigned crlfs = crs & unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(next, lf)));
        b.ends += std::popcount(lfs) + std::popcount(crs) - std::popcount(crlfs);
        endSince = endSince || (lfs | crs) != 0;
    }
    for (; k < n; ++k) byte(k);
    if (b.excluded) {
        b.endAfterLast = endSince;
    } else {
        b.endBeforeFirst = endSince;
    }
    b.lastIsLineEnd = n > 0 && (bytes[n - 1] == '\n' || bytes[n - 1] == '\r');
    return b;
}

}  // namespace

std::optional<FileError> LineStream::countLinesWithout(char excluded, long long& count,
                                                       ThreadPool& pool,
                                                       std::size_t blockBytes) const {
    count = 0;
    if (fd_ < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return FileError{name_, systemReason(errno)};
    const auto size = std::size_t(st.st_size);
    blockBytes = std::max<std::size_t>(blockBytes, 1);
    const std::size_t blocks = (size + blockBytes - 1) / blockBytes;
    std::vector<BlockCount> counts(blocks);
    std::vector<std::size_t> lengths(blocks, 0);  // what was read of each block
    std::atomic<std::size_t> next{0};
    std::atomic<int> failure{0};
    pool.run(pool.threads(), [&](int) {
        // A block, the byte after it and room for a load of sixteen from its last byte.
        std::vector<char> buffer(blockBytes + 17);
        for (std::size_t b; (b = next.fetch_add(1)) < blocks && failure.load() == 0;) {
            const auto from = off_t(b * blockBytes);
            const std::size_t want = std::min(blockBytes + 1, size - b * blockBytes);
            std::size_t got = 0;
            while (got < want) {
                const ssize_t r = readAt(ReadFault::Reading::Count, buffer.data() + got, want - got,
                                         from + off_t(got));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    failure.store(errno);
                    return;
                }
                if (r == 0) break;  // shorter than it was
                got += std::size_t(r);
            }
            const std::size_t length = std::min(got, blockBytes);
            std::fill_n(buffer.data() + got, buffer.size() - got, '\0');  // nothing after it
            counts[b] = countBlock(buffer.data(), length, excluded);
            lengths[b] = length;
        }
    });
    if (const int error = failure.load()) return FileError{name_, systemReason(error)};
    // The blocks in turn: a line holding the excluded character is counted at the first one it
    // holds, unless the block before left that line open.
    long long lines = 0, excludedLines = 0;
    bool open = false;  // the last excluded character seen has no line end after it yet
    bool lastIsLineEnd = true;
    for (std::size_t b = 0; b < blocks && lengths[b] > 0; ++b) {
        const BlockCount& c = counts[b];
        lines += c.ends;
        lastIsLineEnd = c.lastIsLineEnd;
        if (c.excluded) {
            excludedLines += c.excludedLines + (open && !c.endBeforeFirst ? 0 : 1);
            open = !c.endAfterLast;
        } else if (c.endBeforeFirst) {
            open = false;
        }
        if (lengths[b] < blockBytes) break;  // the file ended early
    }
    if (!lastIsLineEnd) ++lines;  // a last line without a line end
    count = lines - excludedLines;
    return std::nullopt;
}

std::optional<FileError> LineStream::fill(bool otherBuffer) {
    // What is left of the last block moves to the front, of the other buffer at the first fill
    // of a call (the lines of the call before stay where they are); a block that holds no whole
    // line grows.
    std::vector<char>& from = buffers_[current_];
    if (otherBuffer) current_ = 1 - current_;
    std::vector<char>& buffer = buffers_[current_];
    const std::size_t left = end_ - begin_;
    if (buffer.size() < std::max(kReadBlock, from.size())) {
        buffer.resize(std::max(kReadBlock, from.size()));
    }
    if (left > 0 && (&buffer != &from || begin_ > 0)) {
        std::memmove(buffer.data(), from.data() + begin_, left);
    }
    begin_ = 0;
    end_ = left;
    if (end_ == buffer.size()) buffer.resize(buffer.size() * 2);
    while (!eof_ && end_ < buffer.size()) {
        const ssize_t n = readAt(ReadFault::Reading::Lines, buffer.data() + end_,
                                 buffer.size() - end_, position_);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            return FileError{name_, systemReason(errno)};
        }
        if (n == 0) {
            eof_ = true;
        } else {
            end_ += std::size_t(n);
            position_ += n;
        }
    }
    return std::nullopt;
}

std::optional<FileError> LineStream::nextLines(std::vector<std::string_view>& lines,
                                               std::span<char>* bytes) {
    lines.clear();
    if (bytes) *bytes = {};
    if (fd_ < 0) return std::nullopt;
    for (bool first = true; lines.empty() && !atEnd(); first = false) {
        if (auto error = fill(first)) return error;
        char* const data = buffers_[current_].data();
        const std::size_t from = begin_;
        std::size_t pos = begin_;
        // The line ends at the first CR or LF; CR LF counts as one line end. A CR as the last
        // byte read may be followed by an LF not read yet: that line waits for the next block.
        while (pos < end_) {
            const char* begin = data + pos;
            const std::size_t rest = end_ - pos;
            const char* lf = static_cast<const char*>(std::memchr(begin, '\n', rest));
            const std::size_t limit = lf ? std::size_t(lf - begin) : rest;
            const char* cr = static_cast<const char*>(std::memchr(begin, '\r', limit));
            std::size_t length, next;
            if (cr) {
                length = std::size_t(cr - begin);
                next = pos + length + 1;
                if (next == end_ && !eof_) break;
                if (next < end_ && data[next] == '\n') ++next;
            } else if (lf) {
                length = limit;
                next = pos + length + 1;
            } else {
                if (!eof_) break;
                length = rest;
                next = end_;
            }
            lines.emplace_back(begin, length);
            pos = next;
        }
        begin_ = pos;
        if (bytes) *bytes = std::span<char>(data + from, pos - from);
    }
    return std::nullopt;
}

void HeldFile::close() {
    if (fd_ < 0) return;
    // The last hold of a large replaced file frees its contents when it is closed: aside.
    if (size_ >= kFreeAsideFrom) {
        closeAside(fd_);
    } else {
        ::close(fd_);
    }
    fd_ = -1;
}
