/*
 * Reads the text of a settings file as strict JSON into a tree of Value objects and reports the
 * first mistake with its line and column. parse turns away UTF-16 and UTF-32 text, then a Parser
 * walks the rest by recursive descent: parse_value looks at one character and hands over to the
 * object, array, string, number or literal reader. These share a byte offset and a line and
 * column, which must move together or messages point to the wrong place. Nothing is repaired or
 * skipped, and an exception ends the parse without a partial result.
 */
#include "settings/json_reader.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "settings/utf8.h"

namespace torvik::settings::json {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// Whole numbers with more digits than this get no value: every range the files use is far
// smaller, and 18 digits always fit an int64_t.
constexpr std::int64_t MAX_VALUE_DIGITS = 18;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives four upper-case digits and drops higher bits. The callers pass control characters, single
// bytes and surrogates, all of which fit.
std::string hex4(char32_t code_point)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4)
        text += DIGITS[(code_point >> shift) & 0xF];
    return text;
}

// Text digits, a decimal exponent and a sign: a value of any size, judged without arithmetic
// on the value itself.
Number classify_number(std::string_view text)
{
    // Relies on parse_number having checked the grammar, which is why the character after '-' or
    // 'e' is read without a bounds test. "-1.50e3" shows the path: digits 150 with exponent -2,
    // then 1 after the written exponent, then digits 15 with exponent 2 once the zero is stripped,
    // so the value is -1500.
    std::size_t pos = 0;
    const bool negative = text[pos] == '-';
    if (negative)
        ++pos;
    std::string digits;
    for (; pos < text.size() && is_digit(text[pos]); ++pos)
        digits += text[pos];
    std::int64_t exponent = 0;
    if (pos < text.size() && text[pos] == '.')
        for (++pos; pos < text.size() && is_digit(text[pos]); ++pos) {
            // A fraction digit joins the others and the exponent drops by one to make up for it:
            // 1.25 becomes 125 with exponent -2.
            digits += text[pos];
            --exponent;
        }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        const bool exponent_negative = text[pos] == '-';
        if (text[pos] == '-' || text[pos] == '+')
            ++pos;
        // Saturates: the text is far shorter than the limit, so a saturated exponent decides
        // the outcome the same way the exact one would.
        constexpr std::int64_t LIMIT = 1'000'000'000'000;
        std::int64_t written = 0;
        // The cap applies after each digit, so the product stays near 10^13 and cannot overflow
        // however long the exponent is.
        for (; pos < text.size(); ++pos)
            written = std::min(LIMIT, written * 10 + (text[pos] - '0'));
        exponent += exponent_negative ? -written : written;
    }

    // Zero in any spelling, such as -0 or 0.00e5, is whole with value 0. Returning here also
    // guarantees that the search for the last nonzero digit below finds one.
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return {std::string(text), true, 0};
    digits.erase(0, first);
    const auto last = digits.find_last_not_of('0');
    // Trailing zeros move into the exponent, so 2.0 goes from 20 with exponent -1 to 2 with
    // exponent 0 and counts as whole.
    exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
    digits.erase(last + 1);

    Number number{std::string(text), exponent >= 0, std::nullopt};
    // Digits plus exponent is the length of the number written out. 1e17 has 18 digits and gets a
    // value; 1e18 has 19 and stays whole without one. The test also keeps the multiplying loop
    // below to at most 17 rounds.
    if (number.whole && static_cast<std::int64_t>(digits.size()) + exponent <= MAX_VALUE_DIGITS) {
        std::int64_t value = 0;
        for (const char digit : digits)
            value = value * 10 + (digit - '0');
        for (std::int64_t i = 0; i < exponent; ++i)
            value *= 10;
        number.value = negative ? -value : value;
    }
    return number;
}

class Parser {
public:
    Parser(std::string_view text, std::size_t max_values) : text_(text), max_values_(max_values)
    {
        // Only the byte offset moves past the mark, so columns are counted from the first visible
        // character.
        if (text_.starts_with(BYTE_ORDER_MARK))
            pos_ = BYTE_ORDER_MARK.size();
    }

