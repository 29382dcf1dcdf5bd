#include "ui/window_placement.h"

#include <QRect>
#include <QScreen>
#include <QWidget>

namespace torvik::ui {

void centre_on_available_geometry(QWidget& window)
{
    QRect frame = window.frameGeometry();
    frame.moveCenter(window.screen()->availableGeometry().center());
    window.move(frame.topLeft());
}

} // namespace torvik::ui
