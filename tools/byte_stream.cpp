#include "tools/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr std::size_t kBlock = 1 << 18;
}

ByteStream::~ByteStream() {
    if (inflating_) inflateEnd(&z_);
    if (ownFd_ && fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ByteStream::open(const std::string& path) {
    if (path == "-") {
        fd_ = 0;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return std::string(std::strerror(errno));
        ownFd_ = true;
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0) {
        if (S_ISDIR(info.st_mode)) return std::string(std::strerror(EISDIR));
        if (S_ISREG(info.st_mode)) size_ = std::uint64_t(info.st_size);
    }
    raw_.resize(kBlock);
    content_.resize(kBlock);
    // The gzip magic decides: everything else is taken as it stands.
    while (rawFill_ < 2 && fillRaw()) {
    }
    gzip_ = rawFill_ >= 2 && static_cast<unsigned char>(raw_[0]) == 0x1f &&
            static_cast<unsigned char>(raw_[1]) == 0x8b;
    if (gzip_) {
        // 16 + MAX_WBITS: the gzip wrapper, its header and its check sum.
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return std::string("zlib cannot start");
        inflating_ = true;
    }
    return std::nullopt;
}

// Appends one block of the file after the unread raw bytes.
bool ByteStream::fillRaw() {
    if (rawEnd_) return false;
    if (rawBegin_ > 0) {
        std::memmove(raw_.data(), raw_.data() + rawBegin_, rawFill_ - rawBegin_);
        rawFill_ -= rawBegin_;
        rawBegin_ = 0;
    }
    if (rawFill_ == raw_.size()) return true;
    const std::size_t n = readFile(raw_.data() + rawFill_, raw_.size() - rawFill_);
    rawFill_ += n;
    return n > 0;
}

// Reads what the file gives next into `to`, at most `count` bytes; 0 at its end or after a
// read error, both of which end the file's bytes.
std::size_t ByteStream::readFile(char* to, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd_, to, count);
        if (n > 0) {
            fileBytes_ += std::uint64_t(n);
            return std::size_t(n);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = std::strerror(errno);
        rawEnd_ = true;
        return 0;
    }
}

// Appends unpacked bytes after the unread content; false at the end of the content.
bool ByteStream::fillContent() {
    if (!error_.empty()) return false;
    if (begin_ > 0) {
        std::memmove(content_.data(), content_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == content_.size()) content_.resize(content_.size() + kBlock);
    if (!gzip_) {
        // Once the first bytes are handed on, the file is read straight into the content.
        if (rawBegin_ == rawFill_ && !rawEnd_) {
            const std::size_t n = readFile(content_.data() + end_, content_.size() - end_);
            end_ += n;
            return n > 0;
        }
        if (rawBegin_ == rawFill_) return false;
        const std::size_t n = std::min(rawFill_ - rawBegin_, content_.size() - end_);
        std::memcpy(content_.data() + end_, raw_.data() + rawBegin_, n);
        rawBegin_ += n;
        end_ += n;
        return true;
    }
    for (;;) {
        if (rawBegin_ == rawFill_ && !fillRaw()) {
            if (error_.empty() && !memberEnded_)
                error_ = "the gzip data ends early (the file is cut short) after " +
                         std::to_string(fileBytes_) + " bytes";
            return false;
        }
        if (memberEnded_) {
            // Another member follows only where the gzip magic does; anything else after the
            // end of the data is padding and ignored, as gzip does.
            if (rawFill_ - rawBegin_ < 2 && fillRaw() && rawFill_ - rawBegin_ < 2) continue;
            if (rawFill_ - rawBegin_ < 2 || static_cast<unsigned char>(raw_[rawBegin_]) != 0x1f ||
                static_cast<unsigned char>(raw_[rawBegin_ + 1]) != 0x8b) {
                rawBegin_ = rawFill_;
                rawEnd_ = true;
                return false;
            }
            inflateReset(&z_);
            memberEnded_ = false;
        }
        z_.next_in = reinterpret_cast<Bytef*>(raw_.data() + rawBegin_);
        z_.avail_in = uInt(rawFill_ - rawBegin_);
        z_.next_out = reinterpret_cast<Bytef*>(content_.data() + end_);
        z_.avail_out = uInt(content_.size() - end_);
        const int status = inflate(&z_, Z_NO_FLUSH);
        const std::size_t made = content_.size() - end_ - z_.avail_out;
        rawBegin_ = rawFill_ - z_.avail_in;
        end_ += made;
        if (status == Z_STREAM_END) {
            memberEnded_ = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            const std::uint64_t at = fileBytes_ - (rawFill_ - rawBegin_);
            error_ = "the gzip data is damaged at byte " + std::to_string(at) + " of the file (" +
                     (z_.msg ? z_.msg : "zlib error " + std::to_string(status)) + ")";
            return made > 0;
        }
        if (made > 0) return true;
    }
}

std::string_view ByteStream::peek(std::size_t count) {
    while (end_ - begin_ < count && fillContent()) {
    }
    return std::string_view(content_.data() + begin_, std::min(count, end_ - begin_));
}

std::size_t ByteStream::read(char* out, std::size_t count) {
    if (begin_ == end_ && !fillContent()) return 0;
    const std::size_t n = std::min(count, end_ - begin_);
    std::memcpy(out, content_.data() + begin_, n);
    begin_ += n;
    position_ += n;
    return n;
}
