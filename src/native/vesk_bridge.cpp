#include "native/vesk_bridge.h"

#include "native/shared_library.h"

#include "json/fields.h"
#include <QDir>
#include <new>
#include <nlohmann/json.hpp>

namespace vesk {

using Json = nlohmann::ordered_json;

VeskBridgeException::VeskBridgeException(QString error, QString detail)
    : VeskError(error + QStringLiteral(": ") + detail), _error(std::move(error)), _detail(std::move(detail)) {
}

QString VeskFrameStatus::name(int status) {
    switch (status) {
    case Ok:
        return QStringLiteral("ok");
    case NotStarted:
        return QStringLiteral("not_started");
    case BadArgs:
        return QStringLiteral("bad_args");
    case TooSmall:
        return QStringLiteral("too_small");
    case Failed:
        return QStringLiteral("failed");
    default:
        return QStringLiteral("unknown(%1)").arg(status);
    }
}

QString VeskFrame::toString() const {
    return QStringLiteral("VeskFrame(%1, %2x%3, %4 bytes)")
        .arg(VeskFrameStatus::name(status))
        .arg(width)
        .arg(height)
        .arg(bytes);
}

QString VeskBridge::libraryPath() {
    const QString configured = qEnvironmentVariable("VESK_CORE_LIB");
    if (!configured.isEmpty()) return configured;
    return QDir::toNativeSeparators(native::executableFolder() + QLatin1Char('/') +
                                    QLatin1String(native::kCoreLibraryName));
}

VeskBridge& VeskBridge::instance() {
    static std::unique_ptr<VeskBridge> bridge;
    if (!bridge) bridge = open();
    return *bridge;
}

namespace {

template <typename Fn> Fn bind(native::LibraryHandle library, const QString& path, const char* name) {
    QString error;
    void* address = native::findExport(library, name, error);
    if (!address) {
        throw VeskBridgeException(QStringLiteral("missing_export"), path + QStringLiteral(" has no export ") +
                                                                        QLatin1String(name) +
                                                                        QStringLiteral(": ") + error);
    }
    return reinterpret_cast<Fn>(address);
}

// Unloads the library when opening it fails after it was loaded.
class LoadGuard {
public:
    explicit LoadGuard(native::LibraryHandle library) : _library(library) {}
    ~LoadGuard() {
        if (_library.handle) native::unloadLibrary(_library);
    }
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;
    void keep() { _library = {}; }

private:
    native::LibraryHandle _library;
};

template <typename Fn> void requireFunction(Fn function, const char* name) {
    if (!function) {
        throw VeskBridgeException(QStringLiteral("missing_export"),
                                  QStringLiteral("no function was given for ") + QLatin1String(name));
    }
}

} // namespace

std::unique_ptr<VeskBridge> VeskBridge::open() {
    return open(libraryPath());
}

std::unique_ptr<VeskBridge> VeskBridge::open(const QString& path) {
    QString error;
    const native::LibraryHandle library = native::loadLibrary(path, error);
    if (!library.handle) {
        throw VeskBridgeException(QStringLiteral("library_unloadable"), path + QStringLiteral(": ") + error);
    }
    LoadGuard guard(library);
    VeskCoreFunctions functions;
    functions.call = bind<decltype(functions.call)>(library, path, "vesk_call");
    functions.free = bind<decltype(functions.free)>(library, path, "vesk_free");
    functions.captureFrame = bind<decltype(functions.captureFrame)>(library, path, "vesk_capture_frame");
    functions.abiVersion = bind<decltype(functions.abiVersion)>(library, path, "vesk_abi_version");
    auto bridge = std::make_unique<VeskBridge>(functions);
    guard.keep();
    return bridge;
}

VeskBridge::VeskBridge(const VeskCoreFunctions& functions) : _core(functions) {
    requireFunction(_core.call, "vesk_call");
    requireFunction(_core.free, "vesk_free");
    requireFunction(_core.captureFrame, "vesk_capture_frame");
    requireFunction(_core.abiVersion, "vesk_abi_version");
    const std::uint32_t reported = _core.abiVersion();
    if (reported != abi) {
        throw VeskBridgeException(
            QStringLiteral("abi_mismatch"),
            QStringLiteral("expected abi %1, library reports %2").arg(abi).arg(reported));
    }
}

Json VeskBridge::call(const std::string& method) {
    return _call(method, nullptr);
}

Json VeskBridge::call(const std::string& method, const Json& params) {
    // std::string owns the text, so it is released however the call ends.
    const std::string text = params.dump(-1, ' ', false, Json::error_handler_t::replace);
    return _call(method, text.c_str());
}

Json VeskBridge::_call(const std::string& method, const char* params) {
    const QString name = QString::fromStdString(method);
    char* reply = _core.call(method.c_str(), params);
    if (!reply) {
        throw VeskBridgeException(QStringLiteral("null_result"),
                                  name + QStringLiteral(" returned no payload"));
    }
    Json envelope = Json::parse(reply, nullptr, false);
    _core.free(reply);

    if (!envelope.is_object()) {
        throw VeskBridgeException(QStringLiteral("bad_reply"),
                                  name + QStringLiteral(" answered something that is not a JSON object"));
    }
    if (fields::isTrue(envelope, "ok")) {
        const auto data = envelope.find("data");
        if (data == envelope.end()) return Json::object();
        if (!data->is_object()) {
            throw VeskBridgeException(QStringLiteral("bad_reply"),
                                      name + QStringLiteral(" answered data that is not an object"));
        }
        return std::move(*data);
    }
    throw VeskBridgeException(fields::textOr(envelope, "error", QStringLiteral("unknown")),
                              fields::textOr(envelope, "message", name + QStringLiteral(" failed")));
}

Json VeskBridge::hello() {
    return call("bridge.hello");
}

Json VeskBridge::paths() {
    return call("paths.info");
}

Json VeskBridge::identity() {
    return call("identity.state");
}

Json VeskBridge::captureState() {
    return call("capture.state");
}

Json VeskBridge::captureProbe() {
    return call("capture.probe");
}

Json VeskBridge::captureStart() {
    return call("capture.start", Json::object());
}

Json VeskBridge::captureStop() {
    return call("capture.stop");
}

Json VeskBridge::captureRelease() {
    return call("capture.release");
}

Json VeskBridge::captureKey(int keysym, bool press) {
    return call("capture.key", Json{{"keysym", keysym}, {"press", press}});
}

Json VeskBridge::capturePointer(int x, int y, int buttons) {
    return call("capture.pointer", Json{{"x", x}, {"y", y}, {"buttons", buttons}});
}

Json VeskBridge::captureDamage() {
    return call("capture.damage");
}

QString VeskBridge::captureLastError() {
    return fields::textOr(call("capture.last_error"), "message");
}

VeskFrame VeskBridge::captureFrame() {
    if (_capacity == 0) _grow(_plannedSize());
    const VeskFrame frame = _grab();
    if (frame.status != VeskFrameStatus::TooSmall) return frame;
    _grow(frame.bytes);
    return _grab();
}

std::int64_t VeskBridge::_plannedSize() {
    const Json state = captureState();
    if (!fields::isTrue(state, "running")) {
        throw VeskBridgeException(
            QStringLiteral("capture_not_started"),
            QStringLiteral("capture.start has to answer before a frame can be grabbed"));
    }
    return fields::integer(state, "width").value_or(0) * fields::integer(state, "height").value_or(0) * 4;
}

void VeskBridge::_grow(std::int64_t size) {
    if (size <= 0) {
        throw VeskBridgeException(QStringLiteral("capture_failed"),
                                  QStringLiteral("the screen reported a %1 byte frame").arg(size));
    }
    _buffer.reset();
    _capacity = 0;
    _buffer.reset(new (std::nothrow) std::uint8_t[size]());
    if (!_buffer) {
        throw VeskBridgeException(QStringLiteral("capture_failed"),
                                  QStringLiteral("no memory for a %1 byte frame").arg(size));
    }
    _capacity = size;
}

VeskFrame VeskBridge::_grab() {
    _core.captureFrame(_buffer.get(), static_cast<std::size_t>(_capacity), &_frameInfo);
    return VeskFrame{_frameInfo.status, _frameInfo.width, _frameInfo.height, _frameInfo.byte_count,
                     _buffer.get()};
}

} // namespace vesk
