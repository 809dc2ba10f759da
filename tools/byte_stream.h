#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A star list's bytes as they come: a file or standard input, read in blocks, and unpacked as
// it goes when it starts as gzip (several gzip members one after the other are one stream), so
// a download is never unpacked to disk nor held whole in memory.
class ByteStream {
public:
    ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;
    ~ByteStream();

    // Opens the file; "-" is standard input. Returns the system's reason on failure.
    std::optional<std::string> open(const std::string& path);
    // Up to `count` bytes of the (unpacked) content; 0 at its end or after an error.
    std::size_t read(char* out, std::size_t count);
    // The first `count` bytes of the content (fewer when it is shorter), without taking them.
    std::string_view peek(std::size_t count);

    bool gzip() const { return gzip_; }
    // Bytes of the content handed out by read().
    std::uint64_t position() const { return position_; }
    // Bytes of the file itself read so far, for the progress line and the summary.
    std::uint64_t fileBytesRead() const { return fileBytes_; }
    // Size of a regular file; empty for pipes and terminals.
    std::optional<std::uint64_t> size() const { return size_; }
    // Why the content ended before its end: a read error, or gzip data cut short or damaged.
    const std::string& error() const { return error_; }
    int descriptor() const { return fd_; }

private:
    bool fillRaw();
    bool fillContent();
    std::size_t readFile(char* to, std::size_t count);

    int fd_ = -1;
    bool ownFd_ = false;
    bool rawEnd_ = false;
    bool gzip_ = false;
    bool inflating_ = false;  // z_ is set up
    bool memberEnded_ = false;
    z_stream z_{};
    std::string raw_;  // file bytes not yet unpacked (gzip), rawBegin_..rawEnd
    std::size_t rawBegin_ = 0, rawFill_ = 0;
    std::string content_;  // unpacked bytes (or file bytes) not yet handed out
    std::size_t begin_ = 0, end_ = 0;
    std::uint64_t position_ = 0, fileBytes_ = 0;
    std::optional<std::uint64_t> size_;
    std::string error_;
};
