#include "capture/backend.h"

namespace vesk::capture {

Json probe_backend(Result<BackendHandle> loaded) {
    const auto reason = [](const CallError& e) { return std::string(e.code) + ": " + e.message; };
    if (!loaded) return Json{{"can_share", false}, {"can_inject", false}, {"reason", reason(loaded.error())}};

    BackendHandle backend = std::move(loaded).value();
    const bool inject = can_inject(*backend);
    const auto info = screen_info(*backend);
    const std::string no_input = inject ? std::string() : cannot_inject_reason(*backend);
    backend.reset();
    if (!info) return Json{{"can_share", false}, {"can_inject", inject}, {"reason", reason(info.error())}};

    // The seat can share only when the screen can be read and input can be injected.
    Json answer{{"width", info->width},
                {"height", info->height},
                {"depth", info->depth},
                {"can_inject", inject},
                {"can_share", inject}};
    if (!inject) answer["reason"] = no_input;
    return answer;
}

Json probe_capture() {
    return probe_backend(load_backend(std::nullopt, 0));
}

} // namespace vesk::capture
