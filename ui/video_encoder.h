#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The times at which pictures were shown, turned into frames of a video at a constant 30 frames
// a second: each picture fills the frames from its own time until the next picture's, and a
// still longer than 2 s counts as 2 s. Times are seconds on any steady clock.
class FrameTimeline {
public:
    static constexpr double kLongestStill = 2.0;  // seconds

    // A picture shown from `time` on. Returns the number of frames the previous picture fills
    // (0 for the first picture, and for a picture that was replaced between two frames).
    long long next(double time);
    // The last picture stays until `time`. Returns the frames it fills; a video that has begun
    // gets at least one frame.
    long long end(double time);
    long long frames() const { return frames_; }

private:
    bool started_ = false;
    double last_ = 0;     // when the latest picture was shown
    double covered_ = 0;  // seconds of video so far, stills cut
    long long frames_ = 0;
};

// Records a video of pictures handed in as they are drawn, on a thread of its own: the caller
// only copies each picture into a free slot of a bounded queue; the thread converts, encodes and
// writes (VideoFile). When the queue is full the picture is dropped and counted, so the drawing
// never waits for the encoder. A picture of an odd width or height gets one more column or row
// in the background colour (4:2:0 needs even sizes).
class VideoEncoder {
public:
    static constexpr std::size_t kQueuePictures = 8;

    struct Result {
        std::optional<std::string> failure;  // the reason, when the file could not be written
        long long frames = 0;                // frames in the file, 30 a second
        long long dropped = 0;               // pictures the encoder could not take in time
        double seconds() const;
    };

    VideoEncoder() = default;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
    ~VideoEncoder();  // finishes a recording still running

    // Called once, on the encoding thread, when writing the file fails; the recording then only
    // waits for finish(), which reports the reason. Set before start().
    void setFailureHandler(std::function<void()> handler) { onFailure_ = std::move(handler); }

    // Opens the file `target` (through a hidden temporary file beside it) for pictures of
    // width x height pixels and starts the encoding thread. Returns the reason on failure.
    std::optional<std::string> start(const std::string& target, int width, int height,
                                     std::uint32_t background);
    // The picture (0xffRRGGBB, rows `stride` pixels apart) is shown from `time` (seconds) on. A
    // picture of another size than the video's is placed at the top-left corner, cut or padded
    // with the background. False when it was dropped or the recording has failed.
    bool addPicture(const std::uint32_t* pixels, int width, int height, std::ptrdiff_t stride,
                    double time);
    // The last picture lasts until `time`; the file is finished and renamed to its name.
    Result finish(double time);

    bool running() const { return worker_.joinable(); }
    int videoWidth() const { return videoWidth_; }
    int videoHeight() const { return videoHeight_; }

private:
    struct Item {
        int slot = -1;  // -1: the end of the recording
        double time = 0;
    };

    void run(std::string target, std::function<void(std::optional<std::string>)> opened);
    void markFailed();

    int width_ = 0, height_ = 0;            // pictures as drawn
    int videoWidth_ = 0, videoHeight_ = 0;  // even
    std::uint32_t background_ = 0xff000000u;
    std::vector<std::vector<std::uint32_t>> slots_;
    std::function<void()> onFailure_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> free_;
    std::deque<Item> queue_;
    bool failed_ = false;
    std::optional<std::string> failure_;
    long long dropped_ = 0;
    long long frames_ = 0;

    std::thread worker_;
};
