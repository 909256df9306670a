/*
 * Lists the addresses and ports a visitor might use to reach this machine and reports them to the
 * server. isPrivateAddress sorts an address into private or not, and listenerServes keeps only
 * IPv4 addresses, because the listener takes only those. reportAndPlan first asks the server which
 * address and port it sees us from, then builds the candidates with ourCandidates. It sends them
 * and returns the plan from the server's answer.
 */
#include "session/candidates.h"

#include "api/server_api.h"
#include "async/spawn.h"

#include "json/fields.h"
#include <nlohmann/json.hpp>

namespace vesk {

using Json = nlohmann::ordered_json;

bool isPrivateAddress(const QString& address) {
    const QStringList parts = address.split(u'.');
    if (parts.size() == 4) {
        qint64 n[4];
        bool all = true;
        for (int i = 0; i < 4 && all; ++i)
            n[i] = parts[i].toLongLong(&all);
        if (all) {
            return n[0] == 10 || n[0] == 127 || (n[0] == 192 && n[1] == 168) ||
                   (n[0] == 172 && n[1] >= 16 && n[1] <= 31) || (n[0] == 169 && n[1] == 254);
        }
    }
    // Anything that is not four numeric parts falls through to the IPv6 tests, and lowering the
    // case lets "FE80::1" match as well as "fe80::1".
    return address == u"::1" || address.toLower().startsWith(u"fe80");
}

bool listenerServes(const QString& address) {
    return QHostAddress(address).protocol() == QAbstractSocket::IPv4Protocol;
}

Json ourCandidates(int port, const QStringList& privateIps, const QString& observedAddress,
                   int observedPort) {
    Json list = Json::array();
    if (port == 0) return list; // nothing listens, so no address leads to this machine
    const auto add = [&list](const QString& address, int candidatePort, const char* kind, int priority) {
        list.push_back({{"address", address.toStdString()},
                        {"port", candidatePort},
                        {"kind", kind},
                        {"priority", priority}});
    };
    for (const QString& address : privateIps)
        if (listenerServes(address)) add(address, port, "lan", 10);
    // After a failed probe observedAddress is empty, which QHostAddress does not read as IPv4, so
    // no public candidate is added.
    if (listenerServes(observedAddress))
        add(observedAddress, observedPort > 0 ? observedPort : port, "public-tcp", 40);
    return list;
}

QCoro::Task<Json> reportAndPlan(ServerApi& api, QString sessionId, int port, Say say, QStringList privateIps,
                                QString role, OneShot stop) {
    QString observedAddress;
    qint64 observedPort = 0;
    try {
        const Json probe = co_await unlessStopped(api.netProbe(), stop);
        observedAddress = fields::textOr(probe, "observed_address");
        // A reply without observed_port leaves 0, so the listening port is used instead.
        observedPort = fields::whole(probe, "observed_port").value_or(0);
    } catch (...) {
        say(QStringLiteral("the server could not tell us our public address: ") +
            attemptFailure(std::current_exception()));
    }
    // A port outside 1..65535, for example 70000, becomes 0, and ourCandidates then falls back to
    // the listening port.
    const int candidatePort = observedPort >= 1 && observedPort <= 65535 ? int(observedPort) : 0;
    const Json candidates = ourCandidates(port, privateIps, observedAddress, candidatePort);
    const QString observed =
        observedAddress.isEmpty() ? QString() : observedAddress + u':' + QString::number(observedPort);
    const Json answer =
        co_await unlessStopped(api.sendCandidates(sessionId, candidates, observed.toStdString(), role), stop);
    // A failure of sendCandidates is not caught here, so it reaches the caller.
    co_return fields::object(answer, "plan");
}

} // namespace vesk
