/*
 * Converts between UTF-8 bytes and code points, one code point at a time, and builds display text
 * on top of that. decode() picks the sequence length from the lead byte and narrows the second
 * byte's range where the full range would let forbidden forms in. printable() and escaped() both
 * leave the walk over the text to with_controls() and differ only in what they append for a
 * control character.
 */
#include "settings/utf8.h"

namespace torvik::settings::utf8 {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

} // namespace

std::optional<CodePoint> decode(std::string_view text, std::size_t pos)
{
    if (pos >= text.size())
        return std::nullopt;
    // Past the end this gives 0, which is outside every continuation range, so a sequence cut
    // short fails the same test as a wrong byte.
    const auto byte = [&](std::size_t i) {
        return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return CodePoint{lead, 1};
    // C0 and C1 could only start overlong forms, so they fall through to the final refusal, as do
    // stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!is_continuation(byte(1)))
            return std::nullopt;
        // C3 A9 gives 3 << 6 = 0xC0, and with 0x29 that makes U+00E9.
        return CodePoint{(char32_t{lead} & 0x1F) << 6 | (byte(1) & 0x3F), 2};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 would allow overlong forms below A0, ED the surrogates from A0.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        if (!is_continuation(byte(1), low, high) || !is_continuation(byte(2)))
            return std::nullopt;
        return CodePoint{
            (char32_t{lead} & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 would allow overlong forms below 90, F4 code points above U+10FFFF from 90.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        if (!is_continuation(byte(1), low, high) || !is_continuation(byte(2))
            || !is_continuation(byte(3)))
            return std::nullopt;
        return CodePoint{(char32_t{lead} & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12
                             | char32_t(byte(2) & 0x3F) << 6 | (byte(3) & 0x3F),
                         4};
    }
    return std::nullopt;
}

// The caller must pass a valid code point: a surrogate would come out as three bytes that decode()
// refuses.
void append(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // U+FFFD takes this branch and becomes EF BF BD.
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_control(char32_t code_point)
{
    return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

std::string control_escape(char32_t code_point)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    // Two digits are enough because the highest control character is U+009F.
    return std::string("\\u00") + DIGITS[(code_point >> 4) & 0xF] + DIGITS[code_point & 0xF];
}

std::string printable(std::string_view text)
{
    return with_controls(text, [](std::string& out, char32_t) { append(out, REPLACEMENT); });
}

std::string escaped(std::string_view text)
{
    return with_controls(
        text, [](std::string& out, char32_t code_point) { out += control_escape(code_point); });
}

} // namespace torvik::settings::utf8