    Value parse_document()
    {
        skip_white_space();
        // Tested apart from parse_value so that a file of nothing but white space gets its own
        // message.
        if (at_end())
            fail("the file is empty");
        Value value = parse_value(0);
        skip_white_space();
        // A document is one value. For "{} x" the error points at the x, because the white space
        // before it has been passed.
        if (!at_end())
            fail("expected the end of the file after " + end_of(value) + hint());
        return value;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    // Needs at_end() to be false; callers test that first.
    char peek() const { return text_[pos_]; }

    [[noreturn]] void fail(const std::string& message) const { fail_at(position_, message); }
    // For mistakes noticed late, where the message should point to an earlier place than the
    // current one.
    [[noreturn]] static void fail_at(Position position, const std::string& message)
    {
        throw SyntaxError(position, message);
    }

    // One ASCII character of the syntax (never a line break).
    void advance()
    {
        ++pos_;
        ++position_.column;
    }

    void skip_white_space()
    {
        // A line break moves the offset like other white space but restarts the column. In a CR LF
        // pair the CR adds a column that the LF resets, so the pair counts as one line. On break
        // the offset stays on the first other character.
        for (; !at_end(); ++pos_) {
            const char c = peek();
            if (c == '\n') {
                ++position_.line;
                position_.column = 1;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++position_.column;
            } else {
                break;
            }
        }
        // White space is where a comment would go; '/' starts nothing else outside text.
        if (text_.substr(pos_).starts_with("//") || text_.substr(pos_).starts_with("/*"))
            fail("comments are not allowed in a settings file");
    }

    // What to add to "expected ..." for the common slips of hand-edited files.
    std::string hint() const
    {
        if (at_end())
            return ", but the file ends";
        // Typographic quotes take several bytes, so the whole character is decoded. Bytes that do
        // not decode simply get no hint about them.
        const auto found = utf8::decode(text_, pos_);
        if (found
            && (found->value == 0x201C || found->value == 0x201D || found->value == 0x2018
                || found->value == 0x2019))
            return "; use straight double quotes (\"), not typographic ones";
        if (peek() == '\'')
            return "; text and keys take double quotes (\"), not single ones";
        return {};
    }

    static std::string end_of(const Value& value)
    {
        if (value.kind == Value::Kind::Object)
            return "the closing '}'";
        if (value.kind == Value::Kind::Array)
            return "the closing ']'";
        return "the value";
    }

    Value parse_value(int depth)
    {
        if (at_end())
            fail("expected a value" + hint());
        // Counts containers as well as their contents, over the whole document: {"a":[1,2]} is 4
        // values. Counting before the value is read stops an oversized file early.
        if (++values_ > max_values_)
            fail("more than " + std::to_string(max_values_)
                 + " values, far more than a settings file holds");
        Value value;
        value.position = position_;
        const char c = peek();
        if (c == '{' || c == '[') {
            // The outermost value has depth 0, so MAX_DEPTH nested containers are accepted and one
            // more is refused. This bounds the recursion through parse_object and parse_array.
            if (depth == MAX_DEPTH)
                fail("objects and lists are nested more than " + std::to_string(MAX_DEPTH)
                     + " levels deep");
            if (c == '{')
                parse_object(value, depth + 1);
            else
                parse_array(value, depth + 1);
        } else if (c == '"') {
            value.kind = Value::Kind::String;
            value.string = parse_string();
        } else if (c == '-' || is_digit(c)) {
            value.kind = Value::Kind::Number;
            value.number = parse_number();
        } else if (literal("true")) {
            value.kind = Value::Kind::Boolean;
            value.boolean = true;
        } else if (literal("false")) {
            value.kind = Value::Kind::Boolean;
        } else if (!literal("null")) {
            // Catches bare words and spellings such as True. The cast matters because isalpha is
            // undefined for negative char values, which bytes above 127 can be.
            if (std::isalpha(static_cast<unsigned char>(c)) != 0)
                fail("expected a value; text is written in double quotes (\"), "
                     "true, false and null in lower case");
            fail("expected a value" + hint());
        }
        return value;
    }

    bool literal(std::string_view word)
    {
        // Compares only the start of the text: "trueish" is read as true, and the caller then
        // objects to the rest.
        if (!text_.substr(pos_).starts_with(word))
            return false;
        pos_ += word.size();
        position_.column += static_cast<int>(word.size());
        return true;
    }

    // Expects the offset on '{', and depth is the level of the member values. Members keep the
    // order of the file.
    void parse_object(Value& object, int depth)
    {
        object.kind = Value::Kind::Object;
        advance(); // {
        skip_white_space();
        if (!at_end() && peek() == '}') {
            advance();
            return;
        }
        std::unordered_set<std::string> keys;
        for (;;) {
            skip_white_space();
            if (at_end() || peek() != '"') {
                // An empty object has returned above, so a '}' here can only follow a ','.
                if (!at_end() && peek() == '}')
                    fail("remove the ',' before '}'");
                fail("expected a key in double quotes" + hint());
            }
            // Taken before the key is read, so the duplicate message points to its opening quote.
            const Position key_position = position_;
            std::string key = parse_string();
            // Inserts a copy, which leaves key intact for the message and for the move into
            // members.
            if (!keys.insert(key).second)
                fail_at(key_position, "the key " + quoted_key(key) + " appears twice");
            skip_white_space();
            if (at_end() || peek() != ':')
                fail("expected ':' after the key" + hint());
            advance();
            skip_white_space();
            Value value = parse_value(depth);
            object.members.push_back({std::move(key), std::move(value)});
            const Position after_value = position_;
            skip_white_space();
            if (!at_end() && peek() == ',') {
                advance();
                continue;
            }
            if (!at_end() && peek() == '}') {
                advance();
                return;
            }
            // The next key: the ',' is missing where the value ends, not where the key starts.
            if (!at_end() && peek() == '"')
                fail_at(after_value, "expected ',' after the value");
            fail("expected ',' or '}'" + hint());
        }
    }

    // Works like parse_object without the keys: the offset is on '[' at the start and just past
    // ']' on return.
    void parse_array(Value& array, int depth)
    {
        array.kind = Value::Kind::Array;
        advance(); // [
        skip_white_space();
        if (!at_end() && peek() == ']') {
            advance();
            return;
        }
        for (;;) {
            skip_white_space();
            // Reached with ']' only after a ',', since the empty list has returned above.
            if (!at_end() && peek() == ']')
                fail("remove the ',' before ']'");
            array.items.push_back(parse_value(depth));
            const Position after_value = position_;
            skip_white_space();
            if (!at_end() && peek() == ',') {
                advance();
                continue;
            }
            if (!at_end() && peek() == ']') {
                advance();
                return;
            }
            // For [1 2] the message points just behind the 1, where the ',' belongs, not at the 2.
            if (!at_end() && starts_value(peek()))
                fail_at(after_value, "expected ',' after the value");
            fail("expected ',' or ']'" + hint());
        }
    }

    static std::string quoted_key(std::string_view key)
    {
        // Keys in messages are short: a key that is not is shown by its start.
        constexpr std::size_t SHOWN = 40;
        // Cuts before escaping, so the limit counts bytes of the key itself and the text shown can
        // be longer.
        std::string shown = utf8::escaped(key.substr(0, SHOWN));
        return "\"" + shown + (key.size() > SHOWN ? "...\"" : "\"");
    }

    // Checks the grammar and moves the position; classify_number then works out the meaning from
    // the same text. Whatever follows the number, as in 12abc, is left for the caller to reject.
    Number parse_number()
    {
        const std::size_t start = pos_;
        const Position start_position = position_;
        if (peek() == '-') {
            advance();
            if (at_end() || !is_digit(peek()))
                fail("expected a digit after '-'");
        }
        // A leading 0 stands alone, so 0.5 and 0e1 pass while 07 and -07 are refused with the
        // position of the number's first character.
        if (peek() == '0') {
            advance();
            if (!at_end() && is_digit(peek()))
                fail_at(start_position, "a number does not start with 0 (write 7, not 07)");
        } else {
            skip_digits();
        }
        if (!at_end() && peek() == '.') {
            advance();
            if (at_end() || !is_digit(peek()))
                fail("expected a digit after '.'");
            skip_digits();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-'))
                advance();
            if (at_end() || !is_digit(peek()))
                fail("expected a digit in the exponent");
            skip_digits();
        }
        return classify_number(text_.substr(start, pos_ - start));
    }

    void skip_digits()
    {
        while (!at_end() && is_digit(peek()))
            advance();
    }

    // Expects the offset on the opening quote and returns the text with its escapes resolved, the
    // offset just past the closing quote. Decoding one character at a time checks the UTF-8 along
    // the way.
    std::string parse_string()
    {
        advance(); // "
        std::string out;
        for (;;) {
            if (at_end())
                fail("expected '\"' to close the text, but the file ends");
            const auto decoded = utf8::decode(text_, pos_);
            // hex4 gives four digits and substr(2) keeps the last two, so byte C3 is shown as C3
            // and not 00C3.
            if (!decoded)
                fail("the file is not valid UTF-8 here (byte "
                     + hex4(static_cast<unsigned char>(peek())).substr(2) + ")");
            const char32_t c = decoded->value;
            if (c == '"') {
                advance();
                return out;
            }
            // Comes before the control character test, which would also match line breaks but give
            // a less useful message.
            if (c == '\n' || c == '\r')
                fail("expected '\"' to close the text before the end of the line");
            if (c < 0x20)
                fail("control character U+" + hex4(c)
                     + " inside text; write it as an escape such as \\t or \\u" + hex4(c));
            if (c == '\\') {
                parse_escape(out);
                continue;
            }
            // Copies the bytes unchanged. The offset grows by the encoded length but the column by
            // one, so a two-byte letter counts as one column.
            out.append(text_.substr(pos_, decoded->length));
            pos_ += decoded->length;
            ++position_.column;
        }
    }

    void parse_escape(std::string& out)
    {
        const Position escape_position = position_;
        advance(); // backslash
        if (at_end())
            fail("expected an escape after '\\', but the file ends");
        const char c = peek();
        static constexpr std::string_view SIMPLE = "\"\\/bfnrt";
        static constexpr std::string_view MEANING = "\"\\/\b\f\n\r\t";
        // The two strings run in parallel: 'n' is at index 5 in SIMPLE and the line feed at index
        // 5 in MEANING. A change to one needs the same change in the other.
        if (const auto index = SIMPLE.find(c); index != std::string_view::npos) {
            out += MEANING[index];
            advance();
            return;
        }
        if (c != 'u')
            fail_at(escape_position,
                    "unknown escape; the escapes are \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX");
        advance();
        char32_t code_point = parse_hex4();
        // A second half is refused here because a valid one is consumed below, together with its
        // first half.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF)
            fail_at(escape_position, "\\u" + hex4(code_point)
                                         + " is the second half of a surrogate pair without "
                                           "the first");
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (!text_.substr(pos_).starts_with("\\u"))
                fail_at(escape_position, "\\u" + hex4(code_point)
                                             + " is the first half of a surrogate pair without "
                                               "the second");
            advance();
            advance();
            const char32_t low = parse_hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                fail_at(escape_position, "\\u" + hex4(code_point)
                                             + " is the first half of a surrogate pair without "
                                               "the second");
            // Each half carries 10 bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, code_point);
    }

    // Reads exactly four digits, in either case, and shifts each one in from the right: 00e9 gives
    // 0xE9. A bad digit is reported at its own place, not at the backslash.
    char32_t parse_hex4()
    {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end() || std::isxdigit(static_cast<unsigned char>(peek())) == 0)
                fail("expected four hex digits after \\u");
            const char c = peek();
            const int digit = is_digit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
            value = value << 4 | static_cast<char32_t>(digit);
            advance();
        }
        return value;
    }

    // A character that can only begin a value: after a value, the next item without its ','.
    static bool starts_value(char c)
    {
        return c == '"' || c == '{' || c == '[' || c == '-' || is_digit(c)
               || std::isalpha(static_cast<unsigned char>(c)) != 0;
    }

    // A view, so the caller's text must stay in place until the parse is over.
    std::string_view text_;
    std::size_t max_values_;
    std::size_t values_ = 0;
    // Counts bytes, while position_ counts lines and characters for messages.
    std::size_t pos_ = 0;
    Position position_;
};

