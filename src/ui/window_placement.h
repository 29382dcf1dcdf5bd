#pragma once

class QWidget;

namespace torvik::ui {

class TorvikWindow;

// Moves a shown top-level window so that its frame is centred on the available area (without
// task bars and docks) of the screen it is on. Call after show(): only then is the frame known.
void centre_on_available_geometry(QWidget& window);

// Fits the shown window, frame included, into the available height of its screen (its content
// scrolls where the screen is too low), then centres it.
void place_on_screen(TorvikWindow& window);

} // namespace torvik::ui
