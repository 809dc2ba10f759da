// The frame watcher's arithmetic: the frame that a window manager's margins make, and the
// client size that keeps a window's outer size when that frame becomes known or changes.
#include "ui/frame_watcher.h"

#include <gtest/gtest.h>

#include <QMargins>
#include <QSize>
#include <ostream>

// Sizes in failure messages as "width x height".
static void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << " x " << size.height();
}

namespace {

TEST(FrameWatcherSizes, AsymmetricMarginsAddLeftAndRightToTheWidthTopAndBottomToTheHeight) {
    const struct {
        QMargins margins;  // left, top, right, bottom
        QSize frame;
    } rows[] = {
        {QMargins(1, 20, 3, 5), QSize(4, 25)}, {QMargins(3, 5, 1, 20), QSize(4, 25)},
        {QMargins(0, 0, 0, 0), QSize(0, 0)},   {QMargins(0, 24, 0, 0), QSize(0, 24)},
        {QMargins(7, 0, 0, 0), QSize(7, 0)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.frame, FrameWatcher::frameOf(row.margins))
            << row.margins.left() << " " << row.margins.top() << " " << row.margins.right() << " "
            << row.margins.bottom();
    }
}

TEST(FrameWatcherSizes, ClientSizeKeepsTheOuterSizeAsTheFrameComesAndChanges) {
    // The display window's outer size given before any frame is known: 667 x 533.
    const QSize outer(667, 533);
    const QSize first = FrameWatcher::frameOf(QMargins(1, 20, 3, 5));
    const QSize client = FrameWatcher::clientKeepingOuterSize(outer, QSize(0, 0), first);
    EXPECT_EQ(QSize(663, 508), client);
    EXPECT_EQ(outer, client + first);

    // Another theme: a taller caption, a thinner right side.
    const QSize second = FrameWatcher::frameOf(QMargins(1, 30, 1, 5));
    const QSize again = FrameWatcher::clientKeepingOuterSize(client, first, second);
    EXPECT_EQ(QSize(665, 498), again);
    EXPECT_EQ(outer, again + second);

    // The frame gone (no window manager any more): the client area takes the whole size back.
    EXPECT_EQ(outer, FrameWatcher::clientKeepingOuterSize(again, second, QSize(0, 0)));
}

TEST(FrameWatcherSizes, ClientSizeStaysAtLeastOnePixelEachWay) {
    const QSize frame = FrameWatcher::frameOf(QMargins(1, 20, 3, 5));
    EXPECT_EQ(QSize(1, 1), FrameWatcher::clientKeepingOuterSize(QSize(3, 10), QSize(0, 0), frame));
    EXPECT_EQ(QSize(1, 5), FrameWatcher::clientKeepingOuterSize(QSize(4, 30), QSize(0, 0), frame));
}

}  // namespace
