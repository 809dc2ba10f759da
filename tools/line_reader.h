#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ByteStream;

// Reads a file (or standard input) in blocks and hands out its lines one by one, so a file of
// any size costs the memory of one block and of a line of at most the line limit: a longer
// line is read through and handed out empty, marked too long. Lines are split at LF; a CR
// before the LF is dropped. A file whose first line end is a CR alone (old Mac style) is split
// at CR instead.
class LineReader {
public:
    static constexpr std::size_t DefaultLineLimit = std::size_t(1) << 20;

    LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // Opens the file (through a stream of its own); "-" is standard input. Returns the
    // system's reason on failure.
    std::optional<std::string> open(const std::string& path);
    // Reads the lines of an open stream instead (a gzip'd list is unpacked as it goes).
    std::optional<std::string> open(ByteStream& stream);
    // The next line, valid until the next call; false at the end or after a read error.
    bool next(std::string_view& line);
    // Lines longer than this many bytes (line end not counted) are not kept.
    void setLineLimit(std::size_t bytes) { lineLimit_ = bytes; }
    std::size_t lineLimit() const { return lineLimit_; }
    // The line last handed out was longer than the limit; it is handed out empty.
    bool lineTooLong() const { return tooLong_; }
    // The line last handed out ended the input without a line end.
    bool lineUnterminated() const { return unterminated_; }

    std::uint64_t lineNumber() const { return lineNumber_; }
    std::uint64_t bytesRead() const { return consumed_; }
    // Size of a regular file; empty for pipes and terminals.
    std::optional<std::uint64_t> size() const { return size_; }
    // The system's reason of a failed read, empty when the input ended normally.
    const std::string& readError() const { return readError_; }
    // True when the lines end in CR alone.
    bool crOnlyLineEnds() const { return separator_ == '\r'; }
    // The open file, for telling whether another name is the same file.
    int descriptor() const { return fd_; }

private:
    bool fill();
    void chooseSeparator();
    bool skipLongLine(std::string_view& line);

    int fd_ = -1;
    ByteStream* stream_ = nullptr;
    std::unique_ptr<ByteStream> ownStream_;  // the stream open(path) made
    bool eof_ = false;
    bool separatorKnown_ = false;
    char separator_ = '\n';
    std::size_t lineLimit_ = DefaultLineLimit;
    bool tooLong_ = false;
    bool unterminated_ = false;
    std::string buffer_;
    std::size_t begin_ = 0, end_ = 0;  // unread bytes of buffer_
    std::uint64_t lineNumber_ = 0;
    std::uint64_t consumed_ = 0;
    std::optional<std::uint64_t> size_;
    std::string readError_;
};
