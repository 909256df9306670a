#include "paths/record.h"

#include "text.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace vesk::store {

bool is_integer_kind(FieldKind kind) {
    return kind == FieldKind::u8 || kind == FieldKind::u16 || kind == FieldKind::u32 ||
           kind == FieldKind::i64;
}

std::string_view width_name(FieldKind kind) {
    switch (kind) {
    case FieldKind::u8:
        return "u8";
    case FieldKind::u16:
        return "u16";
    case FieldKind::u32:
        return "u32";
    default:
        return "i64";
    }
}

std::string_view expectation(const Field& field) {
    switch (field.kind) {
    case FieldKind::boolean:
        return "a boolean";
    case FieldKind::text:
        return "a string";
    case FieldKind::text_list:
        return "a sequence";
    case FieldKind::record:
        return field.record().name;
    default:
        return width_name(field.kind);
    }
}

namespace {

uint64_t unsigned_max(FieldKind kind) {
    switch (kind) {
    case FieldKind::u8:
        return std::numeric_limits<uint8_t>::max();
    case FieldKind::u16:
        return std::numeric_limits<uint16_t>::max();
    case FieldKind::u32:
        return std::numeric_limits<uint32_t>::max();
    default:
        return std::numeric_limits<int64_t>::max();
    }
}

} // namespace

bool store_unsigned(const Field& field, void* record, uint64_t value) {
    if (value > unsigned_max(field.kind)) return false;
    switch (field.kind) {
    case FieldKind::u8:
        member_of<uint8_t>(field, record) = static_cast<uint8_t>(value);
        break;
    case FieldKind::u16:
        member_of<uint16_t>(field, record) = static_cast<uint16_t>(value);
        break;
    case FieldKind::u32:
        member_of<uint32_t>(field, record) = static_cast<uint32_t>(value);
        break;
    default:
        member_of<int64_t>(field, record) = static_cast<int64_t>(value);
        break;
    }
    return true;
}

bool store_signed(const Field& field, void* record, int64_t value) {
    if (value >= 0) return store_unsigned(field, record, static_cast<uint64_t>(value));
    if (field.kind != FieldKind::i64) return false;
    member_of<int64_t>(field, record) = value;
    return true;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_integer(std::string_view number, FieldKind kind) {
    return "invalid value: integer `" + std::string(number) + "`, expected " + std::string(width_name(kind));
}

std::string float_found(double value) {
    // The shortest round-trip digits, laid out as a whole number with ".0" below 1e16, as a plain
    // decimal down to 1e-5, and with an exponent beyond that.
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<size_t>(end - buffer));
    std::string text;
    if (ec != std::errc() || sci.find_first_of("ni") != std::string_view::npos) {
        text = std::string(sci); // inf and nan never come out of a parsed document
    } else {
        if (sci.front() == '-') {
            text = "-";
            sci.remove_prefix(1);
        }
        const size_t e = sci.find('e');
        std::string digits(sci.substr(0, e));
        if (digits.size() > 1) digits.erase(1, 1); // the decimal point
        const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
        const int length = static_cast<int>(digits.size());
        const int point = exponent + 1; // digits before the decimal point
        if (point >= length && point <= 16) {
            text += digits + std::string(static_cast<size_t>(point - length), '0') + ".0";
        } else if (point > 0 && point <= 16) {
            text += digits.substr(0, static_cast<size_t>(point)) + "." +
                    digits.substr(static_cast<size_t>(point));
        } else if (point > -5 && point <= 0) {
            text += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
        } else {
            text += digits.substr(0, 1);
            if (length > 1) text += "." + digits.substr(1);
            text += "e" + std::to_string(exponent);
        }
    }
    return "floating point `" + text + "`";
}

std::string string_found(std::string_view text) {
    return "string " + quoted_for_message(text);
}

} // namespace vesk::store
