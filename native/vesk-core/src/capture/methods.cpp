#include "capture/methods.h"

#include "capture/slot.h"
#include "params.h"
#include "platform/env.h"
#include "platform/platform.h"

#include <algorithm>

namespace vesk::capture {
namespace {

CallError not_started() {
    return {"capture_not_started", "capture.start has to answer before the screen can be used"};
}

// An integer member of any size, clamped to lo..hi; `otherwise` when missing or not an integer.
int64_t clamped_member(const Json& params, const char* key, int64_t lo, int64_t hi, int64_t otherwise) {
    const Json* v = member(params, key);
    if (!v || !v->is_number_integer()) return otherwise;
    if (v->is_number_unsigned()) return std::clamp<uint64_t>(v->get<uint64_t>(), lo < 0 ? 0 : lo, hi);
    return std::clamp<int64_t>(v->get<int64_t>(), lo, hi);
}

// The low 32 bits of an integer member; 0 when missing or not an integer.
uint32_t low_bits_member(const Json& params, const char* key) {
    const Json* v = member(params, key);
    if (!v || !v->is_number_integer()) return 0;
    return v->is_number_unsigned() ? static_cast<uint32_t>(v->get<uint64_t>())
                                   : static_cast<uint32_t>(v->get<int64_t>());
}

Json env_value(const char* name) {
    const auto value = platform::env_text(name);
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

Result<Json> capture_start(const Json& params) {
    CaptureSlot& slot = capture_slot();
    std::lock_guard guard(slot.lock);
    std::optional<std::string> display = text_member(params, "display");
    if (display && display->empty()) display.reset();
    const Json* window_value = member(params, "window");
    uint64_t window = 0;
    if (window_value && window_value->is_number_unsigned()) {
        window = window_value->get<uint64_t>();
    } else if (window_value && window_value->is_number_integer() && window_value->get<int64_t>() > 0) {
        window = static_cast<uint64_t>(window_value->get<int64_t>());
    }

    auto loaded = load_backend(display, window);
    if (!loaded) return std::move(loaded).error();
    auto info = screen_info(*loaded.value());
    if (!info) return std::move(info).error();
    // The old backend goes without release events: its held input is simply forgotten.
    slot.backend.reset();
    slot.backend = std::move(loaded.value());
    return Json{{"running", true},
                {"backend", kBackendName},
                {"platform", platform::kName},
                {"width", info->width},
                {"height", info->height},
                {"depth", info->depth},
                {"bits_per_pixel", info->bits_per_pixel},
                {"byte_order", info->byte_order},
                {"red_mask", info->red_mask},
                {"green_mask", info->green_mask},
                {"blue_mask", info->blue_mask},
                {"can_inject", can_inject(*slot.backend)},
                {"window", 0}};
}

Result<Json> capture_stop(const Json&) {
    {
        CaptureSlot& slot = capture_slot();
        std::lock_guard guard(slot.lock);
        slot.backend.reset(); // no release events: the caller lets go first with capture.release
    }
    return Json{{"running", false}};
}

Result<Json> capture_state(const Json&) {
    CaptureSlot& slot = capture_slot();
    std::lock_guard guard(slot.lock);
    if (!slot.backend) return Json{{"backend", kBackendName}, {"running", false}};
    auto info = screen_info(*slot.backend);
    if (!info) return std::move(info).error();
    return Json{{"running", true},
                {"backend", kBackendName},
                {"width", info->width},
                {"height", info->height},
                {"can_inject", can_inject(*slot.backend)}};
}

Result<Json> capture_probe(const Json&) {
    Json answer = probe_capture();
    answer["platform"] = platform::kName;
    answer["backend"] = kBackendName;
    answer["session_type"] = env_value("XDG_SESSION_TYPE");
    const auto desktop = platform::env_text("XDG_CURRENT_DESKTOP");
    answer["desktop"] = desktop ? Json(*desktop) : env_value("GDMSESSION");
    answer["display"] = env_value("DISPLAY");
    answer["wayland_display"] = env_value("WAYLAND_DISPLAY");
    return answer;
}

Result<Json> capture_key(const Json& params) {
    const uint32_t keysym = low_bits_member(params, "keysym");
    const bool press = true_member(params, "press");
    CaptureSlot& slot = capture_slot();
    std::lock_guard guard(slot.lock);
    if (!slot.backend) return not_started();
    auto keycode = inject_key(*slot.backend, keysym, press);
    if (!keycode) return std::move(keycode).error();
    return Json{{"keysym", keysym}, {"press", press}, {"keycode", *keycode}};
}

Result<Json> capture_pointer(const Json& params) {
    const auto x = static_cast<int32_t>(clamped_member(params, "x", 0, INT32_MAX, 0));
    const auto y = static_cast<int32_t>(clamped_member(params, "y", 0, INT32_MAX, 0));
    const auto buttons = static_cast<uint32_t>(clamped_member(params, "buttons", 0, 255, 0));
    CaptureSlot& slot = capture_slot();
    std::lock_guard guard(slot.lock);
    if (!slot.backend) return not_started();
    if (Status injected = inject_pointer(*slot.backend, x, y, buttons); !injected) {
        return std::move(injected).error();
    }
    return Json{{"x", x}, {"y", y}, {"buttons", buttons}};
}

Result<Json> capture_release(const Json&) {
    CaptureSlot& slot = capture_slot();
    std::lock_guard guard(slot.lock);
    const uint32_t released = slot.backend ? release_all(*slot.backend) : 0;
    return Json{{"released", released}};
}

Result<Json> capture_damage(const Json&) {
    CaptureSlot& slot = capture_slot();
    std::lock_guard guard(slot.lock);
    if (!slot.backend) return not_started();
    auto look = look_at_damage(*slot.backend);
    if (!look) return std::move(look).error();
    if (!look->reported) return Json{{"reports", false}};
    Json answer{{"reports", true}, {"changed", look->area.has_value()}, {"quiet", look->quiet}};
    if (look->area) {
        answer["x"] = look->area->x;
        answer["y"] = look->area->y;
        answer["width"] = look->area->width;
        answer["height"] = look->area->height;
    }
    return answer;
}

Result<Json> capture_last_error(const Json&) {
    return Json{{"message", take_last_error()}};
}

} // namespace vesk::capture
