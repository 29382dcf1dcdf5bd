#pragma once
// The protocol's tables hold UTF-8 string views; the widgets take QStrings.

#include <QString>

#include <string_view>

namespace torvik::ui {

inline QString to_qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace torvik::ui
