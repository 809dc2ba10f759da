/*
 * Drives the video recorder inside a running UI program by key presses, mouse clicks and direct
 * calls, then judges the result by the messages sent, the files in the current folder and the
 * decoded frames. Time comes from a number the tests advance by hand, so lengths and frame counts
 * are exact whatever the machine's speed. A test therefore moves the clock first and then acts: a
 * step or a stop closes the span just elapsed. Most tests share a fixture that holds the folder,
 * the program and the clock; the one on exits and resets builds a fresh program for each case.
 */
#include "ui/video_recorder.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <functional>

#include "support/permissions_bind.h"
#include "ui_test_support.h"
#include "video_decoding.h"

namespace {

namespace fs = std::filesystem;

// Used both ways: a frame must reach this against the picture it shows, and must stay below it
// against a picture it does not show.
constexpr double kMinimumPsnr = 35.0;  // dB on the luminance

// A copy of what the drawing shows now, as a surface of the same pixels.
RasterSurface copyOf(const RasterSurface& shown) {
    RasterSurface copy;
    // Sizes the copy first, since copy_n writes into storage that must already be there.
    copy.resize(shown.pixelWidth(), shown.pixelHeight());
    std::copy_n(shown.pixels(), std::size_t(shown.pixelWidth()) * std::size_t(shown.pixelHeight()),
                copy.pixels());
    return copy;
}

class VideoRecording : public ::testing::Test {
protected:
    void SetUp() override {
        // The scene's files must be in place before the program starts.
        putFixtureScene();
        program.start();
        ASSERT_FALSE(program.lifetime.ended());
        recorder = program.display().findChild<VideoRecorder*>();
        ASSERT_NE(recorder, nullptr);
        recorder->setMessageSink(program.messages);
        // The recorder reads the member through the captured pointer, so a test lets time pass
        // just by adding to it.
        recorder->setClock([this] { return now; });
        program.display().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&program.display()));
        // Drops what start-up reported, so that tests can count messages from zero.
        program.messages.messages.clear();
    }

    void pressCtrlR() { QTest::keyClick(&program.display(), Qt::Key_R, Qt::ControlModifier); }
    // One roll step of the control window, and the events after it (where a pass is taken).
    void step() {
        QTest::mouseClick(program.tune(14), Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    // The videos and hidden leftovers of the current folder.
    static QStringList videos() {
        return QDir(QStringLiteral(".")).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    }
    // Names that begin with a dot are hidden on Unix, and QDir leaves them out unless asked for
    // them.
    static QStringList hiddenFiles() {
        return QDir(QStringLiteral("."))
            .entryList({QStringLiteral(".starview3d*")}, QDir::Files | QDir::Hidden);
    }
    // Returns a reference into the message list, which holds only until the list next changes.
    // With no message it refers to a static empty string instead, so a failed expectation prints
    // cleanly rather than reading past an empty list.
    const std::string& lastMessage() {
        static const std::string none;
        return program.messages.messages.empty() ? none : program.messages.messages.back();
    }

    // Declared before the program, so it is destroyed after it and the folder outlives whatever
    // the program still does while ending.
    TempFolder folder;
    UiProgram program;
    VideoRecorder* recorder = nullptr;
    double now = 1000.0;  // seconds on the recorder's clock
};

TEST_F(VideoRecording, CtrlRRecordsEveryPassForAsLongAsItWasShown) {
    // A reference to the live raster, which later steps redraw; the expected pictures therefore
    // have to be copied at each moment.
    const RasterSurface& shown = program.picture().raster();
    const int width = shown.pixelWidth(), height = shown.pixelHeight();
    const RasterSurface atStart = copyOf(shown);

    pressCtrlR();
    ASSERT_TRUE(recorder->recording());
    const QString name = recorder->fileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^starview3d-\\d{8}-\\d{6}\\.mp4$"))
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    ASSERT_EQ(program.messages.messages.size(), 1u);
    EXPECT_EQ(lastMessage(), "Recording to " + name.toStdString() + "; Ctrl+R stops.");
    EXPECT_TRUE(videos().isEmpty());  // written beside it until finished

    now += 0.5;
    step();
    const RasterSurface afterStep = copyOf(shown);
    now += 0.2;
    step();
    const RasterSurface afterSecondStep = copyOf(shown);
    now += 0.3;
    pressCtrlR();
    EXPECT_FALSE(recorder->recording());
    ASSERT_EQ(program.messages.messages.size(), 2u);
    EXPECT_EQ(lastMessage(),
              "The video was saved as \"" + name.toStdString() + "\" (1.0 seconds, 30 frames).");
    EXPECT_EQ(videos(), QStringList{name});
    EXPECT_TRUE(hiddenFiles().isEmpty());

    const DecodedVideo video = decodeVideo(name.toStdString());
    ASSERT_TRUE(video.ok) << video.error;
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.pixelFormat, "yuv420p");
    // The yuv420p format halves the colour planes both ways, so an odd side gains one pixel: 641
    // becomes 642, while 640 stays.
    EXPECT_EQ(video.width, width + width % 2);
    EXPECT_EQ(video.height, height + height % 2);
    ASSERT_EQ(video.luma.size(), 30u);
    // 15 frames of the start, 6 of the first step, 9 of the second.
    struct Span {
        int from, to;
        const RasterSurface& picture;
    };
    // Half-open frame ranges, from elapsed time at 30 frames a second: the steps come at 0.5 s and
    // 0.7 s and the stop at 1.0 s, giving the bounds 15, 21 and 30.
    const Span spans[] = {{0, 15, atStart}, {15, 21, afterStep}, {21, 30, afterSecondStep}};
    for (const Span& span : spans) {
        for (int f = span.from; f < span.to; ++f) {
            EXPECT_GE(lumaPsnr(video.luma[std::size_t(f)], video.width, span.picture), kMinimumPsnr)
                << "frame " << f;
        }
    }
    // Frame 14 is the last one before the first step. Without this check the loop above could pass
    // even if the steps changed nothing visible.
    EXPECT_LT(lumaPsnr(video.luma[14], video.width, afterStep), kMinimumPsnr);  // steps differ
}

