/*
 * Implements each broker call as a POST of a JSON body or a GET of a path, both funnelled through
 * _transport. _transport builds the request against the target, attaches the shared bearer token
 * and hands the reply to api::exchange and then api::decodeAnswer. The token is read from the
 * shared holder as each request is built, so a renewal set through any sharing client applies to
 * the next request. close marks the client closed and aborts the replies in flight.
 */
#include "api/server_api.h"

#include "api/http_exchange.h"
#include "api/registration.h"
#include "version.h"

#include "json/fields.h"
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = ServerApi::Json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

// A null token gets a fresh empty holder, so _token is never null and token() can always
// dereference it.
ServerApi::ServerApi(ServerTarget target, Timeouts timeouts, const Clock& clock, SharedToken token)
    : _target(std::move(target)), _timeouts(timeouts), _clock(&clock),
      _token(token ? std::move(token) : std::make_shared<QString>()),
      _client(std::make_unique<QNetworkAccessManager>()) {
    // The broker is reached directly and its 3xx answers are decoded like any other.
    _client->setProxy(QNetworkProxy::NoProxy);
    _client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ServerApi::~ServerApi() = default;

void ServerApi::close() {
    // Set first, so calls started afterwards fail at once in _transport and reachable returns
    // false.
    _closed = true;
    // The calls in flight end now, as the close's: their holders would otherwise keep this client, and
    // their own frames, until the server answered.
    for (QNetworkReply* reply : _client->findChildren<QNetworkReply*>()) {
        // The property lets exchange report these aborts as clientClosed rather than as a network
        // error.
        reply->setProperty(api::kClosedByClient, true);
        reply->abort();
    }
    // Drops the kept-alive connections along with the aborted replies.
    _client->clearConnectionCache();
}

QString ServerApi::sessionPath(const QString& id, const QString& tail) {
    // Every character outside the unreserved set and these sub-delimiters is percent-encoded, so
    // "/", "?" and "#" in an id cannot leave the path segment; for example "a/b" becomes "a%2Fb".
    return QStringLiteral("/v1/sessions/") +
           QString::fromLatin1(QUrl::toPercentEncoding(id, "!$&'()*+,;=:@")) + tail;
}

QCoro::Task<Json> ServerApi::_transport(QByteArray verb, QString path, QByteArray body,
                                        std::chrono::milliseconds limit, bool withHeaders) {
    // A call on a closed client fails before any request is made.
    if (_closed) throw api::clientClosed(_target.toString());
    QNetworkRequest request(_target.uri(path));
    if (withHeaders) {
        request.setRawHeader("content-type", "application/json");
        // An empty token sends no authorization header at all; otherwise the token's UTF-8 bytes
        // follow "Bearer ".
        if (!_token->isEmpty()) request.setRawHeader("authorization", "Bearer " + _token->toUtf8());
    }
    // Any verb other than "POST" is sent as a GET, and the body is then ignored.
    const QPointer<QNetworkReply> reply =
        verb == "POST" ? _client->post(request, body) : _client->get(request);
    // From here on nothing of this object is touched: it may be gone when the answer comes.
    const api::HttpAnswer answer = co_await api::exchange(reply, limit, _target.toString());
    // Raises ApiException for a body that is not an object, for a status of 400 or more, or for
    // "ok" false.
    co_return api::decodeAnswer(answer);
}

QCoro::Task<Json> ServerApi::_post(QString path, Json body) {
    // Compact output; invalid UTF-8 in strings is replaced rather than raising, so a bad string
    // does not stop the request.
    const QByteArray bytes =
        QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    return _transport("POST", path, bytes, _timeouts.post, true);
}

QCoro::Task<Json> ServerApi::_get(QString path) {
    return _transport("GET", path, {}, _timeouts.get, true);
}

QCoro::Task<Json> ServerApi::get(QString path) {
    return _get(path);
}

QCoro::Task<Json> ServerApi::config() {
    return _get(QStringLiteral("/v1/config"));
}

QCoro::Task<bool> ServerApi::reachable() {
    try {
        // Unlike the other calls, a closed client gives false here rather than an exception.
        if (_closed) co_return false;
        // The ping request carries no content type and no bearer token.
        const QPointer<QNetworkReply> reply =
            _client->get(QNetworkRequest(_target.uri(QStringLiteral("/v1/ping"))));
        const api::HttpAnswer answer = co_await api::exchange(reply, _timeouts.ping, _target.toString());
        // Any other status counts as unreachable, 3xx included since redirects are not followed;
        // the body is not decoded.
        co_return answer.status == 200;
    } catch (...) {
        // Time-outs, aborts and transport failures raised by exchange all end here as false.
        co_return false;
    }
}

// These read the clock through a copy taken before the wait: the client may be gone after it.
QCoro::Task<Registration> ServerApi::registerClient(Json profile, QString enrollmentKey) {
    const Clock* clock = _clock;
    // The key is written into the caller's profile, replacing any "enrollment_key" it already
    // carried.
    profile["enrollment_key"] = utf8(enrollmentKey);
    const Json answer = co_await _post(QStringLiteral("/v1/auth/register"), std::move(profile));
    co_return Registration::fromPayload(answer, *clock);
}

QCoro::Task<Registration> ServerApi::handshake(QString installUuid, QString secret, Json fields) {
    const Clock* clock = _clock;
    Json body{{"install_uuid", utf8(installUuid)}, {"secret", utf8(secret)}};
    // The extra fields are merged over the body, so an "install_uuid" or "secret" among them
    // replaces the arguments.
    for (auto& [key, value] : fields.items())
        body[key] = value;
    const Json answer = co_await _post(QStringLiteral("/v1/auth/handshake"), std::move(body));
    co_return Registration::fromPayload(answer, *clock);
}

QCoro::Task<TokenRenewal> ServerApi::refresh() {
    const Clock* clock = _clock;
    // The body is an empty object; only the bearer token goes with it.
    const Json answer = co_await _post(QStringLiteral("/v1/auth/refresh"), Json::object());
    co_return TokenRenewal::fromPayload(answer, *clock);
}

QCoro::Task<Json> ServerApi::deauthenticate() {
    return _post(QStringLiteral("/v1/auth/deauthenticate"), Json::object());
}

QCoro::Task<Json> ServerApi::heartbeat(Json fields) {
    return _post(QStringLiteral("/v1/clients/heartbeat"), std::move(fields));
}

QCoro::Task<Json> ServerApi::changeAddress(QString address) {
    return _post(QStringLiteral("/v1/clients/me/address"), Json{{"address", utf8(address)}});
}

QCoro::Task<Json> ServerApi::updateCheck(QString arch, QString channel, QString platform) {
    using api::encodeQueryComponent;
    // Each value is form-encoded, a blank as "+"; the client's own build version is sent along
    // with platform, channel and arch.
    return _get(QStringLiteral("/v1/updates/check?platform=") + encodeQueryComponent(platform) +
                QStringLiteral("&version=") + encodeQueryComponent(QLatin1String(kClientVersion)) +
                QStringLiteral("&channel=") + encodeQueryComponent(channel) + QStringLiteral("&arch=") +
                encodeQueryComponent(arch));
}

QCoro::Task<Json> ServerApi::updateResult(QString action, QString result, QString version, bool autoUpdate) {
    // version is the caller's argument, while current_version is always this build's
    // kClientVersion.
    return _post(QStringLiteral("/v1/updates/result"), Json{{"action", utf8(action)},
                                                            {"version", utf8(version)},
                                                            {"current_version", kClientVersion},
                                                            {"result", utf8(result)},
                                                            {"auto", autoUpdate}});
}

QCoro::Task<Json> ServerApi::reportProblem(Json report) {
    return _post(QStringLiteral("/v1/errors/report"), std::move(report));
}

QCoro::Task<Json> ServerApi::uploadLog(QString content, QString label, QString sessionId) {
    Json body{{"content", utf8(content)}, {"label", utf8(label)}, {"filename", "client.log"}};
    // session_id is sent only when given; an empty id leaves the key out.
    if (!sessionId.isEmpty()) body["session_id"] = utf8(sessionId);
    return _post(QStringLiteral("/v1/errors/bundle"), std::move(body));
}

QCoro::Task<Json> ServerApi::pendingSessions() {
    return _get(QStringLiteral("/v1/sessions/pending"));
}

QCoro::Task<Json> ServerApi::sessionHistory() {
    // The server is asked for at most 20 sessions.
    const Json answer = co_await _get(QStringLiteral("/v1/sessions/history?limit=20"));
    co_return fields::list(answer, "sessions");
}

QCoro::Task<Json> ServerApi::respondSession(QString id, bool accept, QString reason) {
    return _post(sessionPath(id, QStringLiteral("/respond")),
                 Json{{"accept", accept}, {"reason", utf8(reason)}});
}

QCoro::Task<Json> ServerApi::requestSession(QString address, Json options) {
    // The display index is fixed at 0; the options go through unchanged.
    return _post(QStringLiteral("/v1/sessions/request"),
                 Json{{"address", utf8(address)}, {"display_index", 0}, {"options", std::move(options)}});
}

QCoro::Task<Json> ServerApi::sendCandidates(QString id, Json candidates, Json observed, QString role) {
    return _post(
        sessionPath(id, QStringLiteral("/candidates")),
        Json{{"role", utf8(role)}, {"candidates", std::move(candidates)}, {"observed", std::move(observed)}});
}

QCoro::Task<Json> ServerApi::netProbe() {
    return _get(QStringLiteral("/v1/net/probe"));
}

QCoro::Task<Json> ServerApi::openRelay(QString sessionId) {
    return _post(QStringLiteral("/v1/relay/open"), Json{{"session_id", utf8(sessionId)}});
}

QCoro::Task<Json> ServerApi::verifyTicket(QString ticket) {
    return _post(QStringLiteral("/v1/sessions/verify"), Json{{"ticket", utf8(ticket)}});
}

QCoro::Task<Json> ServerApi::reportTransport(QString id, QString transport) {
    // The colour depth is always reported as 32.
    return _post(sessionPath(id, QStringLiteral("/transport")),
                 Json{{"transport", utf8(transport)}, {"color_depth", 32}});
}

QCoro::Task<Json> ServerApi::reportTraffic(QString id, Json delta) {
    return _post(sessionPath(id, QStringLiteral("/traffic")), std::move(delta));
}

QCoro::Task<Json> ServerApi::closeSession(QString id, QString reason, Json stats, QString status) {
    return _post(sessionPath(id, QStringLiteral("/close")),
                 Json{{"reason", utf8(reason)}, {"status", utf8(status)}, {"stats", std::move(stats)}});
}

} // namespace vesk
