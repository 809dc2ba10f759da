#include "ui/video_encoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "support/permissions_bind.h"
#include "support/test_support.h"
#include "video_decoding.h"

namespace {

namespace fs = std::filesystem;

constexpr double kMinimumPsnr = 35.0;  // dB on the luminance

// Every entry of the current folder, hidden ones included.
std::vector<std::string> folderEntries() {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::current_path()))
        names.push_back(e.path().filename().string());
    return names;
}

// A picture like a pass draws: grey guide lines from the centre, one-pixel lines, star circles
// in the spectral colours, all moved a little with k; nothing near the right and bottom edges.
RasterSurface makePicture(int width, int height, int k) {
    RasterSurface s;
    s.resize(width, height);
    s.clear();
    const double cx = width * 15 / 2.0, cy = height * 15 / 2.0;  // twips
    const PackedColor colours[] = {packRgb(155, 176, 255), packRgb(255, 244, 234),
                                   packRgb(255, 210, 161), packRgb(255, 204, 111),
                                   packRgb(255, 80, 60)};
    for (int i = 0; i < 40; ++i) {
        const double a = (i * 9.0 + k * 2.0) * 3.14159265 / 180.0;
        const double r = (0.2 + 0.018 * i) * width * 15 / 2.0;
        const double x = cx + r * std::cos(a), y = cy + r * std::sin(a);
        s.line(cx, cy, x, y, packRgb(128, 128, 128));
        s.line(x, y, x, cy + 2000, packRgb(96, 96, 96));
        s.circle(x, y, 45 + 15 * (i % 4), colours[i % 5]);
    }
    return s;
}

// The picture (of those given) a decoded frame is closest to, and how close.
std::pair<int, double> closestPicture(const std::vector<std::uint8_t>& frame, int frameWidth,
                                      const std::vector<RasterSurface>& pictures) {
    int best = -1;
    double bestPsnr = -1;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const double psnr = lumaPsnr(frame, frameWidth, pictures[i]);
        if (psnr > bestPsnr) {
            bestPsnr = psnr;
            best = int(i);
        }
    }
    return {best, bestPsnr};
}

bool addPicture(VideoEncoder& encoder, const RasterSurface& p, double time) {
    return encoder.addPicture(p.pixels(), p.pixelWidth(), p.pixelHeight(), p.pixelWidth(), time);
}

