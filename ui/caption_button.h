#pragma once

#include <QPushButton>

// A push button whose caption stands in the middle of the part of the button that can be seen.
// The layout passes place controls from the windows' outer sizes, so a button of the right-hand
// column reaches past the window's client area by the frame's width or more; centred on the
// whole button its caption would lose its last letters, the access letter among them. The
// bevel, focus frame and clicks still cover the whole button.
class CaptionButton final : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    // The rectangle, in the button's coordinates, in which the caption is drawn: the style's
    // contents rectangle cut to the parent's area.
    QRect captionRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
