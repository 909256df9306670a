// The connection plans the broker answers to candidate reports, and the port that refuses connections for
// the plans' "unreachable" entries.
#include "session_road.h"

namespace vesk::dev {

quint16 RefusingPort::port() {
    if (!_socket) {
        _socket = std::make_unique<QTcpSocket>();
        if (!_socket->bind(QHostAddress::LocalHost, 0)) {
            _socket.reset();
            return 0;
        }
    }
    return _socket->localPort();
}

namespace {

// {"address", "port"} of each candidate of that kind (every one when kind is empty), as they came.
Json pathsOf(const Json& candidates, const std::string& kind) {
    Json paths = Json::array();
    for (const Json& candidate : candidates) {
        if (!candidate.is_object()) continue;
        if (!kind.empty() && candidate.value("kind", Json()) != kind) continue;
        Json path = Json::object();
        for (const char* key : {"address", "port"})
            if (candidate.contains(key)) path[key] = candidate[key];
        paths.push_back(path);
    }
    return paths;
}

Json entry(const QString& via, Json candidates) {
    return {{"via", via.toStdString()}, {"candidates", std::move(candidates)}};
}

} // namespace

Json buildPlan(BrokerState& state, const Session& session, const QString& role) {
    const SessionSide& other = role == u"host" ? session.viewer : session.host;
    const SessionSetup& setup = session.setup;
    const Json candidates = setup.plan.candidates.value_or(other.candidates);

    Json tries = Json::array();
    for (const QString& via : setup.plan.order) {
        if (via == u"relay") {
            if (setup.relayEnabled) tries.push_back(entry(via, Json::array()));
        } else if (via == u"punch") {
            tries.push_back(entry(via, Json::array()));
        } else if (via == u"unreachable") {
            const Json refusing = {{"address", "127.0.0.1"}, {"port", state.refusingPort.port()}};
            tries.push_back(entry(QStringLiteral("direct"), Json::array({refusing})));
        } else {
            const std::string kind = via == u"lan" ? "lan" : via == u"direct" ? "public-tcp" : "";
            Json paths = pathsOf(candidates, kind);
            if (!paths.empty()) tries.push_back(entry(via, std::move(paths)));
        }
    }
    return {{"session_id", session.id.toStdString()},
            {"role", role.toStdString()},
            {"relay_enabled", setup.relayEnabled},
            {"peer", partyJson(state, other)},
            {"try_in_order", tries}};
}

} // namespace vesk::dev