TEST(FrameTimeline, PicturesFillTheFramesUntilTheNextOne) {
    struct Case {
        const char* what;
        std::vector<double> shown;  // times of the pictures
        double end;
        std::vector<long long> frames;  // what each picture fills
    };
    const Case cases[] = {
        {"decimal times land on whole frames", {10.0, 10.1, 10.5}, 11.0, {3, 12, 15}},
        {"a still longer than 2 s counts 2 s", {0.0, 3.5, 4.0}, 9.0, {60, 15, 60}},
        {"pictures between two frames fill none", {0.0, 0.01, 0.02, 0.05}, 0.05, {1, 0, 1, 0}},
        {"a stop at the start still gives one frame", {5.0}, 5.0, {1}},
        {"a clock going back adds no time", {5.0, 4.0, 4.5}, 4.6, {0, 15, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameTimeline timeline;
        EXPECT_EQ(timeline.next(c.shown[0]), 0);  // nothing before the first picture
        std::vector<long long> got;
        for (std::size_t i = 1; i < c.shown.size(); ++i) got.push_back(timeline.next(c.shown[i]));
        got.push_back(timeline.end(c.end));
        EXPECT_EQ(got, c.frames);
        long long total = 0;
        for (long long f : c.frames) total += f;
        EXPECT_EQ(timeline.frames(), total);
    }
}

class VideoEncoding : public ::testing::Test {
protected:
    TempFolder folder;
};

TEST_F(VideoEncoding, ScriptedPassesBecomeFramesOfTheirDurations) {
    // The display window's drawing: 533 x 533 device pixels, encoded as 534 x 534.
    std::vector<RasterSurface> pictures;
    for (int k = 0; k < 4; ++k) pictures.push_back(makePicture(533, 533, k));
    const double times[] = {20.0, 20.1, 20.5, 23.5};  // the third picture stays 3 s: cut to 2
    VideoEncoder encoder;
    ASSERT_EQ(encoder.start("clip.mp4", 533, 533, RasterSurface::kBackground), std::nullopt);
    EXPECT_EQ(encoder.videoWidth(), 534);
    EXPECT_EQ(encoder.videoHeight(), 534);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(addPicture(encoder, pictures[k], times[k]));
    const VideoEncoder::Result result = encoder.finish(24.0);
    ASSERT_EQ(result.failure, std::nullopt);
    EXPECT_EQ(result.frames, 90);
    EXPECT_DOUBLE_EQ(result.seconds(), 3.0);
    EXPECT_EQ(result.dropped, 0);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"clip.mp4"});  // no temporary left

    const DecodedVideo video = decodeVideo("clip.mp4");
    ASSERT_TRUE(video.ok) << video.error;
    EXPECT_NE(video.container.find("mp4"), std::string::npos) << video.container;
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.pixelFormat, "yuv420p");
    EXPECT_EQ(video.width, 534);
    EXPECT_EQ(video.height, 534);
    EXPECT_DOUBLE_EQ(video.frameRate, 30.0);
    EXPECT_NEAR(video.duration, 3.0, 0.05);
    ASSERT_EQ(video.luma.size(), 90u);

    // Frames 0-2 show the first picture, 3-14 the second, 15-74 the third, 75-89 the last.
    const int firstFrameOf[] = {0, 3, 15, 75, 90};
    double worst = 99;
    for (int k = 0; k < 4; ++k) {
        for (int f = firstFrameOf[k]; f < firstFrameOf[k + 1]; ++f) {
            const auto [picture, psnr] = closestPicture(video.luma[std::size_t(f)], 534, pictures);
            EXPECT_EQ(picture, k) << "frame " << f;
            worst = std::min(worst, psnr);
        }
    }
    EXPECT_GE(worst, kMinimumPsnr);
    std::printf("worst luminance PSNR over the frames: %.1f dB\n", worst);

    // The added column and row stay in the background colour (black: 16 in limited range).
    double padding = 0;
    for (int i = 0; i < 534; ++i) {
        padding = std::max<double>(padding, std::abs(video.luma[50][533 * 534 + i] - 16));
        padding = std::max<double>(padding, std::abs(video.luma[50][i * 534 + 533] - 16));
    }
    EXPECT_LE(padding, 3);
}

TEST_F(VideoEncoding, PicturesOfAnotherSizeArePlacedAtTheTopLeft) {
    const RasterSurface first = makePicture(200, 151, 0);
    const RasterSurface wider = makePicture(240, 100, 1);  // cut on the right, bottom padded
    VideoEncoder encoder;
    ASSERT_EQ(encoder.start("sizes.mp4", 200, 151, RasterSurface::kBackground), std::nullopt);
    ASSERT_TRUE(addPicture(encoder, first, 0));
    ASSERT_TRUE(addPicture(encoder, wider, 1));
    ASSERT_EQ(encoder.finish(2).failure, std::nullopt);

    const DecodedVideo video = decodeVideo("sizes.mp4");
    ASSERT_TRUE(video.ok) << video.error;
    ASSERT_EQ(video.width, 200);
    ASSERT_EQ(video.height, 152);
    ASSERT_EQ(video.luma.size(), 60u);
    EXPECT_GE(lumaPsnr(video.luma[10], 200, first), kMinimumPsnr);
    // The second picture's top-left 200 x 100 pixels, then background.
    RasterSurface placed;
    placed.resize(200, 151);
    placed.clear();
    for (int y = 0; y < 100; ++y)
        std::memcpy(placed.pixels() + y * 200, wider.pixels() + y * 240, 200 * 4);
    EXPECT_GE(lumaPsnr(video.luma[45], 200, placed), kMinimumPsnr);
}

