// The four C exports. Nothing is thrown across them: a handler's failure is a failure reply, and a
// failure that no reply can carry (exhausted memory) ends the process.
#include "vesk_core.h"

#include "capture/frame_export.h"
#include "dispatcher.h"
#include "envelope.h"
#include "params.h"
#include "utf8.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace {

char* hand_out(const std::string& text) {
    char* reply = new char[text.size() + 1];
    std::memcpy(reply, text.data(), text.size());
    reply[text.size()] = '\0';
    return reply;
}

vesk::Result<vesk::Json> run_call(const char* method, const char* params) {
    if (method == nullptr) return vesk::CallError{"bad_call", "method pointer was null"};
    const std::string name = vesk::decode_utf8_lossy(method);
    const vesk::Json value = params == nullptr ? vesk::Json(nullptr)
                                               : vesk::parse_params(vesk::decode_utf8_lossy(params));
    try {
        return vesk::dispatch(name, value);
    } catch (const vesk::Json::exception& e) {
        return vesk::bad_json(e.what());
    }
}

} // namespace

extern "C" {

VESK_CORE_API uint32_t vesk_abi_version(void) { return VESK_ABI_VERSION; }

VESK_CORE_API char* vesk_call(const char* method, const char* params) {
    try {
        return hand_out(vesk::write_envelope(run_call(method, params)));
    } catch (...) {
        // Only exhausted memory (or a fault of ours) lands here; no reply could carry it.
        std::abort();
    }
}

VESK_CORE_API void vesk_free(char* reply) { delete[] reply; }

VESK_CORE_API int64_t vesk_capture_frame(uint8_t* buffer, size_t length, VeskFrameInfo* info) {
    try {
        return vesk::capture_frame(buffer, length, info);
    } catch (...) {
        std::abort();
    }
}

} // extern "C"
