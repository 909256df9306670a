#include "envelope.h"

namespace vesk {

std::string write_compact(const Json& value) {
    // nlohmann::json keeps object members in a std::map, so they come out in byte order of their keys;
    // its escaping is the one the envelope needs (\b \t \n \f \r, \u00xx for other controls).
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
}

std::string write_envelope(const Result<Json>& result) {
    std::string text;
    text.reserve(128);
    try {
        Json envelope = Json::object();
        if (result.ok()) {
            envelope["data"] = result.value();
            envelope["ok"] = true;
        } else {
            envelope["error"] = result.error().code;
            envelope["message"] = result.error().message;
            envelope["ok"] = false;
        }
        text = write_compact(envelope);
    } catch (const Json::exception&) {
        return std::string(kEnvelopeFailed);
    }
    if (text.find('\0') != std::string::npos) return std::string(kNulInResult);
    return text;
}

} // namespace vesk
