#include "ui/picture_widget.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "ui/twips.h"

PictureWidget::PictureWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);  // moves without a button held feed the hover pick
    fitBuffer();
}

QImage PictureWidget::image() const {
    QImage img(reinterpret_cast<const uchar*>(raster_.pixels()), raster_.pixelWidth(),
               raster_.pixelHeight(), raster_.pixelWidth() * 4, QImage::Format_RGB32);
    QImage copy = img.copy();
    copy.setDevicePixelRatio(raster_.devicePixelRatio());
    return copy;
}

void PictureWidget::scheduleUpdate() {
    if (updatePending_) return;
    updatePending_ = true;
    update();
}

// Posted, so it runs when the event that draws has returned, however many calls it makes.
void PictureWidget::notePass() {
    if (!reportPasses_ || passPending_) return;
    passPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            passPending_ = false;
            emit passFinished();
        },
        Qt::QueuedConnection);
}

void PictureWidget::clear() {
    notePass();
    raster_.clear();
    scheduleUpdate();
}

void PictureWidget::line(double x1, double y1, double x2, double y2, PackedColor color) {
    notePass();
    raster_.line(x1, y1, x2, y2, color);
    scheduleUpdate();
}

void PictureWidget::circle(double cx, double cy, double radius, PackedColor color) {
    notePass();
    raster_.circle(cx, cy, radius, color);
    scheduleUpdate();
}

RasterSurface* PictureWidget::pixelBuffer() {
    notePass();
    scheduleUpdate();
    return &raster_;
}

void PictureWidget::fitBuffer() {
    const int w = std::max(0, width()), h = std::max(0, height());
    const double ratio = devicePixelRatioF();
    if (w == bufferWidth_ && h == bufferHeight_ && ratio == raster_.devicePixelRatio()) return;
    bufferWidth_ = w;
    bufferHeight_ = h;
    // Keep the picture, anchored at the top-left corner, so a resize never flashes an empty
    // surface and the hover pick still matches what is shown; the next redraw pass centres the
    // drawing in the new square.
    QImage old;
    if (raster_.pixelWidth() > 0 && raster_.pixelHeight() > 0) old = image();
    raster_.resize(w, h, ratio, 0);
    if (!old.isNull() && raster_.pixelWidth() > 0 && raster_.pixelHeight() > 0) {
        QImage target(reinterpret_cast<uchar*>(raster_.pixels()), raster_.pixelWidth(),
                      raster_.pixelHeight(), raster_.pixelWidth() * 4, QImage::Format_RGB32);
        target.setDevicePixelRatio(ratio);
        QPainter painter(&target);
        painter.drawImage(QPointF(0, 0), old);
    }
    scheduleUpdate();
}

void PictureWidget::paintEvent(QPaintEvent*) {
    updatePending_ = false;
    if (devicePixelRatioF() != raster_.devicePixelRatio()) fitBuffer();
    QPainter painter(this);
    if (raster_.pixelWidth() == 0 || raster_.pixelHeight() == 0) return;
    QImage img(reinterpret_cast<const uchar*>(raster_.pixels()), raster_.pixelWidth(),
               raster_.pixelHeight(), raster_.pixelWidth() * 4, QImage::Format_RGB32);
    img.setDevicePixelRatio(raster_.devicePixelRatio());
    painter.drawImage(QPointF(0, 0), img);
}

void PictureWidget::resizeEvent(QResizeEvent*) { fitBuffer(); }

bool PictureWidget::event(QEvent* event) {
    // Moving to a screen of another pixel density: the buffer follows at the next paint.
    if (event->type() == QEvent::ScreenChangeInternal) scheduleUpdate();
    return QWidget::event(event);
}

int PictureWidget::buttonBits(Qt::MouseButtons buttons) {
    int bits = 0;
    if (buttons & Qt::LeftButton) bits |= 1;
    if (buttons & Qt::RightButton) bits |= 2;
    if (buttons & Qt::MiddleButton) bits |= 4;
    return bits;
}

int PictureWidget::shiftBits(Qt::KeyboardModifiers modifiers) {
    int bits = 0;
    if (modifiers & Qt::ShiftModifier) bits |= 1;
    if (modifiers & Qt::ControlModifier) bits |= 2;
    if (modifiers & Qt::AltModifier) bits |= 4;
    return bits;
}

// The toolkit grabs the mouse for this widget from a press until every button is released, so
// the release arrives here even when the pointer has left the surface.
void PictureWidget::mousePressEvent(QMouseEvent* event) {
    pressedHere_ = true;
    buttonsHeld_ |= buttonBits(event->button());
    const QPointF p = event->position();
    emit mouseDown(buttonBits(event->button()), shiftBits(event->modifiers()),
                   twips::fromPixels(p.x()), twips::fromPixels(p.y()));
}

void PictureWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    emit mouseMove(buttonBits(event->buttons()), shiftBits(event->modifiers()),
                   twips::fromPixels(p.x()), twips::fromPixels(p.y()));
}

void PictureWidget::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    const bool wasPressed = pressedHere_;
    buttonsHeld_ &= ~buttonBits(event->button());
    if (buttonsHeld_ == 0) pressedHere_ = false;
    emit mouseUp(buttonBits(event->button()), shiftBits(event->modifiers()),
                 twips::fromPixels(p.x()), twips::fromPixels(p.y()));
    if (wasPressed && rect().contains(p.toPoint())) emit clicked();
}
