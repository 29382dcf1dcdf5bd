#pragma once
// Text as the content or attribute value of HTML and XML (the sheet's HTML, the label's SVG).

#include <string>
#include <string_view>

namespace torvik::settings {

inline std::string markup_escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace torvik::settings
