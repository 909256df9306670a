#include "config/config.h"
#include "text.h"

namespace vesk::config {
namespace {

CallError invalid(std::string message) {
    return {"invalid_setting", std::move(message)};
}

} // namespace

Status check_one_of(std::string_view key, std::string_view value,
                    std::initializer_list<std::string_view> allowed) {
    std::string list;
    for (const std::string_view text : allowed) {
        if (text == value) return success();
        list += (list.empty() ? "\"" : ", \"") + std::string(text) + "\"";
    }
    return invalid(std::string(key) + " must be one of [" + list + "], got " + quoted_for_message(value));
}

Status validate_settings(const Settings& s) {
    // In this order; the first rule that fails decides.
    const Status lists[] = {
        check_one_of("server.target", s.server.target, {"development", "production", "custom"}),
        check_one_of("display.selection", s.display.selection, {"primary", "single", "all", "mirror"}),
        check_one_of("display.view_mode", s.display.view_mode, {"original", "scaled", "stretch"}),
        check_one_of("quality.preset", s.quality.preset, {"auto", "best", "balanced", "low", "fastest"}),
        check_one_of("quality.encoding", s.quality.encoding,
                     {"auto", "zrle", "tight", "zlib", "hextile", "raw"}),
        check_one_of("input.keyboard_mode", s.input.keyboard_mode, {"auto", "keysym", "scancode"}),
        check_one_of("session.clipboard_direction", s.session.clipboard_direction,
                     {"both", "off", "to_remote", "from_remote"}),
        check_one_of("connection.cipher", s.connection.cipher, {"aes256-gcm", "none"}),
        check_one_of("connection.transport", s.connection.transport,
                     {"auto", "lan", "direct", "punch", "relay"}),
        check_one_of("advanced.log_level", s.advanced.log_level, {"error", "warn", "info", "debug"}),
    };
    for (const Status& checked : lists) {
        if (!checked) return checked;
    }
    const uint8_t depth = s.quality.color_depth;
    if (depth != 32 && depth != 24 && depth != 16 && depth != 8) {
        return invalid("quality.color_depth must be 32, 24, 16 or 8");
    }
    if (s.quality.fps < 1 || s.quality.fps > 240) return invalid("quality.fps must be between 1 and 240");
    if (s.quality.tight_quality < 1 || s.quality.tight_quality > 9) {
        return invalid("quality.tight_quality must be between 1 and 9");
    }
    if (s.display.scale_percent < 25 || s.display.scale_percent > 400) {
        return invalid("display.scale_percent must be between 25 and 400");
    }
    if (s.server.api_port == 0) return invalid("server.api_port must be set");
    return success();
}

} // namespace vesk::config
