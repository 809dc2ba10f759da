/*
 * Turns the finished drawing passes of a picture widget into a video, started and stopped by
 * Ctrl+R. While a recording runs, each passFinished signal hands the raster and the current clock
 * time to a VideoEncoder, which encodes on its own thread. A non-null encoder_ is the whole
 * recording state: start() sets it once the file is open, and finish() takes it away for a stop, a
 * failure, a hidden window or destruction.
 */
#include "ui/video_recorder.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <chrono>

#include "core/file_service.h"
#include "ui/picture_export.h"
#include "ui/picture_widget.h"
#include "ui/qt_message_sink.h"
#include "ui/video_encoder.h"

namespace {

// Only differences between these times count, so the origin is arbitrary, but the clock must not
// jump: a system clock set during a recording would stretch or cut stills.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

VideoRecorder::VideoRecorder(QWidget& window, PictureWidget& picture,
                             std::function<bool()> dragging)
    : QObject(&window),
      window_(window),
      picture_(picture),
      dragging_(std::move(dragging)),
      clock_(steadySeconds),
      ownMessages_(std::make_unique<QtMessageSink>()),
      messages_(ownMessages_.get()) {
    setObjectName(QStringLiteral("VideoRecorder"));
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), &window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (!dragging_()) toggle();
    });
    connect(&picture_, &PictureWidget::passFinished, this, &VideoRecorder::takePass);
    window.installEventFilter(this);
}

// The file is still completed and renamed, just without a message. finish() uses picture_, so the
// widget must outlive a running recording.
VideoRecorder::~VideoRecorder() { finish(false); }

bool VideoRecorder::recording() const { return encoder_ != nullptr; }

QString VideoRecorder::fileNameFor(const QDateTime& time) {
    return PictureExport::fileNameFor(time, QStringLiteral("mp4"));
}

void VideoRecorder::toggle() {
    if (recording()) {
        stop();
    } else {
        start();
    }
}

QString VideoRecorder::start() {
    if (recording()) return fileName_;
    const QString name = fileNameFor(QDateTime::currentDateTime());
    auto encoder = std::make_unique<VideoEncoder>();
    // The encoding thread only posts the news; the recording ends here, on this thread, unless
    // it has ended (and another begun) before the news arrives.
    const int serial = ++recordings_;
    encoder->setFailureHandler([this, serial] {
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                // If recording 1 fails but the user stops it and starts recording 2 first, serial
                // 1 no longer matches and recording 2 goes on.
                if (serial == recordings_) finish(true);
            },
            Qt::QueuedConnection);
    });
    const RasterSurface& raster = picture_.raster();
    // Waits until the encoding thread has opened the file or given a reason. The raster's size now
    // fixes the video's size; after a resize, pictures are cut or padded to it.
    if (std::optional<std::string> failure =
            encoder->start(QFile::encodeName(name).toStdString(), raster.pixelWidth(),
                           raster.pixelHeight(), RasterSurface::kBackground)) {
        messages_->showMessage(FileError{name.toStdString(), *failure}.describe("write"));
        return {};
    }
    encoder_ = std::move(encoder);
    fileName_ = name;
    // The video opens on the drawing as it is when the key is pressed.
    encoder_->addPicture(raster.pixels(), raster.pixelWidth(), raster.pixelHeight(),
                         raster.pixelWidth(), clock_());
    picture_.setPassReports(true);
    messages_->showMessage("Recording to " + name.toStdString() + "; Ctrl+R stops.");
    return name;
}

void VideoRecorder::stop() { finish(true); }

void VideoRecorder::takePass() {
    if (!recording()) return;
    const RasterSurface& raster = picture_.raster();
    // The result can be ignored: the encoder counts drops itself, and a write failure arrives
    // through the failure handler.
    encoder_->addPicture(raster.pixels(), raster.pixelWidth(), raster.pixelHeight(),
                         raster.pixelWidth(), clock_());
}

void VideoRecorder::finish(bool report) {
    if (!recording()) return;
    picture_.setPassReports(false);
    // Taken out first: a message box runs its own event loop, in which Ctrl+R may start anew.
    std::unique_ptr<VideoEncoder> encoder = std::move(encoder_);
    const QString name = fileName_;
    fileName_.clear();
    // Blocks until the queued pictures are encoded and the file is closed. The time ends the last
    // picture: a lone picture stopped after 5 s counts as 2 s, reported as 2.0 seconds and 60
    // frames.
    const VideoEncoder::Result result = encoder->finish(clock_());
    if (!report) return;
    if (result.failure) {
        messages_->showMessage(FileError{name.toStdString(), *result.failure}.describe("write"));
        return;
    }
    QString text = QStringLiteral("The video was saved as \"%1\" (%2 seconds, %3 frames")
                       .arg(name, QString::number(result.seconds(), 'f', 1))
                       .arg(result.frames);
    // A dropped picture leaves no gap, since the one before it fills the frames until the next
    // accepted picture.
    if (result.dropped > 0) {
        text +=
            (result.dropped == 1 ? QStringLiteral("; 1 picture dropped")
                                 : QStringLiteral("; %1 pictures dropped").arg(result.dropped)) +
            QStringLiteral(": the encoder fell behind");
    }
    text += QStringLiteral(").");
    messages_->showMessage(text.toStdString());
}

bool VideoRecorder::eventFilter(QObject* watched, QEvent* event) {
    // The program hides the window when it is unloaded or the program ends; a hide by the
    // window system (minimising) is spontaneous and keeps recording.
    if (watched == &window_ && event->type() == QEvent::Hide && !event->spontaneous()) stop();
    return QObject::eventFilter(watched, event);
}
