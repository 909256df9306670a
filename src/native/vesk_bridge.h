// The application's one binding of the native core library: loads it, checks its ABI, turns a dotted
// method name with JSON parameters into one vesk_call, and lends the core a pixel buffer for grabs.
// Runs on the application's event loop; every native call is synchronous.
#pragma once

#include "async/vesk_error.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vesk_core.h>

namespace vesk {

// The failure of any bridge operation; its text, message() and what(), is "<error>: <detail>".
class VeskBridgeException : public VeskError {
public:
    VeskBridgeException(QString error, QString detail);
    const QString& error() const { return _error; }
    // The text after the code alone.
    const QString& detail() const { return _detail; }

private:
    QString _error;
    QString _detail;
};

namespace VeskFrameStatus {
inline constexpr int Ok = VESK_FRAME_OK;
inline constexpr int NotStarted = VESK_FRAME_NOT_STARTED;
inline constexpr int BadArgs = VESK_FRAME_BAD_ARGS;
inline constexpr int TooSmall = VESK_FRAME_TOO_SMALL;
inline constexpr int Failed = VESK_FRAME_FAILED;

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

// The core's four entry points, typed from its header. A bridge is built from a loaded library's exports
// or, in a test, from functions of the test's own.
struct VeskCoreFunctions {
    decltype(&vesk_abi_version) abiVersion = nullptr;
    decltype(&vesk_call) call = nullptr;
    decltype(&vesk_free) free = nullptr;
    decltype(&vesk_capture_frame) captureFrame = nullptr;
};

class VeskBridge {
public:
    static constexpr int abi = 2;

    // VESK_CORE_LIB when set and not empty, else the core beside the running executable.
    static QString libraryPath();
    // The process-wide bridge, opened on first use; a failed open keeps nothing. For the program's entry
    // alone: everything else uses the bridge it is handed.
    static VeskBridge& instance();
    // Loads and checks the library at libraryPath(), or at path. A library that fails a check is
    // unloaded again; one that passes stays loaded for the life of the process.
    static std::unique_ptr<VeskBridge> open();
    static std::unique_ptr<VeskBridge> open(const QString& path);

    // A bridge on the given functions; raises "missing_export" for a null one and "abi_mismatch" when
    // abiVersion does not answer abi.
    explicit VeskBridge(const VeskCoreFunctions& functions);
    VeskBridge(const VeskBridge&) = delete;
    VeskBridge& operator=(const VeskBridge&) = delete;

    // The reply's data object; without params, vesk_call receives a null params pointer.
    nlohmann::ordered_json call(const std::string& method);
    nlohmann::ordered_json call(const std::string& method, const nlohmann::ordered_json& params);

    nlohmann::ordered_json hello();
    nlohmann::ordered_json paths();
    nlohmann::ordered_json identity();
    nlohmann::ordered_json captureState();
    nlohmann::ordered_json captureProbe();
    nlohmann::ordered_json captureStart();
    nlohmann::ordered_json captureStop();
    nlohmann::ordered_json captureRelease();
    nlohmann::ordered_json captureKey(int keysym, bool press);
    nlohmann::ordered_json capturePointer(int x, int y, int buttons);
    QString captureLastError();
    // What the screen reported drawn since the last grab; after it, the next grab into the same buffer
    // writes only that area, the rest of the buffer being the grab before's.
    nlohmann::ordered_json captureDamage();

    // Grabs one frame into the bridge's buffer, growing it once when the core reports it too small.
    VeskFrame captureFrame();

    std::int64_t capacity() const { return _capacity; }

private:
    nlohmann::ordered_json _call(const std::string& method, const char* params);
    std::int64_t _plannedSize();
    void _grow(std::int64_t size);
    VeskFrame _grab();

    VeskCoreFunctions _core;
    std::unique_ptr<std::uint8_t[]> _buffer;
    std::int64_t _capacity = 0;
    // Written by the core on every grab.
    VeskFrameInfo _frameInfo{};
};

} // namespace vesk
