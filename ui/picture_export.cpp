/*
 * Saves the shown picture as a PNG, on a shortcut or by a direct call to save(). That method
 * copies the picture, finds an unused name, has writePng() encode and write it, and reports the
 * outcome through the current message sink. An empty reason from writePng() means success, whereas
 * an empty name from save() means failure.
 */
#include "ui/picture_export.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "core/file_service.h"
#include "core/output_file.h"
#include "ui/picture_widget.h"
#include "ui/qt_message_sink.h"

// The own sink is declared before the pointer to it in the class, so it already exists when
// messages_ is set from it.
PictureExport::PictureExport(QWidget& window, const PictureWidget& picture,
                             std::function<bool()> dragging)
    : QObject(&window),
      picture_(picture),
      dragging_(std::move(dragging)),
      ownMessages_(std::make_unique<QtMessageSink>()),
      messages_(ownMessages_.get()) {
    setObjectName(QStringLiteral("PictureExport"));
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), &window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (!dragging_()) save();
    });
}

PictureExport::~PictureExport() = default;

QString PictureExport::fileNameFor(const QDateTime& time, const QString& extension) {
    const QString stem =
        QStringLiteral("starview3d-") + time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stem + QLatin1Char('.') + extension;
    // Counting starts at 2 because the plain name is the first: if that name and its "-2" form
    // both exist, the loop stops at "-3".
    for (int k = 2; QFileInfo::exists(name); ++k)
        name = stem + QStringLiteral("-%1.").arg(k) + extension;
    return name;
}

QString PictureExport::writePng(const QImage& image, const QString& fileName) {
    // Encoding goes to memory first, so an encoder error returns before the target is touched.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(image)) return writer.errorString();
    }
    // The bytes go to a hidden file beside the target, which becomes the target only when
    // complete; failures carry the system's own reason.
    OutputFile out;
    std::optional<std::string> failure =
        out.open(QFile::encodeName(fileName).toStdString(), OutputFile::Target::OwnName);
    if (!failure) {
        out.write(std::string_view(png.constData(), std::size_t(png.size())));
        failure = out.commit();
    }
    return failure ? QString::fromLocal8Bit(failure->c_str()) : QString();
}

QString PictureExport::save() {
    const QImage image = picture_.image();
    const QString fileName = fileNameFor(QDateTime::currentDateTime());
    const QString reason = writePng(image, fileName);
    if (!reason.isEmpty()) {
        messages_->showMessage(
            FileError{fileName.toStdString(), reason.toStdString()}.describe("write"));
        return {};
    }
    messages_->showMessage("The picture was saved as \"" + fileName.toStdString() + "\".");
    return fileName;
}
