// The application's one binding of the native core library: loads it, checks its ABI, turns a dotted
// method name with JSON parameters into one vesk_call, and lends the core a pixel buffer for grabs.
// Runs on the application's event loop; every native call is synchronous.
#pragma once

#include "async/vesk_error.h"
#include "native/shared_library.h"

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesk {

// The failure of any bridge operation; its text is "<error>: <message>".
class VeskBridgeException : public VeskError {
public:
    VeskBridgeException(QString error, QString message);
    const QString& error() const { return _error; }
    // The message part alone; the whole text is what().
    const QString& message() const { return _message; }

private:
    QString _error;
    QString _message;
};

namespace VeskFrameStatus {
inline constexpr int Ok = 0;
inline constexpr int NotStarted = -1;
inline constexpr int BadArgs = -2;
inline constexpr int TooSmall = -3;
inline constexpr int Failed = -4;

// "ok", "not_started", "bad_args", "too_small", "failed", or "unknown(<n>)".
QString name(int status);
} // namespace VeskFrameStatus

// One grab. pixels is the bridge's own buffer: valid until the next grab or growth of the buffer.
struct VeskFrame {
    int status = 0;
    int width = 0;
    int height = 0;
    int bytes = 0;
    const std::uint8_t* pixels = nullptr;

    QString toString() const;
};

class VeskBridge {
public:
    static constexpr int abi = 2;

    // VESK_CORE_LIB when set and not empty, else the core beside the running executable.
    static QString libraryPath();
    // The process-wide bridge, opened on first use; a failed open keeps nothing.
    static VeskBridge& instance();
    // Loads and checks the library at libraryPath().
    static std::unique_ptr<VeskBridge> open();

    VeskBridge(const VeskBridge&) = delete;
    VeskBridge& operator=(const VeskBridge&) = delete;

    // The reply's data object; params none means a null params pointer.
    nlohmann::ordered_json call(const std::string& method,
                                const std::optional<nlohmann::ordered_json>& params = std::nullopt);

    nlohmann::ordered_json hello() { return call("bridge.hello"); }
    nlohmann::ordered_json paths() { return call("paths.info"); }
    nlohmann::ordered_json identity() { return call("identity.state"); }
    nlohmann::ordered_json captureState() { return call("capture.state"); }
    nlohmann::ordered_json captureProbe() { return call("capture.probe"); }
    nlohmann::ordered_json captureStart() { return call("capture.start", nlohmann::ordered_json::object()); }
    nlohmann::ordered_json captureStop() { return call("capture.stop"); }
    nlohmann::ordered_json captureRelease() { return call("capture.release"); }
    nlohmann::ordered_json captureKey(int keysym, bool press);
    nlohmann::ordered_json capturePointer(int x, int y, int buttons);
    QString captureLastError();

    // Grabs one frame into the bridge's buffer, growing it once when the core reports it too small.
    VeskFrame captureFrame();

    std::int64_t capacity() const { return _capacity; }

private:
    using CallFn = char* (*)(const char* method, const char* params);
    using FreeFn = void (*)(char* reply);
    using FrameFn = std::int64_t (*)(std::uint8_t* buffer, std::ptrdiff_t capacity, std::int32_t* info);

    VeskBridge(CallFn call, FreeFn free, FrameFn frame);

    std::int64_t _plannedSize();
    void _grow(std::int64_t size);
    VeskFrame _grab();

    CallFn _call;
    FreeFn _free;
    FrameFn _frame;
    std::unique_ptr<std::uint8_t[]> _buffer;
    std::int64_t _capacity = 0;
    // Written by the core on every grab: status, width, height, byte count.
    std::array<std::int32_t, 4> _frameInfo{};
};

} // namespace vesk
