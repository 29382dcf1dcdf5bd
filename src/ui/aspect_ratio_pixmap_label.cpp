/*
 * Keeps the unscaled picture in _pixmap and gives the base label a fresh copy from show_scaled(),
 * both when a picture is set and after a resize.
 */
#include "ui/aspect_ratio_pixmap_label.h"

namespace torvik::ui {

AspectRatioPixmapLabel::AspectRatioPixmapLabel(QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
{
    setAlignment(Qt::AlignCenter);
}

AspectRatioPixmapLabel::AspectRatioPixmapLabel(const QString& text, QWidget* parent,
                                               Qt::WindowFlags flags)
    : QLabel(text, parent, flags)
{
    setAlignment(Qt::AlignCenter);
}

void AspectRatioPixmapLabel::setPixmap(const QPixmap& pixmap)
{
    _pixmap = pixmap;
    if (pixmap.isNull())
        QLabel::setPixmap(pixmap);
    else
        show_scaled();
}

void AspectRatioPixmapLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A resize can come before the first setPixmap() or after a null picture; there is nothing to
    // scale then.
    if (_pixmap && !_pixmap->isNull())
        show_scaled();
}

void AspectRatioPixmapLabel::show_scaled()
{
    QLabel::setPixmap(_pixmap->scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace torvik::ui
