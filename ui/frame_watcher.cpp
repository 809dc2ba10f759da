#include "ui/frame_watcher.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

FrameWatcher::FrameWatcher(QWidget& window) : QObject(&window), window_(window) {
    window_.installEventFilter(this);
}

bool FrameWatcher::check() {
    if (checking_ || !window_.isVisible()) return false;
    const QSize frame = window_.frameGeometry().size() - window_.geometry().size();
    if (frame == applied_) return false;
    checking_ = true;  // the resize below comes back as a resize event
    const QSize delta = frame - applied_;
    const QSize client = window_.size();
    applied_ = frame;
    window_.resize(std::max(1, client.width() - delta.width()),
                   std::max(1, client.height() - delta.height()));
    checking_ = false;
    emit frameChanged();
    return true;
}

bool FrameWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::WindowStateChange:
            check();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
