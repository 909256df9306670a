#include "paths/value_reader.h"

namespace vesk::store {
namespace {

struct Fault {
    std::string message;
};

std::string found(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_float:
        return float_found(value.get<double>());
    case Json::value_t::string:
        return string_found(value.get_ref<const std::string&>());
    case Json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

[[noreturn]] void wrong_type(const Json& value, std::string_view expected) {
    throw Fault{invalid_type(found(value), expected)};
}

void read_record(const Json& value, const RecordType& type, void* out);

void read_integer(const Json& value, const Field& field, void* out) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        if (!store_unsigned(field, out, n)) throw Fault{invalid_integer(std::to_string(n), field.kind)};
    } else if (value.is_number_integer()) {
        const auto n = value.get<int64_t>();
        if (!store_signed(field, out, n)) throw Fault{invalid_integer(std::to_string(n), field.kind)};
    } else {
        wrong_type(value, expectation(field));
    }
}

void read_member(const Json& value, const Field& field, void* out) {
    switch (field.kind) {
    case FieldKind::boolean:
        if (!value.is_boolean()) wrong_type(value, expectation(field));
        member_of<bool>(field, out) = value.get<bool>();
        break;
    case FieldKind::text:
        if (!value.is_string()) wrong_type(value, expectation(field));
        member_of<std::string>(field, out) = value.get<std::string>();
        break;
    case FieldKind::text_list: {
        if (!value.is_array()) wrong_type(value, expectation(field));
        std::vector<std::string> list;
        for (const Json& element : value) {
            if (!element.is_string()) wrong_type(element, "a string");
            list.push_back(element.get<std::string>());
        }
        member_of<std::vector<std::string>>(field, out) = std::move(list);
        break;
    }
    case FieldKind::record:
        read_record(value, field.record(), field.locate(out));
        break;
    default:
        read_integer(value, field, out);
        break;
    }
}

void read_record(const Json& value, const RecordType& type, void* out) {
    if (value.is_object()) {
        // The members of a parsed object come in ascending byte order of their keys.
        for (const auto& [key, member] : value.items()) {
            for (const Field& field : type.fields) {
                if (field.name == key) read_member(member, field, out);
            }
        }
    } else if (value.is_array()) {
        const size_t count = std::min(value.size(), type.fields.size());
        for (size_t i = 0; i < count; ++i)
            read_member(value[i], type.fields[i], out);
        if (value.size() > type.fields.size()) {
            throw Fault{"invalid length " + std::to_string(value.size()) +
                        ", expected fewer elements in array"};
        }
    } else {
        wrong_type(value, type.name);
    }
}

} // namespace

std::optional<std::string> read_record_value(const Json& value, const RecordType& type, void* out) {
    try {
        read_record(value, type, out);
        return std::nullopt;
    } catch (const Fault& fault) {
        return fault.message;
    }
}

} // namespace vesk::store
