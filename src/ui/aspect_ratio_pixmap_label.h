#pragma once
// A label that shows its picture scaled to the label's size with the aspect ratio kept, and
// scales again from the original on every resize, so shrinking and growing loses no detail.

#include <QLabel>
#include <QPixmap>
#include <optional>

namespace torvik::ui {

class AspectRatioPixmapLabel : public QLabel {
    Q_OBJECT
public:
    // The base label's constructors; the contents are centred.
    explicit AspectRatioPixmapLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    explicit AspectRatioPixmapLabel(const QString& text, QWidget* parent = nullptr,
                                    Qt::WindowFlags flags = {});

    // Hides QLabel::setPixmap for callers that hold this type: the original is kept and the
    // base label only ever sees the scaled copy.
    void setPixmap(const QPixmap& pixmap);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_scaled();

    // The picture as given, unscaled; empty until setPixmap is first called.
    std::optional<QPixmap> _pixmap;
};

} // namespace torvik::ui
