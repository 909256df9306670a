/*
 * Stands in for the native core library in session tests. functions() hands out four static entry
 * points that reach the single live FakeCore through a file-level pointer, so only one may exist
 * at a time and the entry points throw when none does. call parses the JSON parameters, logs each
 * call, and runs a small capture protocol that tracks running state, held keys and mouse buttons.
 * Tests can replace the reply for any method. captureFrame serves a queue of scripted grabs and
 * otherwise copies the current RGBA pixels, which resize, fill, paint and noise shape.
 */
#include "fake_core.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vesk::test {

namespace {

FakeCore* current = nullptr;

FakeCore& instance() {
    if (!current) throw std::logic_error("no FakeCore exists");
    return *current;
}

} // namespace

FakeCore::FakeCore(int width, int height) {
    // A second instance throws and leaves the first registered.
    if (current) throw std::logic_error("one FakeCore at a time");
    current = this;
    resize(width, height);
}

FakeCore::~FakeCore() {
    current = nullptr;
}

VeskCoreFunctions FakeCore::functions() const {
    return {&FakeCore::abiVersion, &FakeCore::call, &FakeCore::release, &FakeCore::captureFrame};
}

// Four bytes per pixel in R, G, B, A order. Every resize repaints the whole buffer in the default
// colour.
void FakeCore::resize(int width, int height) {
    _width = width;
    _height = height;
    _pixels.assign(std::size_t(width) * height * 4, 0);
    fill(0x204060);
}

void FakeCore::fill(std::uint32_t rgb) {
    paint(0, 0, _width, _height, rgb);
}

// Writes bytes R, G, B, then 255, clipping the rectangle at the right and bottom edges. For
// example, 0x204060 gives 0x20, 0x40, 0x60, 255.
void FakeCore::paint(int x, int y, int w, int h, std::uint32_t rgb) {
    for (int row = y; row < y + h && row < _height; ++row)
        for (int col = x; col < x + w && col < _width; ++col) {
            std::uint8_t* p = _pixels.data() + (std::size_t(row) * _width + col) * 4;
            p[0] = std::uint8_t(rgb >> 16);
            p[1] = std::uint8_t(rgb >> 8);
            p[2] = std::uint8_t(rgb);
            p[3] = 255;
        }
}

// The fixed seed makes every call paint the same pattern. Each pixel takes the first three bytes
// of the state as they lie in memory.
void FakeCore::noise() {
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < _pixels.size(); i += 4) {
        state ^= state << 13; // xorshift32
        state ^= state >> 17;
        state ^= state << 5;
        std::memcpy(_pixels.data() + i, &state, 3);
        _pixels[i + 3] = 255;
    }
}

// Reads back R, G and B as 0xRRGGBB, ignoring alpha.
std::uint32_t FakeCore::rgbAt(int x, int y) const {
    const std::uint8_t* p = _pixels.data() + (std::size_t(y) * _width + x) * 4;
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// A scripted reply replaces the built-in one for that method on every later call.
void FakeCore::failWith(const std::string& method, const std::string& code, const std::string& message) {
    _scripted[method] = Json{{"ok", false}, {"error", code}, {"message", message}};
}

void FakeCore::answer(const std::string& method, Json data) {
    _scripted[method] = Json{{"ok", true}, {"data", std::move(data)}};
}

int FakeCore::count(const std::string& method) const {
    int n = 0;
    for (const Call& c : _calls)
        n += c.method == method;
    return n;
}

std::uint32_t FakeCore::abiVersion() {
    return 2;
}

// A null method becomes the empty name. Parameters are parsed without throwing, so malformed text
// is logged as whatever the parser returns for a failure.
char* FakeCore::call(const char* method, const char* params) {
    FakeCore& core = instance();
    const std::string name = method ? method : "";
    Json parsed = params ? Json::parse(params, nullptr, false) : Json();
    core._calls.push_back({name, parsed});
    Json reply;
    const auto scripted = core._scripted.find(name);
    // A scripted success still has the method's effect (a capture that starts runs).
    if (scripted == core._scripted.end() || scripted->second.value("ok", false))
        reply = core.dispatch(name, parsed);
    if (scripted != core._scripted.end()) reply = scripted->second;
    const std::string text = reply.dump();
    // The reply is copied with its terminator into malloc'd memory, which the caller hands back to
    // release.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

void FakeCore::release(char* reply) {
    std::free(reply);
}

FakeCore::Json FakeCore::dispatch(const std::string& method, const Json& params) {
    const auto ok = [](Json data) { return Json{{"ok", true}, {"data", std::move(data)}}; };
    if (method == "capture.start") {
        _running = true;
        return ok({{"backend", "fake"}, {"can_inject", true}, {"height", _height}, {"width", _width}});
    }
    if (method == "capture.state") return ok({{"height", _height}, {"running", _running}, {"width", _width}});
    if (method == "capture.stop") {
        _running = false;
        return ok({{"stopped", true}});
    }
    if (method == "capture.release") {
        // Counts held keys plus set bits of the button mask. Two keys with buttons 0b101 give 4.
        const int released = int(_heldKeys.size()) + __builtin_popcount(unsigned(_buttons));
        _heldKeys.clear();
        _buttons = 0;
        return ok({{"released", released}});
    }
    if (method == "capture.key") {
        const int keysym = params.value("keysym", 0);
        if (params.value("press", false))
            _heldKeys.insert(keysym);
        else
            _heldKeys.erase(keysym);
        return ok(Json::object());
    }
    if (method == "capture.pointer") {
        _buttons = params.value("buttons", 0);
        return ok(Json::object());
    }
    if (method == "capture.last_error") return ok({{"message", lastError}});
    return Json{{"ok", false}, {"error", "unknown_method"}, {"message", "the fake core has no " + method}};
}

// Takes the next scripted Grab, or a default one. Negative fields fall back to the core's size and
// width × height × 4 bytes, so 640×480 gives 1228800. info is filled before the checks, and a
// capture that is not running outranks a scripted status, which outranks a short buffer. Pixels
// are copied only when the size matches the core's, but the byte count is returned either way.
std::int64_t FakeCore::captureFrame(std::uint8_t* buffer, std::size_t length, VeskFrameInfo* info) {
    FakeCore& core = instance();
    ++core._frameGrabs;
    Grab grab;
    if (!core.grabs.empty()) {
        grab = core.grabs.front();
        core.grabs.erase(core.grabs.begin());
    }
    const int width = grab.width >= 0 ? grab.width : core._width;
    const int height = grab.height >= 0 ? grab.height : core._height;
    const std::int64_t bytes = grab.bytes >= 0 ? grab.bytes : std::int64_t(width) * height * 4;
    *info = {grab.status, width, height, std::int32_t(bytes)};
    if (!core._running) {
        info->status = VESK_FRAME_NOT_STARTED;
        return VESK_FRAME_NOT_STARTED;
    }
    if (grab.status != 0) return grab.status;
    if (std::int64_t(length) < bytes) {
        info->status = VESK_FRAME_TOO_SMALL;
        return VESK_FRAME_TOO_SMALL;
    }
    if (width == core._width && height == core._height)
        std::memcpy(buffer, core._pixels.data(), std::size_t(bytes));
    return bytes;
}

} // namespace vesk::test
