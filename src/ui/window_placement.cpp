/*
 * Caps the window's height first and centres it second, because centring works from the frame size
 * the fit leaves.
 */
#include "ui/window_placement.h"

#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "ui/torvik_window.h"

namespace torvik::ui {

void centre_on_available_geometry(QWidget& window)
{
    QRect frame = window.frameGeometry();
    frame.moveCenter(window.screen()->availableGeometry().center());
    // For a top-level widget, move() positions the frame's corner, not the content's.
    window.move(frame.topLeft());
}

void place_on_screen(TorvikWindow& window)
{
    // A 628-pixel frame around 600 pixels of content gives 28, leaving 1052 of 1080 available.
    int frame_height = window.frameGeometry().height() - window.height();
    // Some window managers add the frame only after the window is mapped.
    if (frame_height <= 0)
        frame_height = window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    window.fit_to_available_height(window.screen()->availableGeometry().height() - frame_height);
    centre_on_available_geometry(window);
}

} // namespace torvik::ui
