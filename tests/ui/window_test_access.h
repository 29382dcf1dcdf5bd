#pragma once
// Reaches the window's editing state where the tests need a state that only a device would
// bring about: a configuration read into the editor, an open port.

#include <memory>
#include <utility>

#include "ui/torvik_window.h"

namespace torvik::ui {

struct TorvikWindowTestAccess {
    static void set_config_loaded(TorvikWindow& window) { window.has_loaded_config = true; }
    static void set_loading(TorvikWindow& window, bool loading) { window.loading = loading; }
    static void attach_port(TorvikWindow& window, std::unique_ptr<device::SerialPort> port)
    {
        window.ser = std::move(port);
    }
};

}  // namespace torvik::ui
