/*
 * Decodes a whole video file into memory and measures how close its frames are to the pictures
 * that were drawn. decodeVideo yields the stream's description and one brightness plane per frame;
 * a caller checks ok first, then hands a plane and the video's width to lumaPsnr. That function
 * computes the picture's ideal brightness through expectedLuma and reduces the difference to one
 * figure in dB. Nothing is shared between calls.
 */
#pragma once

// Reads a written video back with libavformat and libavcodec: the stream's description and the
// luminance plane of every frame, for the recording tests.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "scene/raster_surface.h"

// ok is true only when error is empty; if opening fails at some step, error names that step and
// luma stays empty.
struct DecodedVideo {
    bool ok = false;
    std::string error;
    std::string container;  // the demuxer's names
    std::string codec;
    std::string pixelFormat;
    int width = 0, height = 0;
    double frameRate = 0;                         // the stream's average, frames per second
    double duration = 0;                          // seconds, as the container says
    // Rows are packed without padding: pixel (x, row) of frame f is luma[f][row * width + x].
    std::vector<std::vector<std::uint8_t>> luma;  // width x height bytes per frame
};

inline DecodedVideo decodeVideo(const std::string& path) {
    DecodedVideo video;
    AVFormatContext* format = nullptr;
    // On failure avformat_open_input leaves nothing to release, so this return can bypass done.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        video.error = "cannot open " + path;
        return video;
    }
    AVCodecContext* codec = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // The single way out once the file is open. The FFmpeg free functions accept null pointers, so
    // it also serves the returns made before the codec context exists.
    auto done = [&](std::string error) {
        video.error = std::move(error);
        video.ok = video.error.empty();
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        return video;
    };
    if (avformat_find_stream_info(format, nullptr) < 0) return done("no stream info");
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return done("no video stream");
    const AVStream* stream = format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return done("no decoder");
    codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, stream->codecpar);
    if (avcodec_open2(codec, decoder, nullptr) < 0) return done("decoder does not open");
    // The names are copied into strings here because the format context that leads to them is
    // closed before the function returns.
    video.container = format->iformat->name;
    video.codec = decoder->name;
    video.pixelFormat = av_get_pix_fmt_name(AVPixelFormat(stream->codecpar->format));
    video.width = stream->codecpar->width;
    video.height = stream->codecpar->height;
    video.frameRate = av_q2d(stream->avg_frame_rate);
    // The container counts in units of 1 / AV_TIME_BASE seconds, so 3000000 becomes 3.0; an
    // unknown duration is negative and becomes 0.
    video.duration = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0;

    // One packet may give no frame or several, since H.264 can store frames in another order than
    // they are shown; the loop therefore drains the decoder until it has nothing ready.
    auto takeFrames = [&]() {
        while (avcodec_receive_frame(codec, frame) == 0) {
            // Copied row by row because linesize may exceed the width: with a width of 534 and a
            // linesize of 576, row 2 starts at byte 1152 in the frame but at 1068 in y.
            std::vector<std::uint8_t> y(std::size_t(frame->width) * std::size_t(frame->height));
            for (int row = 0; row < frame->height; ++row)
                std::copy_n(frame->data[0] + std::ptrdiff_t(row) * frame->linesize[0], frame->width,
                            y.begin() + std::ptrdiff_t(row) * frame->width);
            video.luma.push_back(std::move(y));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(codec, packet);
            takeFrames();
        }
        // Releases the packets of other streams too, which were read but not decoded.
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input has ended, and it gives out the frames it
    // still held back. Without this the last frames would be missing.
    avcodec_send_packet(codec, nullptr);
    takeFrames();
    return done("");
}

// The luminance a picture should have in the video (BT.709, limited range), row by row.
inline std::vector<double> expectedLuma(const RasterSurface& picture) {
    // Values stay unrounded. Black gives 16 and white 16 + 219 = 235; the colour (255, 80, 60)
    // gives a weighted sum of 115.76 and so about 115.4.
    std::vector<double> y;
    y.reserve(std::size_t(picture.pixelWidth()) * std::size_t(picture.pixelHeight()));
    for (int row = 0; row < picture.pixelHeight(); ++row) {
        for (int x = 0; x < picture.pixelWidth(); ++x) {
            const std::uint32_t p = picture.pixelAt(x, row);
            const double r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            y.push_back(16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255);
        }
    }
    return y;
}

// Peak signal-to-noise ratio in dB of a decoded frame's luminance against the picture, over the
// picture's area (the frame may have one more column or row).
inline double lumaPsnr(const std::vector<std::uint8_t>& frame, int frameWidth,
                       const RasterSurface& picture) {
    // The two arrays have different row lengths: for a 533-wide picture in a 534-wide video, row 1
    // starts at 534 in the frame and at 533 in expected. The frame must be at least as large as
    // the picture.
    const std::vector<double> expected = expectedLuma(picture);
    double squares = 0;
    for (int row = 0; row < picture.pixelHeight(); ++row) {
        for (int x = 0; x < picture.pixelWidth(); ++x) {
            const double d =
                frame[std::size_t(row) * std::size_t(frameWidth) + std::size_t(x)] -
                expected[std::size_t(row) * std::size_t(picture.pixelWidth()) + std::size_t(x)];
            squares += d * d;
        }
    }
    const double mse = squares / double(expected.size());
    // Equal pictures would divide by zero, so 99 stands for a perfect match. A constant error of
    // 4.5 levels gives a mean square of 20.25 and about 35.1 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}