// A picture smaller than the video after full-sized ones: background around it, nothing left
// of the pictures before it, whose memory is used again for the next pictures. (The pauses
// only make that reuse likely; the result must be the same without it.)
TEST_F(VideoEncoding, APictureSmallerThanTheLastHasBackgroundAroundIt) {
    std::vector<RasterSurface> full;
    for (int k = 0; k < 4; ++k) full.push_back(makePicture(200, 151, 3 * k));
    const RasterSurface smaller = makePicture(120, 90, 1);
    VideoEncoder encoder;
    ASSERT_EQ(encoder.start("smaller.mp4", 200, 151, RasterSurface::kBackground), std::nullopt);
    // Given time to take each picture, the encoder hands the memory of one back for the next.
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(addPicture(encoder, full[std::size_t(k)], 0.25 * k));
        QTest::qSleep(30);
    }
    ASSERT_TRUE(addPicture(encoder, smaller, 1));
    ASSERT_EQ(encoder.finish(2).failure, std::nullopt);

    const DecodedVideo video = decodeVideo("smaller.mp4");
    ASSERT_TRUE(video.ok) << video.error;
    ASSERT_EQ(video.luma.size(), 60u);
    EXPECT_GE(lumaPsnr(video.luma[25], 200, full[3]), kMinimumPsnr);
    RasterSurface placed;
    placed.resize(200, 151);
    placed.clear();
    for (int y = 0; y < 90; ++y)
        std::memcpy(placed.pixels() + y * 200, smaller.pixels() + y * 120, 120 * 4);
    for (const int frame : {31, 45, 59}) {
        SCOPED_TRACE(frame);
        EXPECT_GE(lumaPsnr(video.luma[std::size_t(frame)], 200, placed), kMinimumPsnr);
    }
}

TEST_F(VideoEncoding, PicturesComingFasterThanTheEncoderAreDroppedAndCounted) {
    const RasterSurface a = makePicture(533, 533, 0), b = makePicture(533, 533, 5);
    VideoEncoder encoder;
    ASSERT_EQ(encoder.start("fast.mp4", 533, 533, RasterSurface::kBackground), std::nullopt);
    // Each picture lasts 0.5 s (15 frames to encode) but comes at once.
    int taken = 0;
    const int offered = 200;
    for (int k = 0; k < offered; ++k) taken += addPicture(encoder, k % 2 ? a : b, 0.5 * k);
    const VideoEncoder::Result result = encoder.finish(0.5 * offered);
    ASSERT_EQ(result.failure, std::nullopt);
    EXPECT_GT(result.dropped, 0);
    EXPECT_EQ(result.dropped + taken, offered);
    const DecodedVideo video = decodeVideo("fast.mp4");
    ASSERT_TRUE(video.ok) << video.error;
    EXPECT_EQ(long(video.luma.size()), result.frames);
}

TEST_F(VideoEncoding, AFolderThatCannotBeWrittenLeavesNothing) {
    PermissionsBind bind;
    ASSERT_TRUE(bind.works());
    fs::create_directory("locked");
    ::chmod("locked", 0555);
    VideoEncoder encoder;
    const std::optional<std::string> failure =
        encoder.start("locked/clip.mp4", 533, 533, RasterSurface::kBackground);
    ::chmod("locked", 0755);
    ASSERT_NE(failure, std::nullopt);
    EXPECT_EQ(*failure, std::strerror(EACCES));
    EXPECT_FALSE(encoder.running());
    EXPECT_TRUE(fs::is_empty("locked"));
}

TEST_F(VideoEncoding, AFileSizeLimitFailsTheRecordingAndTheProcessGoesOn) {
    // In a child process, so the limit binds nothing else; the child reports through a pipe.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 100 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Noise does not compress: the limit is passed within a few frames.
        RasterSurface noise;
        noise.resize(533, 533);
        std::mt19937 random(7);
        std::string report;
        VideoEncoder encoder;
        bool failedEarly = false;
        encoder.setFailureHandler([&failedEarly] { failedEarly = true; });
        if (std::optional<std::string> failure =
                encoder.start("big.mp4", 533, 533, RasterSurface::kBackground)) {
            report = "start failed: " + *failure;
        } else {
            for (int k = 0; k < 60; ++k) {
                for (int i = 0; i < 533 * 533; ++i) noise.pixels()[i] = 0xff000000u | random();
                addPicture(encoder, noise, 0.1 * k);
            }
            const VideoEncoder::Result result = encoder.finish(6.0);
            report = (result.failure ? *result.failure : std::string("no failure")) + "\n" +
                     (failedEarly ? "told" : "not told") + "\n";
            for (const std::string& name : folderEntries()) report += name + "\n";
        }
        if (::write(channel[1], report.data(), report.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, std::size_t(n));
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The system's reason, the failure announced while recording, and no file at all.
    EXPECT_EQ(report, std::string(std::strerror(EFBIG)) + "\ntold\n");
    EXPECT_TRUE(folderEntries().empty());
}

}  // namespace