TEST_F(VideoRecording, NothingDuringADrag) {
    PictureWidget* picture = &program.picture();
    const QPoint p(100, 100);
    QTest::mousePress(picture, Qt::LeftButton, {}, p);
    // Makes sure the press really began a drag; otherwise the ignored key below would prove
    // nothing.
    ASSERT_TRUE(program.display().MouseModeChangelock);
    pressCtrlR();
    EXPECT_FALSE(recorder->recording());
    EXPECT_TRUE(program.messages.messages.empty());
    QTest::mouseRelease(picture, Qt::LeftButton, {}, p);

    pressCtrlR();
    ASSERT_TRUE(recorder->recording());
    QTest::mousePress(picture, Qt::LeftButton, {}, p);
    pressCtrlR();  // no stop in the middle of a drag either
    EXPECT_TRUE(recorder->recording());
    QTest::mouseRelease(picture, Qt::LeftButton, {}, p);
    now += 0.1;
    pressCtrlR();
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(videos().size(), 1);
}

TEST(VideoRecordingEnd, ExitClosingAndResetsFinishTheFileFirst) {
    struct Case {
        const char* what;
        std::function<void(UiProgram&)> action;
        // Whether the action ends the whole program; the recording has to end in every case.
        bool ends;
    };
    const Case cases[] = {
        {"Exit in the display window",
         [](UiProgram& p) { QTest::mouseClick(p.displayButton(0), Qt::LeftButton); }, true},
        {"Exit in the control window",
         [](UiProgram& p) { QTest::mouseClick(p.control->exit_btn, Qt::LeftButton); }, true},
        {"closing the display window", [](UiProgram& p) { p.display().close(); }, false},
        {"GlxReset", [](UiProgram& p) { QTest::mouseClick(p.displayButton(2), Qt::LeftButton); },
         false},
        {"the control window's reset",
         [](UiProgram& p) { QTest::mouseClick(p.control->reset_btn, Qt::LeftButton); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, declared before the program so that it is removed after
        // it.
        TempFolder own;
        putFixture("ui_stars.txt", "StarData.txt");
        UiProgram p;
        p.start();
        ASSERT_FALSE(p.lifetime.ended());
        auto* rec = p.display().findChild<VideoRecorder*>();
        rec->setMessageSink(p.messages);
        double clock = 50;
        rec->setClock([&clock] { return clock; });
        const QString name = rec->start();
        ASSERT_FALSE(name.isEmpty());
        clock += 0.4;
        QTest::mouseClick(p.tune(14), Qt::LeftButton);
        QCoreApplication::processEvents();
        clock += 0.6;
        // Cleared just before the action, so the first message must be the saved video's; the
        // action may add others after it.
        p.messages.messages.clear();
        c.action(p);
        EXPECT_FALSE(rec->recording());
        EXPECT_EQ(p.lifetime.ended(), c.ends);
        ASSERT_FALSE(p.messages.messages.empty());
        EXPECT_EQ(p.messages.messages.front(), "The video was saved as \"" + name.toStdString() +
                                                   "\" (1.0 seconds, 30 frames).");
        const DecodedVideo video = decodeVideo(name.toStdString());
        ASSERT_TRUE(video.ok) << video.error;
        EXPECT_EQ(video.luma.size(), 30u);
        EXPECT_TRUE(QDir(QStringLiteral("."))
                        .entryList({QStringLiteral(".starview3d*")}, QDir::Files | QDir::Hidden)
                        .isEmpty());
    }
}

TEST_F(VideoRecording, ASecondVideoInTheSameSecondKeepsTheFirst) {
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(VideoRecorder::fileNameFor(time), QStringLiteral("starview3d-20260304-050607.mp4"));
    writeFileBytes("starview3d-20260304-050607.mp4", "first");
    // Same stem but another extension: the number 2 must still be free for a video.
    writeFileBytes("starview3d-20260304-050607-2.png", "a picture takes no video's name");
    EXPECT_EQ(VideoRecorder::fileNameFor(time), QStringLiteral("starview3d-20260304-050607-2.mp4"));
    writeFileBytes("starview3d-20260304-050607-2.mp4", "second");
    EXPECT_EQ(VideoRecorder::fileNameFor(time), QStringLiteral("starview3d-20260304-050607-3.mp4"));

    // Two recordings made back to back normally start within one second of real time. If they
    // straddle two, the names differ anyway, so two files are expected either way.
    pressCtrlR();
    now += 0.1;
    pressCtrlR();
    pressCtrlR();
    now += 0.1;
    pressCtrlR();
    QStringList made = videos();
    // The planted files hold plain text and could not be decoded, so only the recorded ones are
    // kept.
    made.removeIf([](const QString& n) { return n.startsWith(u"starview3d-20260304"); });
    ASSERT_EQ(made.size(), 2) << made.join(u' ').toStdString();
    for (const QString& name : made) {
        const DecodedVideo video = decodeVideo(name.toStdString());
        ASSERT_TRUE(video.ok) << video.error;
        // 0.1 s at 30 frames a second makes 3 frames.
        EXPECT_EQ(video.luma.size(), 3u);
    }
}

TEST_F(VideoRecording, AFolderThatCannotBeWrittenSaysWhyAndTheProgramGoesOn) {
    PermissionsBind bind;
    // Mode bits do not hold back a process with root's privileges, so the test goes on only if the
    // helper reports that it works.
    ASSERT_TRUE(bind.works());
    ::chmod(folder.path().c_str(), 0555);
    // Only the attempt to start runs while the folder is read-only. Mode 0555 still allows listing
    // and entering it, but creating a file fails with EACCES.
    pressCtrlR();
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_FALSE(recorder->recording());
    ASSERT_EQ(program.messages.messages.size(), 1u);
    const std::string& message = lastMessage();
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^Cannot write the file \"starview3d-\\d{8}-\\d{6}\\.mp4\": "))
                    .match(QString::fromStdString(message))
                    .hasMatch())
        << message;
    EXPECT_NE(message.find(std::strerror(EACCES)), std::string::npos) << message;
    EXPECT_TRUE(videos().isEmpty());
    EXPECT_TRUE(hiddenFiles().isEmpty());

    // The step must still change the geometry, which shows that the failed start left the controls
    // working.
    const Geometry before = Geometry::of(program.state());
    step();
    EXPECT_FALSE(Geometry::of(program.state()) == before);
    EXPECT_FALSE(program.lifetime.ended());
}

