#include "state/sessions.h"

#include "api/api_exception.h"
#include "async/spawn.h"
#include "state/client_controller.h"
#include "state/json_values.h"

#include <QSet>
#include <algorithm>

namespace vesk {

using namespace state;
using Json = Sessions::Json;

namespace {

constexpr std::chrono::milliseconds kPollInterval{5000};

// Each entry of a server list as a map ({} for one that is not); an empty list for anything else.
std::vector<Json> mapsOf(const Json& list) {
    std::vector<Json> maps;
    if (!list.is_array()) return maps;
    for (const Json& entry : list)
        maps.push_back(entry.is_object() ? entry : Json::object());
    return maps;
}

} // namespace

Sessions::Sessions(ClientController& controller) : _controller(controller) {}

Sessions::~Sessions() {
    dispose();
}

void Sessions::_notify() {
    if (!_disposed) Q_EMIT changed();
}

QString Sessions::_idOf(const Json& request) {
    const auto id = request.find("id");
    if (id == request.end()) return QStringLiteral("null");
    if (id->is_string()) return QString::fromStdString(id->get_ref<const std::string&>());
    return QString::fromStdString(id->dump());
}

void Sessions::start() {
    if (_poll || _disposed) return;
    _poll = _controller._setup.startTimer(kPollInterval, [this] { spawn(refresh()); });
    spawn(refresh());
    spawn(refreshRecent());
}

void Sessions::dispose() {
    if (_disposed) return;
    _poll.reset();
    _disposed = true;
    disconnect(this, &Sessions::changed, nullptr, nullptr);
}

QCoro::Task<> Sessions::refresh() {
    if (!_controller.enrolled() || _controller.link() != LinkStatus::reachable) co_return;
    const QPointer<Sessions> self(this);
    Json answer;
    try {
        answer = co_await _controller.api().pendingSessions();
    } catch (const VeskError&) {
        co_return;
    }
    if (_gone(self)) co_return;
    std::vector<Json> listed = mapsOf(answer.value("as_host", Json::array()));
    QSet<QString> before, after;
    for (const Json& request : _pending)
        before.insert(_idOf(request));
    for (const Json& request : listed)
        after.insert(_idOf(request));
    _pending = std::move(listed);
    if (before != after) _notify();
}

QCoro::Task<> Sessions::refreshRecent() {
    if (!_controller.enrolled()) co_return;
    const QPointer<Sessions> self(this);
    Json history;
    try {
        history = co_await _controller.api().sessionHistory();
    } catch (const VeskError&) {
        co_return;
    }
    if (_gone(self)) co_return;
    _recent = _peers(history);
    _notify();
}

std::vector<Json> Sessions::_peers(const Json& sessions) const {
    const QString own = textOr(_controller.identity(), "address");
    std::vector<Json> peers;
    QSet<QString> seen;
    for (const Json& session : mapsOf(sessions)) {
        const QString host = textOr(mapOf(session, "host"), "address");
        const QString viewer = textOr(mapOf(session, "viewer"), "address");
        const QString peer = host == own ? viewer : host;
        if (peer.isEmpty() || seen.contains(peer)) continue;
        seen.insert(peer);
        peers.push_back(Json{{"address", jsonText(peer)},
                             {"at", session.value("started_at", Json())},
                             {"transport", session.value("transport", Json())},
                             {"status", session.value("status", Json())}});
    }
    return peers;
}

QCoro::Task<> Sessions::decline(Json request) {
    const QPointer<Sessions> self(this);
    const QString id = _idOf(request);
    try {
        co_await _controller.api().respondSession(id, false, QStringLiteral("refused by the operator"));
    } catch (const ApiException& e) {
        if (_gone(self)) co_return;
        _error = e.detail();
        _notify();
        co_return;
    }
    if (_gone(self)) co_return;
    std::erase_if(_pending, [&](const Json& r) { return _idOf(r) == id; });
    _notify();
}

int Sessions::_fps() const {
    const auto fps = wholeNumberOf(mapOf(_controller.settings(), "quality"), "fps");
    return int(std::clamp<qint64>(fps.value_or(20), 1, 60));
}

Json Sessions::_offer() const {
    const Json connection = mapOf(_controller.settings(), "connection");
    const Json quality = mapOf(_controller.settings(), "quality");
    Json offer = Json::object();
    if (connection.contains("encrypt")) offer["encrypted"] = connection["encrypt"];
    const auto positive = [&quality](const char* key) -> std::optional<qint64> {
        const auto it = quality.find(key);
        if (it == quality.end() || !it->is_number() || !(it->get<double>() > 0)) return std::nullopt;
        return wholeNumber(*it);
    };
    if (const auto fps = positive("fps")) offer["fps"] = *fps;
    if (const auto depth = positive("color_depth")) offer["color_depth"] = *depth;
    if (const auto preset = textOf(quality, "preset")) offer["quality"] = jsonText(*preset);
    return offer;
}

} // namespace vesk
