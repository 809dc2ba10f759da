#include "ui/video_encoder.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <system_error>

#include "ui/video_file.h"

long long FrameTimeline::next(double time) {
    if (!started_) {
        started_ = true;
        last_ = time;
        return 0;
    }
    covered_ += std::clamp(time - last_, 0.0, kLongestStill);
    last_ = time;
    // The frames whose times fall before the new picture, with a margin for times that land
    // on a frame's time in decimal but not in binary (0.1 s is three frames, not four).
    const auto total =
        static_cast<long long>(std::ceil(covered_ * VideoFile::kFramesPerSecond - 1e-6));
    const long long added = std::max(0LL, total - frames_);
    frames_ += added;
    return added;
}

long long FrameTimeline::end(double time) {
    if (!started_) return 0;
    long long added = next(time);
    if (frames_ == 0) {
        added = 1;
        frames_ = 1;
    }
    return added;
}

double VideoEncoder::Result::seconds() const {
    return double(frames) / VideoFile::kFramesPerSecond;
}

VideoEncoder::~VideoEncoder() {
    if (running()) finish(0);
}

std::optional<std::string> VideoEncoder::start(const std::string& target, int width, int height,
                                               std::uint32_t background) {
    if (running()) return "a recording is already running";
    width_ = width;
    height_ = height;
    videoWidth_ = width + width % 2;
    videoHeight_ = height + height % 2;
    background_ = background;
    // One slot more than the queue holds: the picture on screen stays with the encoder until
    // the next one shows how long it lasted. A slot takes its memory when first used: while the
    // encoder keeps up, two or three of them are.
    slots_.assign(kQueuePictures + 1, std::vector<std::uint32_t>());
    {
        const std::lock_guard lock(mutex_);
        free_.clear();
        for (int i = int(slots_.size()) - 1; i >= 0; --i) free_.push_back(i);
        queue_.clear();
        failed_ = false;
        failure_.reset();
        dropped_ = 0;
        frames_ = 0;
    }
    std::promise<std::optional<std::string>> opened;
    std::future<std::optional<std::string>> result = opened.get_future();
    // The thread keeps the promise, so the answer outlives this call however the two interleave.
    try {
        worker_ = std::thread([this, target, opened = std::move(opened)]() mutable {
            run(target, [&opened](std::optional<std::string> failure) {
                opened.set_value(std::move(failure));
            });
        });
    } catch (const std::system_error& error) {
        // No thread to encode on (a limit on threads or on address space): no recording.
        slots_.clear();
        return std::string("the encoding thread could not be made: ") + error.code().message();
    }
    std::optional<std::string> failure = result.get();
    if (failure) {
        worker_.join();
        slots_.clear();
    }
    return failure;
}

bool VideoEncoder::addPicture(const std::uint32_t* pixels, int width, int height,
                              std::ptrdiff_t stride, double time) {
    if (!running()) return false;
    int slot = -1;
    {
        const std::lock_guard lock(mutex_);
        if (failed_) return false;
        if (free_.empty()) {
            ++dropped_;
            return false;
        }
        slot = free_.back();
        free_.pop_back();
    }
    // The copy is the drawing thread's whole share of the work; the padding column and row of an
    // odd size keep the background they were filled with.
    std::vector<std::uint32_t>& picture = slots_[std::size_t(slot)];
    if (picture.empty()) {
        picture.assign(std::size_t(videoWidth_) * std::size_t(std::max(0, videoHeight_)),
                       background_);
    }
    std::uint32_t* to = picture.data();
    const auto videoStride = std::ptrdiff_t(videoWidth_);
    if (width != width_ || height != height_) {
        std::fill(slots_[std::size_t(slot)].begin(), slots_[std::size_t(slot)].end(), background_);
        width = std::min(width, width_);
        height = std::min(height, height_);
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(to + y * videoStride, pixels + y * stride, std::size_t(width) * 4);
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(Item{slot, time});
    }
    wake_.notify_one();
    return true;
}

VideoEncoder::Result VideoEncoder::finish(double time) {
    Result result;
    if (!running()) return result;
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(Item{-1, time});
    }
    wake_.notify_one();
    worker_.join();
    slots_.clear();
    const std::lock_guard lock(mutex_);
    result.failure = failure_;
    result.frames = frames_;
    result.dropped = dropped_;
    return result;
}

void VideoEncoder::markFailed() {
    {
        const std::lock_guard lock(mutex_);
        failed_ = true;
    }
    if (onFailure_) onFailure_();
}

void VideoEncoder::run(std::string target, std::function<void(std::optional<std::string>)> opened) {
    // Past a file-size limit write() then fails with EFBIG instead of the signal ending the
    // program; the signal stays pending on this thread and goes with it.
    sigset_t fileSize;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &fileSize, nullptr);

    VideoFile file;
    if (std::optional<std::string> failure = file.open(target, videoWidth_, videoHeight_)) {
        opened(std::move(failure));
        return;
    }
    opened(std::nullopt);

    FrameTimeline timeline;
    std::optional<std::string> failure;
    int held = -1;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty(); });
            item = queue_.front();
            queue_.pop_front();
        }
        const long long repeats =
            item.slot < 0 ? timeline.end(item.time) : timeline.next(item.time);
        if (held >= 0) {
            if (!failure && repeats > 0) {
                failure = file.addFrame(slots_[std::size_t(held)].data(), videoWidth_, repeats);
                if (failure) {
                    {
                        const std::lock_guard lock(mutex_);
                        failure_ = failure;
                    }
                    markFailed();
                }
            }
            const std::lock_guard lock(mutex_);
            free_.push_back(held);
        }
        held = item.slot;
        if (item.slot < 0) break;
    }
    if (!failure) failure = file.finish();
    const std::lock_guard lock(mutex_);
    failure_ = failure;
    frames_ = failure ? 0 : file.framesWritten();
}
