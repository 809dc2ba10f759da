#include "tools/line_reader.h"

#include <cstring>

#include "tools/byte_stream.h"

namespace {
constexpr std::size_t kBlock = 1 << 20;
}

LineReader::LineReader() = default;
LineReader::~LineReader() = default;

std::optional<std::string> LineReader::open(const std::string& path) {
    ownStream_ = std::make_unique<ByteStream>();
    if (auto reason = ownStream_->open(path)) return reason;
    return open(*ownStream_);
}

std::optional<std::string> LineReader::open(ByteStream& stream) {
    stream_ = &stream;
    fd_ = stream.descriptor();
    size_ = stream.size();
    buffer_.resize(kBlock);
    return std::nullopt;
}

// Moves the unread bytes to the front and reads one more block after them.
bool LineReader::fill() {
    if (eof_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < kBlock / 2) buffer_.resize(buffer_.size() + kBlock);
    const std::size_t n = stream_->read(buffer_.data() + end_, buffer_.size() - end_);
    end_ += n;
    if (n > 0) return true;
    readError_ = stream_->error();
    eof_ = true;
    return false;
}

// The first line end decides: a CR followed by anything but LF means lines end in CR alone.
// A first line longer than the limit leaves the choice to skipLongLine.
void LineReader::chooseSeparator() {
    std::size_t searched = begin_;
    for (;;) {
        const char* const data = buffer_.data();
        std::size_t i = searched;
        while (i < end_ && data[i] != '\n' && data[i] != '\r') ++i;
        if (i < end_) {
            separatorKnown_ = true;
            if (data[i] == '\n') return;
            if (i + 1 < end_) {
                if (data[i + 1] != '\n') separator_ = '\r';
                return;
            }
            separatorKnown_ = false;
        }
        if (i - begin_ > lineLimit_) return;
        // Either nothing found yet, or a CR as the last byte read so far: read on.
        const std::size_t offset = i - begin_;
        if (!fill()) {
            separatorKnown_ = true;
            if (i < end_) separator_ = '\r';  // the file ends in that CR
            return;
        }
        searched = begin_ + offset;
    }
}

// Reads through a line longer than the limit a block at a time, keeping none of it, and hands
// it out empty. The line end that ends it may be the first of the file, so it may choose the
// separator too.
bool LineReader::skipLongLine(std::string_view& line) {
    for (;;) {
        const char* const data = buffer_.data();
        std::size_t i = begin_;
        if (separatorKnown_) {
            const void* found = std::memchr(data + begin_, separator_, end_ - begin_);
            i = found ? std::size_t(static_cast<const char*>(found) - data) : end_;
        } else {
            // The first LF or CR, whichever comes first.
            const void* lf = std::memchr(data + begin_, '\n', end_ - begin_);
            i = lf ? std::size_t(static_cast<const char*>(lf) - data) : end_;
            const void* cr = std::memchr(data + begin_, '\r', i - begin_);
            if (cr) i = std::size_t(static_cast<const char*>(cr) - data);
        }
        if (i < end_ && !separatorKnown_ && data[i] == '\r' && i + 1 == end_) {
            // The byte after the CR tells which line ends the file has.
            consumed_ += i - begin_;
            begin_ = i;
            if (!fill()) {
                separatorKnown_ = true;
                separator_ = '\r';
            }
            continue;
        }
        if (i < end_) {
            if (!separatorKnown_) {
                separatorKnown_ = true;
                if (data[i] == '\r' && data[i + 1] != '\n') separator_ = '\r';
                if (data[i] == '\r' && separator_ == '\n') ++i;
            }
            consumed_ += i + 1 - begin_;
            begin_ = i + 1;
            break;
        }
        consumed_ += end_ - begin_;
        begin_ = end_;
        if (!fill()) {
            if (!readError_.empty()) return false;
            unterminated_ = true;
            break;
        }
    }
    line = std::string_view();
    tooLong_ = true;
    ++lineNumber_;
    return true;
}

bool LineReader::next(std::string_view& line) {
    tooLong_ = false;
    unterminated_ = false;
    if (!separatorKnown_) chooseSeparator();
    if (!separatorKnown_) return skipLongLine(line);
    std::size_t searched = begin_;
    for (;;) {
        const void* lf = std::memchr(buffer_.data() + searched, separator_, end_ - searched);
        if (lf) {
            const std::size_t at = std::size_t(static_cast<const char*>(lf) - buffer_.data());
            line = std::string_view(buffer_.data() + begin_, at - begin_);
            consumed_ += at + 1 - begin_;
            begin_ = at + 1;
            break;
        }
        if (end_ - begin_ > lineLimit_) return skipLongLine(line);
        const std::size_t offset = end_ - begin_;
        if (!fill()) {
            if (begin_ == end_ || !readError_.empty()) return false;
            // The last line, without a line end.
            line = std::string_view(buffer_.data() + begin_, end_ - begin_);
            consumed_ += end_ - begin_;
            begin_ = end_;
            unterminated_ = true;
            break;
        }
        searched = begin_ + offset;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNumber_;
    if (line.size() > lineLimit_) {
        line = std::string_view();
        tooLong_ = true;
    }
    return true;
}
