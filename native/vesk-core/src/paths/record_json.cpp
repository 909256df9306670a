#include "paths/record_json.h"

namespace vesk::store {
namespace {

// nlohmann's ordered_json keeps members in insertion order, which is the declared order here.
template <typename J> J to_json(const RecordType& type, const void* record) {
    J object = J::object();
    for (const Field& field : type.fields) {
        J& slot = object[std::string(field.name)];
        switch (field.kind) {
        case FieldKind::u8:
            slot = member_of<uint8_t>(field, record);
            break;
        case FieldKind::u16:
            slot = member_of<uint16_t>(field, record);
            break;
        case FieldKind::u32:
            slot = member_of<uint32_t>(field, record);
            break;
        case FieldKind::i64:
            slot = member_of<int64_t>(field, record);
            break;
        case FieldKind::boolean:
            slot = member_of<bool>(field, record);
            break;
        case FieldKind::text:
            slot = member_of<std::string>(field, record);
            break;
        case FieldKind::text_list:
            slot = member_of<std::vector<std::string>>(field, record);
            break;
        case FieldKind::record:
            slot = to_json<J>(field.record(), field.locate_const(record));
            break;
        }
    }
    return object;
}

} // namespace

Json record_to_json(const RecordType& type, const void* record) {
    return to_json<Json>(type, record);
}

std::string record_to_text(const RecordType& type, const void* record) {
    // dump(2) is exactly the stored form: "key": value, one member a line, {} and [] when empty, and the
    // envelope's string escaping. A text that is not UTF-8 throws, which the call turns into "bad_json".
    return to_json<nlohmann::ordered_json>(type, record).dump(2, ' ', false, Json::error_handler_t::strict);
}

} // namespace vesk::store
