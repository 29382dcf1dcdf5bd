#pragma once
// The debounce times as the operator types them into free-text fields.

#include <QString>

#include <cstdint>
#include <optional>

namespace torvik::ui {

// A whole number of milliseconds from 0 to 65535: blanks around it and one leading sign are
// accepted ("+5", " -0 "); empty text, fractions, exponents, hex, letters, digits of other
// scripts and values outside the range are not.
std::optional<std::uint16_t> parse_debounce_ms(const QString& text);

} // namespace torvik::ui
