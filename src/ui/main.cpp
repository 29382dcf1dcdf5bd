#include <QApplication>

#include "ui/torvik_window.h"
#include "ui/window_placement.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    torvik::ui::TorvikWindow window;
    window.show();
    torvik::ui::place_on_screen(window);
    return app.exec();
}