// JSON text begins with an ASCII character, so the zero bytes among its first four bytes give
// away UTF-16 and UTF-32 with or without a byte order mark (RFC 4627, section 3).
std::optional<int> wide_encoding_bits(std::string_view text)
{
    // Past the end the result is -1, which is neither zero nor ASCII, so a one-byte file such as 7
    // is not mistaken for UTF-16.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
    };
    // The 32-bit marks must be tested first, because FF FE 00 00 also begins with the UTF-16 mark
    // FF FE.
    if ((byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0)
        || (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF))
        return 32;
    if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))
        return 16;
    const auto ascii = [&](std::size_t i) { return byte(i) > 0 && byte(i) < 0x80; };
    // The same order applies without a mark: 7B 00 00 00 is '{' in UTF-32, yet its first two bytes
    // alone would pass as UTF-16.
    if ((byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && ascii(3))
        || (ascii(0) && byte(1) == 0 && byte(2) == 0 && byte(3) == 0))
        return 32;
    if ((byte(0) == 0 && ascii(1)) || (ascii(0) && byte(1) == 0))
        return 16;
    return std::nullopt;
}

} // namespace

const Value* Value::find(std::string_view key) const
{
    // A linear search in file order. The pointer leads into members, so it is valid only while
    // this Value lives and its members do not change.
    const auto it = std::ranges::find(members, key, &Member::key);
    return it == members.end() ? nullptr : &it->value;
}

SyntaxError::SyntaxError(Position position, const std::string& message)
    : std::runtime_error("line " + std::to_string(position.line) + ", column "
                         + std::to_string(position.column) + ": " + message),
      position_(position)
{}

Value parse(std::string_view text, std::size_t max_values)
{
    // Runs before the Parser, which would otherwise stop at the first odd byte with a message that
    // does not name the real cause.
    if (const auto bits = wide_encoding_bits(text))
        throw EncodingError("the file is UTF-" + std::to_string(*bits) + "; save it as UTF-8");
    return Parser(text, max_values).parse_document();
}

} // namespace torvik::settings::json