// Lowers this process's file-size limit for the scope; only the encoding thread writes a file
// meanwhile, and it is shielded from the signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        // Lowers the soft limit alone. The hard limit stays, so the destructor can raise the soft
        // one again without privileges.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(VideoRecording, AFileThatOutgrowsTheLimitEndsTheRecordingWithTheReason) {
    const QString name = recorder->start();
    ASSERT_FALSE(name.isEmpty());
    {
        // 20 KB, or 20480 bytes, for any file this process writes until the block ends.
        const FileSizeLimit limit(20 * 1024);
        // Steps of 0.2 s each until the encoder reports (at most a few seconds of video).
        for (int k = 0; k < 200 && recorder->recording(); ++k) {
            now += 0.2;
            step();
            // The clock is simulated but the encoding takes real time, so every tenth step waits
            // 20 ms to let the failure arrive.
            if (k % 10 == 9) QTest::qWait(20);
        }
        // The failure may come after the last step, so this waits up to 100 times 20 ms, about 2
        // s, and stops as soon as the recording has ended.
        for (int wait = 0; wait < 100 && recorder->recording(); ++wait) QTest::qWait(20);
    }
    EXPECT_FALSE(recorder->recording());
    // A write past the limit fails with EFBIG when its signal does not end the process, and that
    // reason must reach the user.
    EXPECT_EQ(lastMessage(),
              "Cannot write the file \"" + name.toStdString() + "\": " + std::strerror(EFBIG));
    EXPECT_TRUE(videos().isEmpty());
    EXPECT_TRUE(hiddenFiles().isEmpty());
    // The program goes on, and records again.
    EXPECT_FALSE(program.lifetime.ended());
    // The limit was restored at the end of the block above, so this recording can be written in
    // full.
    pressCtrlR();
    now += 0.1;
    pressCtrlR();
    EXPECT_EQ(videos().size(), 1);
}

}  // namespace
