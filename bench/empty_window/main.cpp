// The toolkit's own floor for the start-up benchmark: one empty widget of the configuration
// window's fixed size, shown by a QApplication that runs its event loop. With the argument
// "text" the widget holds one label, the floor of any window that shows text: the font
// database is set up and one font is loaded, which the empty widget never needs.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty window"));
    window.setFixedSize(620, 820);
    if (argc > 1 && std::strcmp(argv[1], "text") == 0)
        new QLabel(QStringLiteral("Disconnected"), &window);
    window.show();
    return app.exec();
}
