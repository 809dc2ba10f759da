#pragma once

#include <QWidget>

#include "scene/drawing_surface.h"
#include "scene/raster_surface.h"

class QMouseEvent;

// The drawing surface `picture1`: a square of the display window that keeps its image in a back
// buffer at device pixels, so the picture survives repaints and is sharp on high-density
// screens. Drawing goes to the buffer; the widget shows it when the event that drew returns.
// Mouse positions are reported in twips, as reals, from the top-left corner of the drawable
// area; the widget keeps the mouse from a press until its release.
class PictureWidget final : public QWidget, public DrawingSurface {
    Q_OBJECT
public:
    explicit PictureWidget(QWidget* parent = nullptr);

    // Foreground and background colours of the surface. The drawing gives every line its own
    // colour, so the foreground is only kept; the buffer clears to black, the one background
    // the program uses.
    void setForeColor(PackedColor color) { foreColor_ = color; }
    void setBackColor(PackedColor color) { backColor_ = color; }
    PackedColor foreColor() const { return foreColor_; }
    PackedColor backColor() const { return backColor_; }

    // DrawingSurface, in twips.
    void clear() override;
    void line(double x1, double y1, double x2, double y2, PackedColor color) override;
    void circle(double cx, double cy, double radius, PackedColor color) override;
    double innerWidth() const override { return raster_.innerWidth(); }
    double outerWidth() const override { return raster_.outerWidth(); }
    double outerHeight() const override { return raster_.outerHeight(); }
    RasterSurface* pixelBuffer() override;  // the back buffer; the widget shows it afterwards

    // The back buffer (device pixels, 0xffRRGGBB).
    const RasterSurface& raster() const { return raster_; }
    // The back buffer as an image (a copy), with its device pixel ratio.
    QImage image() const;

    // While on, passFinished() follows every event that drew on the surface, once that event's
    // handler has returned: the moment the widget shows the new drawing (a video's frame).
    void setPassReports(bool on) { reportPasses_ = on; }

    // Mouse-button bits (1 left, 2 right, 4 middle) and shift-key bits (1 shift, 2 control,
    // 4 alt) of the events below.
    static int buttonBits(Qt::MouseButtons buttons);
    static int shiftBits(Qt::KeyboardModifiers modifiers);

signals:
    void mouseDown(int key, int shift, double x, double y);
    void mouseMove(int key, int shift, double x, double y);
    void mouseUp(int key, int shift, double x, double y);
    // A press and a release on the surface.
    void clicked();
    // The drawing of an event is complete (while pass reports are on).
    void passFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Matches the buffer to the widget's size and device pixel ratio, keeping the image.
    void fitBuffer();
    void scheduleUpdate();
    void notePass();

    RasterSurface raster_;
    PackedColor foreColor_ = packRgb(255, 255, 255);
    PackedColor backColor_ = packRgb(0, 0, 0);
    int bufferWidth_ = -1, bufferHeight_ = -1;  // logical pixels of the buffer
    bool updatePending_ = false;
    bool reportPasses_ = false;
    bool passPending_ = false;
    bool pressedHere_ = false;
    int buttonsHeld_ = 0;
};
