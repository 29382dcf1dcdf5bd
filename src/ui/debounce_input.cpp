/*
 * Reads one optional sign and then ASCII digits by hand, giving up at the first character that
 * does not fit.
 */
#include "debounce_input.h"

namespace torvik::ui {

std::optional<std::uint16_t> parse_debounce_ms(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype pos = 0;
    bool negative = false;
    if (pos < trimmed.size() && (trimmed[pos] == u'+' || trimmed[pos] == u'-')) {
        negative = trimmed[pos] == u'-';
        ++pos;
    }
    // Also catches a lone sign, which leaves no digit to read.
    if (pos == trimmed.size())
        return std::nullopt;
    long value = 0;
    for (; pos < trimmed.size(); ++pos) {
        const char16_t c = trimmed[pos].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > 0xFFFF) // stops long digit runs before they overflow
            return std::nullopt;
    }
    // "-0" passes as 0, "-5" is refused.
    if (negative && value != 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace torvik::ui
