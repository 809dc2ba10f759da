/*
 * Draws a push button in three steps, bevel, label and focus frame, with only the label confined
 * to the rectangle that captionRect() works out.
 */
#include "ui/caption_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

QRect CaptionButton::captionRect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    if (const QWidget* parent = parentWidget()) {
        // The parent's area in button coordinates: for a button at x 180 in a parent 220 wide it
        // spans -180 to 40, so contents 60 wide are cut to 40.
        const QRect seen(mapFromParent(QPoint(0, 0)), parent->size());
        const QRect cut = contents.intersected(seen);
        // A button wholly outside the parent keeps its full rectangle.
        if (!cut.isEmpty()) contents = cut;
    }
    return contents;
}

void CaptionButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The parts that the style's whole-button drawing paints, the label in the seen part only.
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    QStyleOptionButton label(option);
    label.rect = captionRect();
    painter.drawControl(QStyle::CE_PushButtonLabel, label);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
