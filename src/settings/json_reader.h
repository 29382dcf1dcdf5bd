#pragma once
// A strict JSON reader (RFC 8259) for files that people edit by hand: every syntax error names
// its line and column, a key that appears twice in one object is an error, objects keep the
// order of their keys, and numbers keep their text so that any size can be judged without
// overflow. A UTF-8 byte order mark at the start is skipped, as RFC 8259 allows. The slips of
// hand editing get messages of their own: a ',' before a closing bracket, a missing ',' (shown
// after the value that lacks it), comments, a file saved as UTF-16 or UTF-32.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace torvik::settings::json {

// Objects and arrays nested deeper than this are refused: the reader recurses once per level.
inline constexpr int MAX_DEPTH = 64;

struct Position {
    int line = 1;
    int column = 1; // in characters (code points), not bytes
};

struct Number {
    std::string text;   // as written
    bool whole = false; // 1.0 and 1e2 are whole; 2.5 and 1e-3 are not
    // Present when the number is whole and below 10^18 in magnitude.
    std::optional<std::int64_t> value;
};

struct Member;

struct Value {
    enum class Kind { Null, Boolean, Number, String, Array, Object };

    Kind kind = Kind::Null;
    Position position;
    bool boolean = false;
    Number number;
    std::string string;          // valid UTF-8
    std::vector<Value> items;    // an array's values
    std::vector<Member> members; // an object's keys and values, in the order of the text

    // The value of a key of this object; null when there is none.
    const Value* find(std::string_view key) const;
};

struct Member {
    std::string key;
    Value value;
};

// what() is "line 3, column 14: expected ',' or '}'".
class SyntaxError : public std::runtime_error {
public:
    SyntaxError(Position position, const std::string& message);
    Position position() const { return position_; }

private:
    Position position_;
};

// The text is not UTF-8 but UTF-16 or UTF-32: what() is "the file is UTF-16; save it as UTF-8".
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One JSON value and nothing after it but white space. A text of more than `max_values` values
// (each array item, object member and the document itself counts) is refused at the first one
// too many, so that the memory a text can take is bounded by the caller, not by the text's
// size: a value takes far more memory than its text. Throws SyntaxError or EncodingError.
Value parse(std::string_view text, std::size_t max_values);

} // namespace torvik::settings::json
