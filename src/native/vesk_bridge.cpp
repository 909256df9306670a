#include "native/vesk_bridge.h"

#include <QDir>
#include <new>

namespace vesk {

using Json = nlohmann::ordered_json;

VeskBridgeException::VeskBridgeException(QString error, QString message)
    : VeskError(error + QStringLiteral(": ") + message), _error(std::move(error)),
      _message(std::move(message)) {}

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

} // namespace

std::unique_ptr<VeskBridge> VeskBridge::open() {
    using AbiFn = std::uint32_t (*)();
    const QString path = libraryPath();
    QString error;
    const native::LibraryHandle library = native::loadLibrary(path, error);
    if (!library.handle) {
        throw VeskBridgeException(QStringLiteral("library_unloadable"), path + QStringLiteral(": ") + error);
    }
    const auto call = bind<CallFn>(library, path, "vesk_call");
    const auto free = bind<FreeFn>(library, path, "vesk_free");
    const auto frame = bind<FrameFn>(library, path, "vesk_capture_frame");
    const auto abiVersion = bind<AbiFn>(library, path, "vesk_abi_version");
    const std::uint32_t reported = abiVersion();
    if (reported != abi) {
        throw VeskBridgeException(
            QStringLiteral("abi_mismatch"),
            QStringLiteral("expected abi %1, library reports %2").arg(abi).arg(reported));
    }
    return std::unique_ptr<VeskBridge>(new VeskBridge(call, free, frame));
}

VeskBridge::VeskBridge(CallFn call, FreeFn free, FrameFn frame) : _call(call), _free(free), _frame(frame) {}

Json VeskBridge::call(const std::string& method, const std::optional<Json>& params) {
    const QString name = QString::fromStdString(method);
    // std::string owns both input texts, so they are released however this call ends.
    const std::string paramsText =
        params ? params->dump(-1, ' ', false, Json::error_handler_t::replace) : std::string();
    char* reply = _call(method.c_str(), params ? paramsText.c_str() : nullptr);
    if (!reply) {
        throw VeskBridgeException(QStringLiteral("null_result"),
                                  name + QStringLiteral(" returned no payload"));
    }
    Json envelope = Json::parse(reply, nullptr, false);
    _free(reply);

    if (!envelope.is_object()) {
        throw VeskBridgeException(QStringLiteral("bad_reply"),
                                  name + QStringLiteral(" answered something that is not a JSON object"));
    }
    const auto ok = envelope.find("ok");
    if (ok != envelope.end() && ok->is_boolean() && ok->get<bool>()) {
        const auto data = envelope.find("data");
        if (data == envelope.end()) return Json::object();
        if (!data->is_object()) {
            throw VeskBridgeException(QStringLiteral("bad_reply"),
                                      name + QStringLiteral(" answered data that is not an object"));
        }
        return std::move(*data);
    }
    const auto text = [&](const char* key, const QString& fallback) {
        const auto it = envelope.find(key);
        return it != envelope.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                       : fallback;
    };
    throw VeskBridgeException(text("error", QStringLiteral("unknown")),
                              text("message", name + QStringLiteral(" failed")));
}

Json VeskBridge::captureKey(int keysym, bool press) {
    return call("capture.key", Json{{"keysym", keysym}, {"press", press}});
}

Json VeskBridge::capturePointer(int x, int y, int buttons) {
    return call("capture.pointer", Json{{"x", x}, {"y", y}, {"buttons", buttons}});
}

QString VeskBridge::captureLastError() {
    const Json data = call("capture.last_error");
    const auto message = data.find("message");
    return message != data.end() && message->is_string() ? QString::fromStdString(message->get<std::string>())
                                                         : QString();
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
    const auto running = state.find("running");
    if (running == state.end() || !running->is_boolean() || !running->get<bool>()) {
        throw VeskBridgeException(
            QStringLiteral("capture_not_started"),
            QStringLiteral("capture.start has to answer before a frame can be grabbed"));
    }
    const auto dimension = [&](const char* key) -> std::int64_t {
        const auto it = state.find(key);
        return it != state.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
    };
    return dimension("width") * dimension("height") * 4;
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
    _frame(_buffer.get(), static_cast<std::ptrdiff_t>(_capacity), _frameInfo.data());
    return VeskFrame{_frameInfo[0], _frameInfo[1], _frameInfo[2], _frameInfo[3], _buffer.get()};
}

} // namespace vesk
