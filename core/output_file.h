#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

// A file written whole or not at all (the converter's catalogue, a saved picture). A named
// target is written to a temporary file in the same folder and renamed over the target only
// when everything is written, so a failed or interrupted run leaves the previous file (or none)
// and never half of one. Without a name the output goes to standard output.
//
// The target is treated as the user meant it: a symbolic link is followed (the file it points
// to is replaced, the link stays); a device or FIFO is written directly; a replaced file keeps
// its mode and, where allowed, its owner; a file with other hard links is written in place
// once the whole output is ready, so the links keep sharing it. Hidden temporary files of
// earlier runs to the same target that were killed on the way are removed.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes the temporary file of an output that was not committed

    // How the target's name is taken: as the user meant it (above), or as a file of the
    // program's own (a saved picture), whose name alone is replaced: a symbolic link or a file
    // with other hard links loses the name to the new file, and a FIFO, device or socket is
    // refused rather than written.
    enum class Target { AsMeant, OwnName };
    // Creates the temporary file beside `target` ("" for standard output). Returns the
    // system's reason on failure.
    std::optional<std::string> open(const std::string& target, Target kind = Target::AsMeant);
    void write(std::string_view bytes) {
        buffer_ += bytes;
        if (buffer_.size() >= kFlushSize) flush();
    }
    // True once a write has failed (a full disk, the file-size limit); commit says why.
    bool failed() const { return error_.has_value(); }
    // Writes what is left and renames the temporary file to the target.
    std::optional<std::string> commit();
    // Removes the temporary file.
    void discard();

private:
    static constexpr std::size_t kFlushSize = 1 << 20;
    void flush();
    // The temporary file beside target_; `existing` is the replaced file's, when `exists`.
    std::optional<std::string> openTemporary(bool exists, const struct stat& existing);
    std::optional<std::string> copyIntoTarget();

    int fd_ = -1;
    bool direct_ = false;   // a device or FIFO, written without a temporary file
    bool inPlace_ = false;  // a file with other hard links, overwritten at the commit
    std::string target_;
    std::string temporary_;
    std::string buffer_;
    std::optional<std::string> error_;
};
