#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "core/platform.h"

class QDateTime;
class QImage;
class QWidget;
class PictureWidget;

// Ctrl+S in a window saves the drawing of a picture widget exactly as shown (device pixels) as
// a PNG file in the current folder, named after the date and time
// ("starview3d-YYYYMMDD-HHMMSS.png"), and a message names the file, or on failure the file and
// the system's reason. While a drag is in progress the key does nothing: the picture is still
// changing under the mouse.
class PictureExport final : public QObject {
    Q_OBJECT
public:
    // Lives as a child of `window`; `dragging` says whether a drag is in progress.
    PictureExport(QWidget& window, const PictureWidget& picture, std::function<bool()> dragging);
    ~PictureExport() override;

    // Where the messages go; a modal message box unless set. The sink must outlive this object.
    void setMessageSink(MessageSink& messages) { messages_ = &messages; }

    // Saves the picture now, as Ctrl+S does outside a drag. Returns the file name, or an empty
    // text after a failure.
    QString save();

    // "starview3d-YYYYMMDD-HHMMSS.png" for the time; "-2", "-3", ... before ".png" while a file of
    // that name exists, so a second picture within the same second keeps the first one. Videos
    // take the same names with their own extension.
    static QString fileNameFor(const QDateTime& time,
                               const QString& extension = QStringLiteral("png"));
    // Writes the image as PNG through a temporary file that replaces the target only when
    // complete. Empty on success, else the system's reason.
    static QString writePng(const QImage& image, const QString& fileName);

private:
    const PictureWidget& picture_;
    std::function<bool()> dragging_;
    std::unique_ptr<MessageSink> ownMessages_;
    MessageSink* messages_ = nullptr;
};
