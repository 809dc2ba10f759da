#include "ui/video_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// libx264's settings, measured on the turning 32,765-star scene at 534 x 534: "ultrafast" with
// CRF 16 gives 38.6 dB luminance PSNR at 6 ms a frame on one thread, where "veryfast" takes
// 23 ms for 37.7 dB, so one encoding thread keeps ahead of 30 new pictures a second; its lack
// of deblocking keeps one-pixel lines sharp; "animation" suits sharp edges on a flat background.
constexpr const char* kPreset = "ultrafast";
constexpr const char* kTune = "animation";
constexpr const char* kQuality = "16";
constexpr int kKeyFrameInterval = 2 * VideoFile::kFramesPerSecond;
// Any other H.264 encoder gets a plain bit rate instead (bits per second).
constexpr std::int64_t kFallbackBitRate = 8'000'000;

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

const AVCodec* h264Encoder() {
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) return x264;
    return avcodec_find_encoder(AV_CODEC_ID_H264);
}

}  // namespace

VideoFile::~VideoFile() { discard(); }

std::string VideoFile::encoderDescription() {
    const AVCodec* codec = h264Encoder();
    if (!codec) return "no H.264 encoder";
    if (std::strcmp(codec->name, "libx264") == 0) {
        return std::string("libx264, preset ") + kPreset + ", tune " + kTune + ", crf " + kQuality +
               ", keyint " + std::to_string(kKeyFrameInterval) + ", yuv420p BT.709";
    }
    return std::string(codec->name) + ", " + std::to_string(kFallbackBitRate / 1000) +
           " kbit/s, yuv420p BT.709";
}

int VideoFile::writeBytes(void* opaque, std::uint8_t* bytes, int size) {
    auto* self = static_cast<VideoFile*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(self->fd_, bytes + done, std::size_t(size - done));
        if (n > 0) {
            done += int(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            const int code = n < 0 ? errno : EIO;
            if (self->ioError_.empty()) self->ioError_ = std::strerror(code);
            return AVERROR(code);
        }
    }
    return size;
}

std::int64_t VideoFile::seekTo(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<VideoFile*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        if (::fstat(self->fd_, &info) != 0) return AVERROR(errno);
        return info.st_size;
    }
    const off_t at = ::lseek(self->fd_, off_t(offset), whence);
    if (at < 0) {
        if (self->ioError_.empty()) self->ioError_ = std::strerror(errno);
        return AVERROR(errno);
    }
    return at;
}

std::optional<std::string> VideoFile::fail(std::optional<std::string> reason) {
    discard();
    return reason;
}

// The system's reason when the file failed under the muxer, else FFmpeg's own text.
std::optional<std::string> VideoFile::writeError(int code) {
    if (!ioError_.empty()) return ioError_;
    return avError(code);
}

std::optional<std::string> VideoFile::open(const std::string& target, int width, int height) {
    discard();
    // Failures come back as reasons in the program's messages; the libraries' own reports of
    // every recording would only fill the terminal.
    av_log_set_level(AV_LOG_ERROR);
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        return "the picture size " + std::to_string(width) + " x " + std::to_string(height) +
               " cannot be encoded";
    target_ = target;
    width_ = width;
    height_ = height;
    frames_ = 0;
    ioError_.clear();

    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // The name is the program's own: a link under it is replaced at the end, while a FIFO,
    // device or socket is no file to replace.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISLNK(existing.st_mode))
        return std::string(S_ISDIR(existing.st_mode) ? std::strerror(EISDIR)
                                                     : "not a regular file");
    std::string pattern = folder + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::string(std::strerror(errno));
    // Held while the recording runs, so that a later start tells it from one of a killed program.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    fd_ = fd;
    temporary_ = pattern;

    const AVCodec* codec = h264Encoder();
    if (!codec) return fail("no H.264 encoder is installed");
    int rc = avformat_alloc_output_context2(&format_, nullptr, "mp4", nullptr);
    if (rc < 0 || !format_) return fail(avError(rc));
    constexpr int kIoBuffer = 1 << 16;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    io_ = ioBuffer ? avio_alloc_context(ioBuffer, kIoBuffer, 1, this, nullptr, &writeBytes, &seekTo)
                   : nullptr;
    if (!io_) {
        av_free(ioBuffer);
        return fail(std::string(std::strerror(ENOMEM)));
    }
    format_->pb = io_;

    codec_ = avcodec_alloc_context3(codec);
    if (!codec_) return fail(std::string(std::strerror(ENOMEM)));
    codec_->width = width;
    codec_->height = height;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = AVRational{1, kFramesPerSecond};
    codec_->framerate = AVRational{kFramesPerSecond, 1};
    codec_->sample_aspect_ratio = AVRational{1, 1};
    codec_->gop_size = kKeyFrameInterval;
    codec_->thread_count = 1;  // the recorder gives the encoder one thread of its own
    codec_->color_range = AVCOL_RANGE_MPEG;
    codec_->colorspace = AVCOL_SPC_BT709;
    codec_->color_primaries = AVCOL_PRI_BT709;
    codec_->color_trc = AVCOL_TRC_BT709;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (std::strcmp(codec->name, "libx264") == 0) {
        av_dict_set(&options, "preset", kPreset, 0);
        av_dict_set(&options, "tune", kTune, 0);
        av_dict_set(&options, "crf", kQuality, 0);
    } else {
        codec_->bit_rate = kFallbackBitRate;
    }
    rc = avcodec_open2(codec_, codec, &options);
    av_dict_free(&options);
    if (rc < 0) return fail(avError(rc));

    stream_ = avformat_new_stream(format_, nullptr);
    if (!stream_) return fail(std::string(std::strerror(ENOMEM)));
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = codec_->framerate;
    rc = avcodec_parameters_from_context(stream_->codecpar, codec_);
    if (rc < 0) return fail(avError(rc));

    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return fail(std::string(std::strerror(ENOMEM)));
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    rc = av_frame_get_buffer(frame_, 0);
    if (rc < 0) return fail(avError(rc));

    // Colour as the screen shows it: full-range RGB to limited-range BT.709, each chroma sample
    // from its whole 2 x 2 block, so a one-pixel coloured line keeps its hue.
    scale_ = sws_getContext(width, height, AV_PIX_FMT_RGB32, width, height, AV_PIX_FMT_YUV420P,
                            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr,
                            nullptr);
    if (!scale_) return fail("the colour conversion cannot be set up");
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scale_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    rc = avformat_write_header(format_, nullptr);
    if (rc < 0) return fail(writeError(rc));
    return std::nullopt;
}

