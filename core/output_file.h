#pragma once

#include <optional>
#include <string>
#include <string_view>

// A file written whole or not at all (the converter's catalogue, a saved picture). A named
// target is written to a temporary file in the same folder and renamed over the target only
// when everything is written, so a failed or interrupted run leaves the previous file (or none)
// and never half of one. Without a name the output goes to standard output.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes the temporary file of an output that was not committed

    // Creates the temporary file beside `target` ("" for standard output). Returns the
    // system's reason on failure.
    std::optional<std::string> open(const std::string& target);
    void write(std::string_view bytes) {
        buffer_ += bytes;
        if (buffer_.size() >= kFlushSize) flush();
    }
    // Writes what is left and renames the temporary file to the target.
    std::optional<std::string> commit();
    // Removes the temporary file.
    void discard();

private:
    static constexpr std::size_t kFlushSize = 1 << 20;
    void flush();

    int fd_ = -1;
    std::string target_;
    std::string temporary_;
    std::string buffer_;
    std::optional<std::string> error_;
};
