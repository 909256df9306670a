// The HTTP and JSON client of the enrolment and session broker, bound to one ServerTarget. It shares the
// bearer token with every other client that was handed the same token holder: the token belongs to the
// machine's registration with that server, so a renewal given to one reaches them all at their next
// request. Every call is a coroutine on the application's event loop; several may be in flight at once.
// The client may be destroyed while calls are in flight: they then fail as "unreachable".
#pragma once

#include "api/api_exception.h"
#include "api/server_target.h"
#include "async/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <nlohmann/json_fwd.hpp>

class QNetworkAccessManager;

namespace vesk {

// The answers of registerClient, handshake and refresh, defined in "api/registration.h".
struct Registration;
struct TokenRenewal;

// Each bounds a whole exchange, up to the complete answer.
struct ApiTimeouts {
    std::chrono::milliseconds post{12000};
    std::chrono::milliseconds get{8000};
    std::chrono::milliseconds ping{5000};
};

// The bearer token of one registration with one server; empty for none.
using SharedToken = std::shared_ptr<QString>;

class ServerApi {
public:
    using Json = nlohmann::ordered_json;
    using Timeouts = ApiTimeouts;

    // clock gives the "now" that token expiries count from; it outlives the client and its calls. token
    // is the holder to share with the other clients of this server's registration; a fresh one when null.
    explicit ServerApi(ServerTarget target, Timeouts timeouts = {}, const Clock& clock = systemClock(),
                       SharedToken token = nullptr);
    ~ServerApi();
    ServerApi(const ServerApi&) = delete;
    ServerApi& operator=(const ServerApi&) = delete;

    const ServerTarget& target() const { return _target; }
    // The bearer token, read when each request is built; empty for none. Setting it sets it for every
    // client that shares the holder.
    const QString& token() const { return *_token; }
    void setToken(QString token) { *_token = std::move(token); }
    const SharedToken& sharedToken() const { return _token; }

    QCoro::Task<Json> config();
    // True exactly when GET /v1/ping answers 200; never raises.
    QCoro::Task<bool> reachable();
    QCoro::Task<Registration> registerClient(Json profile, QString enrollmentKey);
    QCoro::Task<Registration> handshake(QString installUuid, QString secret, Json fields);
    QCoro::Task<TokenRenewal> refresh();
    QCoro::Task<Json> deauthenticate();
    QCoro::Task<Json> heartbeat(Json fields);
    QCoro::Task<Json> changeAddress(QString address);
    QCoro::Task<Json> updateCheck(QString arch, QString channel, QString platform);
    QCoro::Task<Json> updateResult(QString action, QString result, QString version, bool autoUpdate = false);
    QCoro::Task<Json> reportProblem(Json report);
    QCoro::Task<Json> uploadLog(QString content, QString label, QString sessionId = {});
    QCoro::Task<Json> pendingSessions();
    // The answer's "sessions" list; an empty list when absent.
    QCoro::Task<Json> sessionHistory();
    QCoro::Task<Json> respondSession(QString id, bool accept, QString reason = {});
    QCoro::Task<Json> requestSession(QString address, Json options);
    QCoro::Task<Json> sendCandidates(QString id, Json candidates, Json observed, QString role);
    QCoro::Task<Json> netProbe();
    QCoro::Task<Json> openRelay(QString sessionId);
    QCoro::Task<Json> verifyTicket(QString ticket);
    QCoro::Task<Json> reportTransport(QString id, QString transport);
    QCoro::Task<Json> reportTraffic(QString id, Json delta);
    QCoro::Task<Json> closeSession(QString id, QString reason, Json stats, QString status);

    // A GET of any path under the API (the viewer polls /v1/sessions/<id> this way).
    QCoro::Task<Json> get(QString path);
    // "/v1/sessions/<id><tail>"; characters that would change the path are percent-encoded.
    static QString sessionPath(const QString& id, const QString& tail = {});

    // Closes the HTTP client; a closed ServerApi is not used again (its calls, those in flight too, fail
    // as "unreachable").
    void close();

private:
    QCoro::Task<Json> _post(QString path, Json body);
    QCoro::Task<Json> _get(QString path);
    QCoro::Task<Json> _transport(QByteArray verb, QString path, QByteArray body,
                                 std::chrono::milliseconds limit, bool withHeaders);

    ServerTarget _target;
    Timeouts _timeouts;
    const Clock* _clock;
    SharedToken _token;
    bool _closed = false;
    std::unique_ptr<QNetworkAccessManager> _client;
};

} // namespace vesk
