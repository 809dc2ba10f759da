#pragma once

#include <QMargins>
#include <QObject>
#include <QSize>

class QWidget;

// Keeps a top-level window's outer size (frame and caption included) when the window manager
// reports the window's frame. A window manager puts its frame around a window only after the
// window is mapped and tells the size of that frame later still, so an outer size given before
// or right after show() holds the client area alone. The watcher looks at the frame whenever
// the window is shown, moved, resized or activated; when the frame differs from the one the
// client size accounts for, it changes the client size by the difference, so the outer size
// stays what it was, and emits frameChanged so that the window can lay itself out again.
// Without a window manager the frame stays empty and nothing happens.
class FrameWatcher final : public QObject {
    Q_OBJECT
public:
    explicit FrameWatcher(QWidget& window);

    // The frame (outer size less client size) that the client size accounts for, pixels.
    QSize frame() const { return applied_; }
    // Looks at the frame now; true when it changed (frameChanged was emitted).
    bool check();

    // The frame that margins around the client area add to its size: left and right to the
    // width, top and bottom to the height.
    static QSize frameOf(const QMargins& margins);
    // The client size that keeps the outer size of a window whose client size `client` accounts
    // for the frame `applied` once the frame is `frame` (at least one pixel each way).
    static QSize clientKeepingOuterSize(QSize client, QSize applied, QSize frame);

signals:
    void frameChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    QSize applied_{0, 0};
    bool checking_ = false;
};
