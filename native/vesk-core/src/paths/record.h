// Descriptions of the stored records (settings and identity): their members in declared order, each
// with its name and type. The readers, the pretty writer and the conversion to a reply value are all
// driven by these descriptions, so that every document follows one set of rules.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vesk::store {

enum class FieldKind { u8, u16, u32, i64, boolean, text, text_list, record };

struct RecordType;

struct Field {
    std::string_view name;
    FieldKind kind;
    void* (*locate)(void* record);
    const void* (*locate_const)(const void* record);
    const RecordType& (*record)(); // the member's own record type, for FieldKind::record
};

struct RecordType {
    std::string_view name; // as messages name it, "struct Settings"
    std::span<const Field> fields;
};

namespace detail {

template <typename T> constexpr FieldKind kind_of() {
    if constexpr (std::is_same_v<T, uint8_t>)
        return FieldKind::u8;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return FieldKind::u16;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return FieldKind::u32;
    else if constexpr (std::is_same_v<T, int64_t>)
        return FieldKind::i64;
    else if constexpr (std::is_same_v<T, bool>)
        return FieldKind::boolean;
    else if constexpr (std::is_same_v<T, std::string>)
        return FieldKind::text;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return FieldKind::text_list;
    else
        return FieldKind::record;
}

template <auto Member> struct MemberAccess;
template <typename R, typename T, T R::*Member> struct MemberAccess<Member> {
    using Type = T;
    static void* locate(void* record) { return &(static_cast<R*>(record)->*Member); }
    static const void* locate_const(const void* record) { return &(static_cast<const R*>(record)->*Member); }
};

} // namespace detail

// The description of one member; a member that is itself a record names its type through the static
// function T::record_type().
template <auto Member> constexpr Field field(std::string_view name) {
    using Access = detail::MemberAccess<Member>;
    using T = typename Access::Type;
    constexpr FieldKind kind = detail::kind_of<T>();
    if constexpr (kind == FieldKind::record) {
        return {name, kind, &Access::locate, &Access::locate_const, &T::record_type};
    } else {
        return {name, kind, &Access::locate, &Access::locate_const, nullptr};
    }
}

template <typename T> T& member_of(const Field& field, void* record) {
    return *static_cast<T*>(field.locate(record));
}
template <typename T> const T& member_of(const Field& field, const void* record) {
    return *static_cast<const T*>(field.locate_const(record));
}

// Texts shared by both readers.
bool is_integer_kind(FieldKind kind);
// "u8", "u16", "u32" or "i64".
std::string_view width_name(FieldKind kind);
// What a member's value must be, as the wrong-type message says it: its width, "a boolean", "a string",
// "a sequence" or the record's name.
std::string_view expectation(const Field& field);
// The range check of an integer member; stores the value when it fits.
bool store_unsigned(const Field& field, void* record, uint64_t value);
bool store_signed(const Field& field, void* record, int64_t value);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_integer(std::string_view number, FieldKind kind);
// "floating point `<x>`", x the shortest decimal text that reads back as the same double.
std::string float_found(double value);
std::string string_found(std::string_view text);

} // namespace vesk::store
