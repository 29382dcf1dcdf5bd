// The window on screens of two heights, on the offscreen platform with a laptop screen of
// 1366x768 and a desktop screen of 1920x1080 (two_screens.json): on the desktop it opens as
// built; on the laptop its frame fits the available area and its content scrolls, with every
// button still in reach of a scroll and a click.

#include <QTest>

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include "dialog_answerer.h"
#include "ui/torvik_window.h"
#include "ui/window_placement.h"

using torvik::test::DialogAnswerer;
using torvik::test::DialogReply;
using torvik::ui::TorvikWindow;

namespace {

// The window's parts from top to bottom, as built.
const QStringList PARTS{"banner",         "logo_container", "connect_widget",
                        "settings_group", "cmd_group",      "bottom_widget"};

const QStringList BUTTONS{"btn_connect", "btn_disconnect", "info_btn", "btn_apply", "btn_reset"};

QScreen* screen_named(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// Shows the window on the screen and places it as the program does.
void open_on(TorvikWindow& window, QScreen* screen)
{
    window.setScreen(screen);
    window.move(screen->geometry().topLeft());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    torvik::ui::place_on_screen(window);
    QCOMPARE(window.screen(), screen);
    // A layout set up anew takes its place in the event loop, as in the program.
    if (auto* scroll = window.findChild<QScrollArea*>())
        QTRY_COMPARE(scroll->geometry(), window.rect());
}

QStringList parts_of(const QLayout& layout)
{
    QStringList parts;
    for (int i = 0; i < layout.count(); ++i)
        if (QWidget* widget = layout.itemAt(i)->widget())
            parts << widget->objectName();
    return parts;
}

QString rect_text(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// The logo, not its stand-in text: it keeps the content from getting narrower.
bool logo_shown(const TorvikWindow& window)
{
    const auto* logo = window.findChild<QLabel*>(QStringLiteral("logo_lbl"));
    return logo != nullptr && !logo->pixmap().isNull();
}

void check_frame_centred_inside(const TorvikWindow& window, const QScreen& screen)
{
    const QRect available = screen.availableGeometry();
    const QRect frame = window.frameGeometry();
    QVERIFY2(available.contains(frame),
             qPrintable(rect_text(frame) + QStringLiteral(" outside ") + rect_text(available)));
    QVERIFY2(
        (frame.center() - available.center()).manhattanLength() <= 2,
        qPrintable(rect_text(frame) + QStringLiteral(" not centred in ") + rect_text(available)));
}

} // namespace

class WindowPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QScreen* laptop = screen_named(QStringLiteral("laptop"));
        QScreen* desktop = screen_named(QStringLiteral("desktop"));
        QVERIFY2(laptop && desktop, "needs QT_QPA_PLATFORM=offscreen:configfile=two_screens.json");
        QCOMPARE(laptop->availableGeometry(), QRect(0, 0, 1366, 768));
        QCOMPARE(desktop->availableGeometry(), QRect(1366, 0, 1920, 1080));
    }

    void tall_screen_leaves_the_window_as_built()
    {
        QScreen* desktop = screen_named(QStringLiteral("desktop"));
        TorvikWindow window;
        open_on(window, desktop);

        QVERIFY(logo_shown(window));
        QCOMPARE(window.size(), QSize(620, 820));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(window.findChild<QScrollArea*>() == nullptr);
        QCOMPARE(parts_of(*window.layout()), PARTS);
        check_frame_centred_inside(window, *desktop);
    }

    void low_screen_fits_the_window_and_scrolls_its_content()
    {
        QScreen* laptop = screen_named(QStringLiteral("laptop"));
        TorvikWindow window;
        open_on(window, laptop);

        check_frame_centred_inside(window, *laptop);
        QVERIFY(window.height() < 820);
        QCOMPARE(window.minimumSize(), window.maximumSize());

        auto* scroll = window.findChild<QScrollArea*>();
        QVERIFY(scroll != nullptr);
        QWidget* content = scroll->widget();
        QVERIFY(content != nullptr && content->layout() != nullptr);
        QCOMPARE(parts_of(*content->layout()), PARTS);
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        // The content as wide as the window built, the scroll bar beside it, and nothing cut
        // off at the side, where there is no scrolling.
        QVERIFY(logo_shown(window));
        QCOMPARE(content->width(), 620);
        QCOMPARE(window.width(), 620 + scroll->verticalScrollBar()->width());
        QVERIFY2(content->width() <= scroll->viewport()->width(),
                 qPrintable(QStringLiteral("content %1 wide, viewport %2")
                                .arg(content->width())
                                .arg(scroll->viewport()->width())));
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    }

    void low_screen_keeps_every_button_in_reach()
    {
        QScreen* laptop = screen_named(QStringLiteral("laptop"));
        TorvikWindow window;
        open_on(window, laptop);
        auto* scroll = window.findChild<QScrollArea*>();
        QVERIFY(scroll != nullptr);

        // From the top, the bottom buttons are out of view: they need the scroll.
        scroll->verticalScrollBar()->setValue(0);
        auto* reset = window.findChild<QPushButton*>(QStringLiteral("btn_reset"));
        QVERIFY(reset->mapTo(scroll->viewport(), QPoint(0, 0)).y() >= scroll->viewport()->height());

        // Each enabled button says it was clicked with a message box ("TORVIK 2 not found.",
        // the mode information, "Not connected." twice).
        DialogAnswerer answerer;
        for (const QString& name : BUTTONS) {
            auto* button = window.findChild<QPushButton*>(name);
            QVERIFY(button != nullptr);
            scroll->ensureWidgetVisible(button);
            // Only vertically: there is no scroll bar to take the content back sideways.
            QCOMPARE(scroll->horizontalScrollBar()->value(), 0);
            const QRect in_viewport(button->mapTo(scroll->viewport(), QPoint(0, 0)),
                                    button->size());
            QVERIFY2(scroll->viewport()->rect().contains(in_viewport),
                     qPrintable(name + QStringLiteral(" at ") + rect_text(in_viewport)));
            QVERIFY(button->isVisible());
            // A click at its centre, as the window system delivers it, lands on the button.
            const QPoint centre = button->mapTo(&window, button->rect().center());
            QCOMPARE(window.childAt(centre), button);
            if (!button->isEnabled())
                continue;
            answerer.then(DialogReply::press(QMessageBox::Ok));
            QSignalSpy clicked(button, &QPushButton::clicked);
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
            QCOMPARE(clicked.count(), 1);
        }
        QCOMPARE(answerer.shown().size(), 4);
        QCOMPARE(answerer.pending(), 0);
    }
};

QTEST_MAIN(WindowPlacementTest)
#include "test_window_placement.moc"
