#include "ui/frame_watcher.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace {

// Some window managers announce a new frame (_NET_FRAME_EXTENTS) only in a property change of
// the window, after they have moved it; the toolkit then learns the frame without telling the
// window. Every property change on the X11 connection therefore asks the watchers to look
// again, once the toolkit has handled the change.
class PropertyChangeFilter final : public QAbstractNativeEventFilter {
public:
    static PropertyChangeFilter& instance() {
        static PropertyChangeFilter* filter = [] {
            auto* f = new PropertyChangeFilter;
            QCoreApplication::instance()->installNativeEventFilter(f);
            return f;
        }();
        return *filter;
    }

    void add(FrameWatcher* watcher) { watchers_.emplace_back(watcher); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        constexpr unsigned char kPropertyNotify = 28;  // X11 protocol event code
        if (eventType != "xcb_generic_event_t" || !message) return false;
        const unsigned char code = *static_cast<const unsigned char*>(message) & 0x7f;
        if (code != kPropertyNotify || pending_) return false;
        pending_ = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [this] {
            pending_ = false;
            std::erase_if(watchers_, [](const QPointer<FrameWatcher>& w) { return w.isNull(); });
            const std::vector<QPointer<FrameWatcher>> watchers = watchers_;
            for (const QPointer<FrameWatcher>& w : watchers)
                if (w) w->check();
        });
        return false;
    }

private:
    std::vector<QPointer<FrameWatcher>> watchers_;
    bool pending_ = false;
};

}  // namespace

FrameWatcher::FrameWatcher(QWidget& window) : QObject(&window), window_(window) {
    window_.installEventFilter(this);
    if (QCoreApplication::instance()) PropertyChangeFilter::instance().add(this);
}

bool FrameWatcher::check() {
    const QWindow* handle = window_.windowHandle();  // a shown window has one
    if (checking_ || !window_.isVisible() || !handle) return false;
    // The window's own frame margins are current; the widget's copy of them is refreshed only
    // when the window moves or is resized.
    const QSize frame = frameOf(handle->frameMargins());
    if (frame == applied_) return false;
    checking_ = true;  // the resize below comes back as a resize event
    const QSize client = clientKeepingOuterSize(window_.size(), applied_, frame);
    applied_ = frame;
    window_.resize(client);
    checking_ = false;
    emit frameChanged();
    return true;
}

QSize FrameWatcher::frameOf(const QMargins& margins) {
    return {margins.left() + margins.right(), margins.top() + margins.bottom()};
}

QSize FrameWatcher::clientKeepingOuterSize(QSize client, QSize applied, QSize frame) {
    const QSize delta = frame - applied;
    return {std::max(1, client.width() - delta.width()),
            std::max(1, client.height() - delta.height())};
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
