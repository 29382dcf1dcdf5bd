#pragma once

class QWidget;

namespace torvik::ui {

// Moves a shown top-level window so that its frame is centred on the available area (without
// task bars and docks) of the screen it is on. Call after show(): only then is the frame known.
void centre_on_available_geometry(QWidget& window);

} // namespace torvik::ui
