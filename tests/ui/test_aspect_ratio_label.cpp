// The logo label: a picture scaled into the label with its aspect ratio, centred, always
// scaled from the picture as given.

#include <QTest>

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "ui/aspect_ratio_pixmap_label.h"

using torvik::ui::AspectRatioPixmapLabel;

namespace {

QPixmap solid_picture(QSize size, QColor colour)
{
    QPixmap picture(size);
    picture.fill(colour);
    return picture;
}

// Fine detail that any scaling from an already reduced copy would blur away.
QPixmap detailed_picture()
{
    // Every other pixel is white and the rest vary with their position: (0,0) is white, (1,0) is
    // qRgb(1, 0, 0). At 200 by 100 the largest values are 199 for x and 198 for y * 2, so they fit
    // a colour channel.
    QImage image(200, 100, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, ((x + y) % 2 == 0) ? qRgb(255, 255, 255) : qRgb(x, y * 2, 0));
    return QPixmap::fromImage(image);
}

// Shown as a top-level window: a hidden widget gets its resize events only when shown.
void show_at(AspectRatioPixmapLabel& label, QSize size)
{
    // The size is set before showing so that the label appears with it, and it is compared
    // afterwards because a window system may grant another. A failure here leaves only this
    // helper, not the test that called it.
    label.resize(size);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QCOMPARE(label.size(), size);
}

} // namespace

class TestAspectRatioLabel : public QObject {
    Q_OBJECT

private slots:
    void picture_fits_the_label_with_its_aspect_ratio_data()
    {
        // The picture is 200 by 100, and the smaller of the two ratios decides. For a 400 by 100
        // label they are 2 and 1, so it stays 200 by 100; for 400 by 400 they are 2 and 4, so it
        // becomes 400 by 200.
        QTest::addColumn<QSize>("label");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("wide label: height decides") << QSize(400, 100) << QSize(200, 100);
        QTest::newRow("square label: width decides, scaled up")
            << QSize(400, 400) << QSize(400, 200);
        QTest::newRow("smaller than the picture") << QSize(100, 100) << QSize(100, 50);
        QTest::newRow("same shape") << QSize(300, 150) << QSize(300, 150);
    }

    void picture_fits_the_label_with_its_aspect_ratio()
    {
        QFETCH(QSize, label);
        QFETCH(QSize, shown);
        AspectRatioPixmapLabel subject;
        subject.setPixmap(solid_picture({200, 100}, Qt::red));
        show_at(subject, label);
        QCOMPARE(subject.pixmap().size(), shown);
    }

    void picture_is_centred()
    {
        AspectRatioPixmapLabel subject;
        subject.setPixmap(solid_picture({200, 100}, Qt::red));
        show_at(subject, {400, 400});
        const QImage on_screen = subject.grab().toImage();
        const QRgb red = qRgb(255, 0, 0);
        // In a 400 by 400 label the picture is 400 by 200 and covers rows 100 to 299. Rows 101 and
        // 298 lie just inside its edges, rows 50 and 350 in the empty bands, and column 5 shows
        // that it reaches the side.
        QVERIFY(on_screen.pixel(200, 50) != red);
        QCOMPARE(on_screen.pixel(200, 101), red);
        QCOMPARE(on_screen.pixel(5, 200), red);
        QCOMPARE(on_screen.pixel(200, 298), red);
        QVERIFY(on_screen.pixel(200, 350) != red);
    }

    void shrinking_and_growing_again_keeps_the_detail()
    {
        const QPixmap original = detailed_picture();
        AspectRatioPixmapLabel subject;
        subject.setPixmap(original);
        show_at(subject, {400, 200});
        const QImage before = subject.pixmap().toImage();

        // The label is visible, so resize() delivers its event at once and the pixmap can be
        // checked without waiting.
        subject.resize(20, 10);
        QCOMPARE(subject.pixmap().size(), QSize(20, 10));
        subject.resize(400, 200);

        const QImage after = subject.pixmap().toImage();
        QCOMPARE(after, before);
        // Comparing with a direct scaling of the original also pins the smooth transformation;
        // matching the earlier picture alone would not.
        QCOMPARE(
            after,
            original.scaled(400, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage());
    }

    void picture_given_before_the_first_layout_is_scaled_at_the_first_resize()
    {
        AspectRatioPixmapLabel subject;
        // The label is still hidden, so this resize brings no event yet. The picture is set at 10
        // by 10, and only the showing at 300 by 300 scales it to its final 300 by 150.
        subject.resize(10, 10);
        subject.setPixmap(solid_picture({200, 100}, Qt::red));
        show_at(subject, {300, 300});
        QCOMPARE(subject.pixmap().size(), QSize(300, 150));
    }

    void null_picture_clears_it_for_good()
    {
        AspectRatioPixmapLabel subject;
        subject.setPixmap(solid_picture({200, 100}, Qt::red));
        show_at(subject, {400, 200});
        subject.setPixmap(QPixmap());
        QVERIFY(subject.pixmap().isNull());
        // A label that cleared only the shown pixmap and kept its source would bring the picture
        // back here. Two different sizes are needed, since a resize to the current size sends no
        // event.
        subject.resize(300, 300);
        subject.resize(400, 200);
        QVERIFY(subject.pixmap().isNull());
    }

    void without_a_picture_a_resize_changes_nothing_but_the_size()
    {
        AspectRatioPixmapLabel subject(QStringLiteral("LOGO"));
        QCOMPARE(subject.alignment(), Qt::Alignment(Qt::AlignCenter));
        show_at(subject, {200, 80});
        subject.resize(400, 300);
        QCOMPARE(subject.size(), QSize(400, 300));
        QVERIFY(subject.pixmap().isNull());
        // Setting a pixmap on a QLabel, even a null one, drops its text, so the text survives only
        // if the resize leaves the pixmap alone.
        QCOMPARE(subject.text(), QStringLiteral("LOGO"));
        QCOMPARE(subject.alignment(), Qt::Alignment(Qt::AlignCenter));
    }
};

QTEST_MAIN(TestAspectRatioLabel)
#include "test_aspect_ratio_label.moc"
