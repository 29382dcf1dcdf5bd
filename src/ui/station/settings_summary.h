#pragma once
// What a settings file sets, in the words of `torvikctl sheet`: mode, Rapid Mode, the two
// debounce times, and each button's message with its bytes.

#include <QGroupBox>

#include <array>

#include "protocol/box_settings.h"

class QLabel;

namespace torvik::ui::station {

class SettingsSummary : public QGroupBox {
public:
    explicit SettingsSummary(QWidget* parent = nullptr);

    void show_settings(const protocol::BoxSettings& settings);
    void clear();

    // The texts shown, one line each ("MIDI mode: MSC", "GO: Note On, ... (90 3C 7F)"), for
    // the tests and the accessibility tree.
    QStringList lines() const;

private:
    std::array<QLabel*, 4> values_{}; // mode, Rapid Mode, press and scroll debounce
    std::array<QLabel*, 4> names_{};
    std::array<QLabel*, protocol::BUTTON_COUNT> messages_{};
    std::array<QLabel*, protocol::BUTTON_COUNT> bytes_{};
    QLabel* note_ = nullptr;
};

} // namespace torvik::ui::station
