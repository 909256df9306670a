#include "paths/text_reader.h"

#include <charconv>
#include <vector>

namespace vesk::store {
namespace {

struct Fault {
    std::string message;
};

// A number as the text wrote it: an integer that fits 64 bits, or else a double.
struct Number {
    enum Kind { positive, negative, floating } kind;
    uint64_t magnitude = 0;
    int64_t negative_value = 0;
    double floating_value = 0;
    std::string text; // the integer in decimal, sign included
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads by recursive descent over the record description (whose depth is fixed); values that name no
// member are skipped without recursion, so they may nest to any depth.
class TextReader {
public:
    explicit TextReader(std::string_view text) : _text(text) {}

    void read_document(const RecordType& type, void* out) {
        read_record(type, out);
        if (peek_after_blanks()) fail_here("trailing characters");
    }

private:
    std::string_view _text;
    size_t _i = 0;

    // Positions: `fail` counts the bytes taken in so far, `fail_here` the byte under the cursor too.
    [[noreturn]] void fail_at(size_t end, const std::string& message) const {
        size_t line_start = 0;
        size_t line = 1;
        for (size_t k = 0; k < end; ++k) {
            if (_text[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        throw Fault{message + " at line " + std::to_string(line) + " column " +
                    std::to_string(end - line_start)};
    }
    [[noreturn]] void fail(const std::string& message) const { fail_at(_i, message); }
    [[noreturn]] void fail_here(const std::string& message) const {
        fail_at(std::min(_text.size(), _i + 1), message);
    }

    bool at_end() const { return _i >= _text.size(); }
    std::optional<char> peek() const { return at_end() ? std::nullopt : std::optional<char>(_text[_i]); }

    std::optional<char> peek_after_blanks() {
        while (!at_end()) {
            const char c = _text[_i];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
            ++_i;
        }
        return std::nullopt;
    }

    char peek_value_start() {
        const auto c = peek_after_blanks();
        if (!c) fail_here("EOF while parsing a value");
        return *c;
    }

    // --- records ---

    void read_record(const RecordType& type, void* out) {
        const char c = peek_value_start();
        if (c == '[') {
            ++_i;
            read_record_elements(type, out);
            end_array();
        } else if (c == '{') {
            ++_i;
            read_record_members(type, out);
            end_object();
        } else {
            wrong_type(type.name);
        }
    }

    void read_record_elements(const RecordType& type, void* out) {
        bool first = true;
        for (const Field& field : type.fields) {
            if (!next_element(first)) return;
            read_member(field, out);
        }
    }

    void read_record_members(const RecordType& type, void* out) {
        std::vector<bool> seen(type.fields.size());
        bool first = true;
        while (next_key(first)) {
            const std::string key = read_string_body();
            size_t index = 0;
            while (index < type.fields.size() && type.fields[index].name != key)
                ++index;
            if (index < type.fields.size() && seen[index]) {
                peek_after_blanks();
                fail("duplicate field `" + key + "`");
            }
            expect_colon();
            if (index < type.fields.size()) {
                seen[index] = true;
                read_member(type.fields[index], out);
            } else {
                skip_value();
            }
        }
    }

    void read_member(const Field& field, void* out) {
        switch (field.kind) {
        case FieldKind::boolean:
            member_of<bool>(field, out) = read_bool();
            break;
        case FieldKind::text:
            member_of<std::string>(field, out) = read_text();
            break;
        case FieldKind::text_list:
            member_of<std::vector<std::string>>(field, out) = read_text_list();
            break;
        case FieldKind::record:
            read_record(field.record(), field.locate(out));
            break;
        default:
            read_integer(field, out);
            break;
        }
    }

    // --- members ---

    void read_integer(const Field& field, void* out) {
        const char c = peek_value_start();
        if (c != '-' && !is_digit(c)) wrong_type(expectation(field));
        const Number n = read_number();
        switch (n.kind) {
        case Number::positive:
            if (!store_unsigned(field, out, n.magnitude)) fail(invalid_integer(n.text, field.kind));
            break;
        case Number::negative:
            if (!store_signed(field, out, n.negative_value)) fail(invalid_integer(n.text, field.kind));
            break;
        case Number::floating:
            fail(invalid_type(float_found(n.floating_value), expectation(field)));
        }
    }

    bool read_bool() {
        const char c = peek_value_start();
        if (c == 't') {
            ++_i;
            read_ident("rue");
            return true;
        }
        if (c == 'f') {
            ++_i;
            read_ident("alse");
            return false;
        }
        wrong_type("a boolean");
    }

    std::string read_text() {
        if (peek_value_start() != '"') wrong_type("a string");
        ++_i;
        return read_string_body();
    }

    std::vector<std::string> read_text_list() {
        if (peek_value_start() != '[') wrong_type("a sequence");
        ++_i;
        std::vector<std::string> list;
        bool first = true;
        while (next_element(first))
            list.push_back(read_text());
        end_array();
        return list;
    }

    // The wrong-type fault for the value under the cursor, which is taken in first unless it is an
    // array or an object (then the position is the byte before its bracket).
    [[noreturn]] void wrong_type(std::string_view expected) {
        std::string found;
        const char c = peek_value_start();
        switch (c) {
        case 'n':
        case 't':
        case 'f':
            found = read_literal(c);
            break;
        case '"':
            ++_i;
            found = string_found(read_string_body());
            break;
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default: {
            if (c != '-' && !is_digit(c)) fail_here("expected value");
            const Number n = read_number();
            found = n.kind == Number::floating ? float_found(n.floating_value) : "integer `" + n.text + "`";
        }
        }
        fail(invalid_type(found, expected));
    }

    // --- structure ---

    // Before an element of an array: false at its closing bracket (left for end_array).
    bool next_element(bool& first) {
        auto c = peek_after_blanks();
        if (!c) fail_here("EOF while parsing a list");
        if (*c == ']') return false;
        if (!first) {
            if (*c != ',') fail_here("expected `,` or `]`");
            ++_i;
            c = peek_after_blanks();
            if (!c) fail_here("EOF while parsing a value");
            if (*c == ']') fail_here("trailing comma");
        }
        first = false;
        return true;
    }

    // Before a key of an object: false at its closing brace; otherwise the key's opening quote is taken.
    bool next_key(bool& first) {
        auto c = peek_after_blanks();
        if (!c) fail_here("EOF while parsing an object");
        if (*c == '}') return false;
        if (!first) {
            if (*c != ',') fail_here("expected `,` or `}`");
            ++_i;
            c = peek_after_blanks();
        }
        first = false;
        if (!c) fail_here("EOF while parsing a value");
        if (*c == '}') fail_here("trailing comma");
        if (*c != '"') fail_here("key must be a string");
        ++_i;
        return true;
    }

    void expect_colon() {
        const auto c = peek_after_blanks();
        if (!c) fail_here("EOF while parsing an object");
        if (*c != ':') fail_here("expected `:`");
        ++_i;
    }

    // An array whose elements have all been read: its closing bracket, or a fault for what follows.
    void end_array() {
        const auto c = peek_after_blanks();
        if (!c) fail_here("EOF while parsing a list");
        if (*c == ']') {
            ++_i;
            return;
        }
        if (*c == ',') {
            ++_i;
            const auto d = peek_after_blanks();
            if (d && *d == ']') fail_here("trailing comma");
        }
        fail_here("trailing characters");
    }

    void end_object() {
        const auto c = peek_after_blanks();
        if (!c) fail_here("EOF while parsing an object");
        if (*c == '}') {
            ++_i;
            return;
        }
        fail_here(*c == ',' ? "trailing comma" : "trailing characters");
    }

    // Any well-formed value, however deep; only its syntax is checked.
    void skip_value() {
        std::vector<char> open; // the closing bracket of each array or object we are in
        for (;;) {
            const char c = peek_value_start();
            bool opened = false;
            switch (c) {
            case 'n':
            case 't':
            case 'f':
                read_literal(c);
                break;
            case '"':
                ++_i;
                read_string_body();
                break;
            case '[':
            case '{': {
                ++_i;
                const char close = c == '[' ? ']' : '}';
                const auto d = peek_after_blanks();
                if (!d) fail_here(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
                if (*d == close) {
                    ++_i;
                    break;
                }
                open.push_back(close);
                if (c == '{') {
                    if (*d != '"') fail_here("key must be a string");
                    skip_key();
                }
                opened = true;
                break;
            }
            default:
                if (c != '-' && !is_digit(c)) fail_here("expected value");
                read_number();
            }
            if (opened) continue;
            if (!close_or_continue(open)) return;
        }
    }

    // After a value inside skipped arrays and objects: closes what ends here and moves on to the next
    // element; false once the outermost value is complete.
    bool close_or_continue(std::vector<char>& open) {
        while (!open.empty()) {
            const char close = open.back();
            const auto c = peek_after_blanks();
            if (!c) fail_here(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (*c == close) {
                ++_i;
                open.pop_back();
                continue;
            }
            if (*c != ',') fail_here(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
            ++_i;
            const auto d = peek_after_blanks();
            if (!d) fail_here("EOF while parsing a value");
            if (*d == ']' || *d == '}') {
                if (*d == close) fail_here("trailing comma");
                if (close == ']') fail_here("expected value");
            }
            if (close == '}') {
                if (*d != '"') fail_here("key must be a string");
                skip_key();
            }
            return true;
        }
        return false;
    }

    void skip_key() {
        ++_i; // the opening quote
        read_string_body();
        expect_colon();
    }

    // --- scalars ---

    // null, true or false, starting at the cursor; answers how a wrong-type message names it.
    std::string read_literal(char first) {
        ++_i;
        switch (first) {
        case 'n':
            read_ident("ull");
            return "null";
        case 't':
            read_ident("rue");
            return "boolean `true`";
        default:
            read_ident("alse");
            return "boolean `false`";
        }
    }

    void read_ident(std::string_view rest) {
        for (const char expected : rest) {
            if (at_end()) fail("EOF while parsing a value");
            if (_text[_i++] != expected) fail("expected ident");
        }
    }

    Number read_number() {
        const size_t start = _i;
        const bool negative = _text[_i] == '-';
        if (negative) ++_i;
        if (at_end()) fail("EOF while parsing a value");
        const char lead = _text[_i++];
        uint64_t magnitude = 0;
        bool too_long = false;
        if (lead == '0') {
            if (peek() && is_digit(*peek())) fail_here("invalid number");
        } else if (is_digit(lead)) {
            magnitude = static_cast<uint64_t>(lead - '0');
            while (peek() && is_digit(*peek())) {
                const auto digit = static_cast<uint64_t>(*peek() - '0');
                if (!too_long && magnitude > (UINT64_MAX - digit) / 10) too_long = true;
                if (!too_long) magnitude = magnitude * 10 + digit;
                ++_i;
            }
        } else {
            fail("invalid number");
        }
        bool floating = too_long;
        if (peek() == '.') {
            floating = true;
            ++_i;
            const size_t digits = _i;
            while (peek() && is_digit(*peek()))
                ++_i;
            if (_i == digits) fail_here(at_end() ? "EOF while parsing a value" : "invalid number");
        }
        if (peek() == 'e' || peek() == 'E') {
            floating = true;
            ++_i;
            if (peek() == '+' || peek() == '-') ++_i;
            if (at_end()) fail("EOF while parsing a value");
            if (!is_digit(_text[_i++])) fail("invalid number");
            while (peek() && is_digit(*peek()))
                ++_i;
        }
        const std::string_view text = _text.substr(start, _i - start);
        Number n{Number::positive};
        n.text = std::string(text);
        if (floating) {
            n.kind = Number::floating;
            n.floating_value = to_double(text);
        } else if (!negative) {
            n.magnitude = magnitude;
        } else if (magnitude >= 1 && magnitude <= (uint64_t{1} << 63)) {
            n.kind = Number::negative;
            n.negative_value = static_cast<int64_t>(0 - magnitude);
        } else {
            // -0, and negative integers beyond 64 bits, are floating point.
            n.kind = Number::floating;
            n.floating_value = magnitude == 0 ? -0.0 : to_double(text);
        }
        return n;
    }

    double to_double(std::string_view text) {
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc::result_out_of_range) {
            if (overflows(text)) fail("number out of range");
            return text.front() == '-' ? -0.0 : 0.0;
        }
        return value;
    }

    // For a number out of the double's range: whether it is too large (rather than too small).
    static bool overflows(std::string_view text) {
        const size_t e = text.find_first_of("eE");
        const std::string_view mantissa = text.substr(0, e);
        long long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = text.substr(e + 1);
            const bool minus = digits.front() == '-';
            if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
            for (const char d : digits)
                exponent = std::min(exponent * 10 + (d - '0'), 100000LL);
            if (minus) exponent = -exponent;
        }
        // Position of the first significant digit relative to the decimal point.
        long long place = 0;
        const size_t point = mantissa.find('.');
        const size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
        const size_t first = mantissa.find_first_of("123456789");
        if (first == std::string_view::npos) return false;
        place = first < int_end ? static_cast<long long>(int_end - first)
                                : -static_cast<long long>(first - int_end) + 1;
        return place + exponent > 0;
    }

    // A string after its opening quote, through its closing quote; escapes resolved.
    std::string read_string_body() {
        std::string out;
        for (;;) {
            const size_t start = _i;
            while (!at_end()) {
                const auto c = static_cast<unsigned char>(_text[_i]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++_i;
            }
            out.append(_text.substr(start, _i - start));
            if (at_end()) fail("EOF while parsing a string");
            const char c = _text[_i++];
            if (c == '"') return out;
            if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
            read_escape(out);
        }
    }

    void read_escape(std::string& out) {
        if (at_end()) fail("EOF while parsing a string");
        switch (_text[_i++]) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u':
            read_unicode_escape(out);
            break;
        default:
            fail("invalid escape");
        }
    }

    void read_unicode_escape(std::string& out) {
        const char32_t high = read_hex4();
        if (high >= 0xDC00 && high <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (high < 0xD800 || high > 0xDBFF) {
            append_utf8(out, high);
            return;
        }
        for (const char expected : {'\\', 'u'}) {
            if (at_end()) fail("EOF while parsing a string");
            if (_text[_i++] != expected) fail("unexpected end of hex escape");
        }
        const char32_t low = read_hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
        append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
    }

    char32_t read_hex4() {
        if (_text.size() - _i < 4) {
            _i = _text.size();
            fail("EOF while parsing a string");
        }
        char32_t value = 0;
        bool valid = true;
        for (int k = 0; k < 4; ++k) {
            const int digit = hex_value(_text[_i + k]);
            valid = valid && digit >= 0;
            value = value * 16 + static_cast<char32_t>(digit < 0 ? 0 : digit);
        }
        _i += 4;
        if (!valid) fail("invalid escape");
        return value;
    }
};

} // namespace

std::optional<std::string> read_record_text(std::string_view text, const RecordType& type, void* out) {
    try {
        TextReader(text).read_document(type, out);
        return std::nullopt;
    } catch (const Fault& fault) {
        return fault.message;
    }
}

} // namespace vesk::store
