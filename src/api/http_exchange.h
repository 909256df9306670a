// The transport under ServerApi: one request's whole exchange bounded by a time-out, and the decoding
// of the answer into a JSON object or an ApiException.
#pragma once

#include "api/api_exception.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>

class QNetworkReply;

namespace vesk::api {

// A complete HTTP answer.
struct HttpAnswer {
    int status = 0;
    QByteArray reason;
    QByteArray contentType;
    QByteArray body;
    QUrl url;
};

// Waits for the reply's complete answer, at most limit; aborts the reply when the time runs out. Takes
// over the reply (released when the exchange ends) and touches nothing else, so the client that sent it
// may go away meanwhile. target is the server's text for the failure messages.
QCoro::Task<HttpAnswer> exchange(QPointer<QNetworkReply> reply, std::chrono::milliseconds limit,
                                 QString target);

// Qt's HTTP client finishes a reply whose connection closed in the middle of its body now as if the body
// were whole, now as "Connection closed". The length its head announced tells a cut body from a whole
// one: for a reply that ended either way (or with the error its HTTP status stands for), the failure's
// text when fewer bytes than that arrived; none when they all did, when the head announced no length, or
// when the reply failed otherwise.
std::optional<QString> bodyCutShort(const QNetworkReply& reply, qint64 received);

// The failure of a call on a client that was closed or destroyed.
ApiException clientClosed(const QString& target);
// The property that marks a reply its client aborted as it closed.
inline constexpr const char* kClosedByClient = "vesk_closed_by_client";

// The answer's JSON object, or the ApiException it stands for.
nlohmann::ordered_json decodeAnswer(const HttpAnswer& answer);

// A query value as a form encoder writes it: unreserved characters kept, a blank as "+", the rest %XX.
QString encodeQueryComponent(const QString& value);

} // namespace vesk::api
