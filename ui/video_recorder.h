#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "core/platform.h"

class QDateTime;
class QWidget;
class PictureWidget;
class VideoEncoder;

// Ctrl+R in a window records the drawing of a picture widget as a video; Ctrl+R again stops.
// While recording every redraw pass becomes a picture of the video, at device pixels, shown
// until the next pass (a still counts 2 s at most). The file is
// "starview3d-YYYYMMDD-HHMMSS.mp4" in the current folder, H.264 in MP4 at 30 frames a second,
// written as it goes to a hidden temporary file that is renamed when finished. A message says
// where the recording goes, and at the stop how long it is; a failure says why and leaves no
// file. While a drag is in progress the key does nothing. Hiding the window for good (its
// unload, the end of the program) finishes the file first.
class VideoRecorder final : public QObject {
    Q_OBJECT
public:
    // Lives as a child of `window`; `dragging` says whether a drag is in progress.
    VideoRecorder(QWidget& window, PictureWidget& picture, std::function<bool()> dragging);
    ~VideoRecorder() override;  // finishes a recording still running, without a message

    // Where the messages go; a modal message box unless set. The sink must outlive this object.
    void setMessageSink(MessageSink& messages) { messages_ = &messages; }
    // The clock the pictures are timed by, in seconds; a steady clock unless set.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

    bool recording() const;
    // The file being recorded (empty when none).
    QString fileName() const { return fileName_; }

    // What Ctrl+R does outside a drag.
    void toggle();
    // Starts recording with the drawing as it is as the first picture. Returns the file name, or
    // an empty text after a failure (reported).
    QString start();
    // Finishes the file and reports it; nothing when not recording.
    void stop();

    // "starview3d-YYYYMMDD-HHMMSS.mp4" for the time, "-2", "-3", ... while that name exists.
    static QString fileNameFor(const QDateTime& time);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takePass();
    // Ends the recording; the message, when `report`.
    void finish(bool report);

    QWidget& window_;
    PictureWidget& picture_;
    std::function<bool()> dragging_;
    std::function<double()> clock_;
    std::unique_ptr<MessageSink> ownMessages_;
    MessageSink* messages_ = nullptr;
    std::unique_ptr<VideoEncoder> encoder_;
    QString fileName_;
    int recordings_ = 0;  // serial number of the latest recording
};
