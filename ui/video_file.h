#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwsContext;

// One video file being written: H.264 in MP4, yuv420p, a constant 30 frames a second, through
// the system's FFmpeg libraries. The file is written as it goes to a hidden temporary file
// beside the target ("." + name + ".XXXXXX") and renamed to the target only when finished, so a
// failed recording leaves no partial file. Plain C++ without the toolkit; not thread-safe (the
// recorder drives it from its encoding thread).
class VideoFile {
public:
    static constexpr int kFramesPerSecond = 30;

    VideoFile() = default;
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;
    ~VideoFile();  // discards a file that was not finished

    // Opens the temporary file and the encoder for frames of width x height pixels, both even.
    // Returns the reason on failure (the system's for files).
    std::optional<std::string> open(const std::string& target, int width, int height);
    // Encodes `repeats` frames of the picture: width x height pixels 0xffRRGGBB, rows top to
    // bottom, `stride` pixels apart. Returns the reason on failure; the file is then discarded.
    std::optional<std::string> addFrame(const std::uint32_t* pixels, std::ptrdiff_t stride,
                                        long long repeats);
    // Ends the stream, writes the index and renames the file to the target. Returns the reason
    // on failure; the file is then discarded.
    std::optional<std::string> finish();
    // Removes the temporary file and frees the encoder.
    void discard();

    long long framesWritten() const { return frames_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // The H.264 encoder used and its settings, as shown in messages and benchmarks.
    static std::string encoderDescription();

    // Removes the hidden temporary files of recordings in `folder` ("" for the current one)
    // that a killed program left: only names of their pattern, regular files of this user not
    // held by a recording still running. Returns how many were removed.
    static int removeStaleTemporaries(const std::string& folder);

private:
    std::optional<std::string> fail(std::optional<std::string> reason);
    std::optional<std::string> sendAndWrite(const AVFrame* frame);
    std::optional<std::string> writeError(int code);
    void release();

    // The file under the muxer: written and seeked through these, so every failure keeps the
    // system's reason.
    static int writeBytes(void* opaque, std::uint8_t* bytes, int size);
    static std::int64_t seekTo(void* opaque, std::int64_t offset, int whence);

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    std::string ioError_;
    int width_ = 0, height_ = 0;
    long long frames_ = 0;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scale_ = nullptr;
};