std::optional<std::string> VideoFile::sendAndWrite(const AVFrame* frame) {
    int rc = avcodec_send_frame(codec_, frame);
    if (rc < 0) return avError(rc);
    while ((rc = avcodec_receive_packet(codec_, packet_)) == 0) {
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        rc = av_interleaved_write_frame(format_, packet_);
        if (rc < 0) return writeError(rc);
        if (io_->error < 0) return writeError(io_->error);
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return avError(rc);
    return std::nullopt;
}

std::optional<std::string> VideoFile::addFrame(const std::uint32_t* pixels, std::ptrdiff_t stride,
                                               long long repeats) {
    if (!codec_) return "the video is not open";
    if (repeats <= 0) return std::nullopt;
    // The encoder may still hold the previous picture.
    int rc = av_frame_make_writable(frame_);
    if (rc < 0) return fail(avError(rc));
    const std::uint8_t* source[1] = {reinterpret_cast<const std::uint8_t*>(pixels)};
    const int sourceStride[1] = {int(stride * 4)};
    sws_scale(scale_, source, sourceStride, 0, height_, frame_->data, frame_->linesize);
    for (long long k = 0; k < repeats; ++k) {
        frame_->pts = frames_;
        if (std::optional<std::string> failure = sendAndWrite(frame_)) return fail(failure);
        ++frames_;
    }
    return std::nullopt;
}

std::optional<std::string> VideoFile::finish() {
    if (!codec_) return "the video is not open";
    if (std::optional<std::string> failure = sendAndWrite(nullptr)) return fail(failure);
    int rc = av_write_trailer(format_);
    if (rc < 0) return fail(writeError(rc));
    avio_flush(io_);
    if (io_->error < 0) return fail(writeError(io_->error));
    release();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(std::string(std::strerror(errno)));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        return fail(std::string(std::strerror(errno)));
    temporary_.clear();
    return std::nullopt;
}

void VideoFile::release() {
    sws_freeContext(scale_);
    scale_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    if (format_) {
        format_->pb = nullptr;
        avformat_free_context(format_);
        format_ = nullptr;
    }
    stream_ = nullptr;
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

void VideoFile::discard() {
    release();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

namespace {

// ".starview3d-YYYYMMDD-HHMMSS.mp4.XXXXXX", with "-N" before ".mp4" for a second recording of
// that second: the hidden files of our own recordings, and nothing a user would name so.
bool isRecordingTemporary(std::string_view name) {
    constexpr std::string_view prefix = ".starview3d-";
    auto digits = [&name](std::size_t from, std::size_t count) {
        if (name.size() < from + count) return false;
        for (std::size_t k = from; k < from + count; ++k)
            if (name[k] < '0' || name[k] > '9') return false;
        return true;
    };
    if (name.substr(0, prefix.size()) != prefix) return false;
    std::size_t at = prefix.size();
    if (!digits(at, 8) || name.size() <= at + 8 || name[at + 8] != '-' || !digits(at + 9, 6))
        return false;
    at += 15;
    if (at < name.size() && name[at] == '-') {
        std::size_t end = at + 1;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        if (end == at + 1) return false;
        at = end;
    }
    constexpr std::string_view extension = ".mp4.";
    if (name.substr(at, extension.size()) != extension) return false;
    at += extension.size();
    if (name.size() != at + 6) return false;
    for (std::size_t k = at; k < name.size(); ++k) {
        const char c = name[k];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

}  // namespace

int VideoFile::removeStaleTemporaries(const std::string& folder) {
    const std::time_t started = std::time(nullptr);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isRecordingTemporary(entry->d_name)) continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        // Ours, older than this start, and not held by a recording still going on.
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            info.st_mtime <= started && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}
