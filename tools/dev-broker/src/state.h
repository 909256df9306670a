// Everything the broker keeps in memory, and the helpers its endpoints share to read a request.
#pragma once

#include "answer.h"
#include "registry.h"
#include "routes.h"
#include "sessions.h"

#include <QHash>
#include <QTcpSocket>
#include <memory>
#include <set>
#include <vector>

namespace vesk::dev {

// A loopback port that refuses every connection: a socket bound to it that never listens, held for the
// broker's life so that no one else takes the port meanwhile.
class RefusingPort {
public:
    quint16 port(); // bound at the first call; 0 when no socket could be bound

private:
    std::unique_ptr<QTcpSocket> _socket;
};

struct BrokerState {
    Registry registry;
    Json policy;
    Json configParts = Json::object();
    std::set<std::string> removedConfigParts;
    QString publicHost = QStringLiteral("127.0.0.1");
    quint16 apiPort = 0;

    std::vector<UpdateOffer> offers;
    QHash<QString, QByteArray> packages;
    QString packageFolder;

    QList<Submission> problemReports;
    QList<Submission> logBundles;
    QList<Submission> updateResults;
    QList<Submission> heartbeats;
    int reportsReceived = 0;

    SessionStore sessions;
    QString relayHost = QStringLiteral("127.0.0.1"); // announced in relay-open answers
    quint16 relayPort = 0;                           // 0 while the relay is not listening
    RefusingPort refusingPort;                       // the plans' "unreachable" entries

    BrokerState();
    // The registry's clock reads this object's session clock.
    BrokerState(const BrokerState&) = delete;
    BrokerState& operator=(const BrokerState&) = delete;
    Json configAnswer() const;
    std::optional<QByteArray> package(const QString& filename) const;
    // Keeps a list of submissions from growing without end in a long local run.
    static void keep(QList<Submission>& list, Submission item);
};

Json defaultPolicy();

// The body as a JSON object; a bad_request refusal otherwise.
Json objectBody(const Call& call);
// A text member that must be present (bad_request otherwise).
QString requiredText(const Json& body, const char* key);
// A member that may be absent or null; of another type than wanted it is a bad_request.
std::optional<QString> optionalText(const Json& body, const char* key);
std::optional<Json> optionalMember(const Json& body, const char* key, Json::value_t type);
// A JSON number taken as a whole number (a fraction is dropped) within min..max; the fallback when
// absent or null, a bad_request when there is none or the value is no such number. Bounds stay within
// ±2^53, where every whole number has an exact double.
qint64 wholeNumber(const Json& body, const char* key, std::optional<qint64> fallback, qint64 min, qint64 max);

// Keeps the hardware and displays a body carries.
void takeInventory(ClientInfo& client, const Json& body);

// The client whose valid bearer token the call carries: unauthorized or client_removed otherwise.
ClientInfo& authenticated(BrokerState& state, const Call& call);
// The client of a valid token, when there is one.
QString callerAddress(BrokerState& state, const JournalEntry& request);

Submission submission(BrokerState& state, const Call& call, const Json& body);

} // namespace vesk::dev
