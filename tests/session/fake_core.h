// A stand-in for the native core inside the test program: a table of the core's four C functions over one
// scripted screen, so that a VeskBridge built from it grabs prepared pixels and records every call.
// One FakeCore at a time (the C functions find it through a global).
#pragma once

#include "native/vesk_bridge.h"

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace vesk::test {

class FakeCore {
public:
    using Json = nlohmann::json;

    FakeCore(int width = 64, int height = 48);
    ~FakeCore();
    FakeCore(const FakeCore&) = delete;
    FakeCore& operator=(const FakeCore&) = delete;

    VeskCoreFunctions functions() const;
    std::unique_ptr<VeskBridge> bridge() const { return std::make_unique<VeskBridge>(functions()); }

    // The screen the grabs copy: RGBA, width x height.
    void resize(int width, int height);
    void fill(std::uint32_t rgb);
    void paint(int x, int y, int w, int h, std::uint32_t rgb);
    // Pixels like a photograph's noise, which no encoding makes smaller.
    void noise();
    std::uint32_t rgbAt(int x, int y) const;
    const std::vector<std::uint8_t>& pixels() const { return _pixels; }
    int width() const { return _width; }
    int height() const { return _height; }

    // Every later call of this method answers {"ok": false, "error": code, "message": message}.
    void failWith(const std::string& method, const std::string& code, const std::string& message);
    // Every later call of this method answers {"ok": true, "data": data}.
    void answer(const std::string& method, Json data);
    // What the next grabs report instead of a picture (status, and the width and height they name).
    struct Grab {
        int status = 0;
        int width = -1; // -1: the screen's own
        int height = -1;
        int bytes = -1; // -1: width * height * 4
    };
    std::vector<Grab> grabs; // taken from the front, one per grab
    std::string lastError = "the fake screen went away";

    struct Call {
        std::string method;
        Json params;
    };
    const std::vector<Call>& calls() const { return _calls; }
    int count(const std::string& method) const;
    int frameGrabs() const { return _frameGrabs; }
    bool running() const { return _running; }
    // Keys and buttons pressed by capture.key / capture.pointer and not released yet.
    const std::set<int>& heldKeys() const { return _heldKeys; }
    int heldButtons() const { return _buttons; }

    // The four functions, for the table.
    static std::uint32_t abiVersion();
    static char* call(const char* method, const char* params);
    static void release(char* reply);
    static std::int64_t captureFrame(std::uint8_t* buffer, std::size_t length, VeskFrameInfo* info);

private:
    Json dispatch(const std::string& method, const Json& params);

    int _width;
    int _height;
    std::vector<std::uint8_t> _pixels;
    std::map<std::string, Json> _scripted;
    std::vector<Call> _calls;
    int _frameGrabs = 0;
    bool _running = false;
    std::set<int> _heldKeys;
    int _buttons = 0;
};

} // namespace vesk::test
