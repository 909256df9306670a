#include "api/http_exchange.h"

#include "api/api_exception.h"
#include "async/one_shot.h"
#include "async/race.h"

#include "json/fields.h"
#include <QNetworkReply>
#include <QStringDecoder>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk::api {
namespace {

using Json = nlohmann::ordered_json;

// Releases the reply when the exchange ends, unless its manager already took it down.
struct ReplyOwner {
    QPointer<QNetworkReply> reply;
    ~ReplyOwner() {
        if (reply) reply->deleteLater();
    }
};

// No broker answer comes near this; a larger one is cut off rather than held in memory.
constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;

QCoro::Task<> finishedOf(QPointer<QNetworkReply> reply) {
    if (!reply || reply->isFinished()) co_return;
    OneShot done;
    QObject::connect(reply, &QNetworkReply::finished, reply, [done]() mutable { done.fire(); });
    QObject::connect(reply, &QObject::destroyed, [done]() mutable { done.fire(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxAnswerBytes && reply) {
            reply->setProperty("vesk_too_large", true);
            reply->abort();
        }
    });
    co_await done;
}

// Failures below the HTTP level: the connection or the proxy. An answer with an HTTP status of 400 or
// more also sets an error on the reply, but it is an answer and is decoded.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// The charset the content type names, lower-cased; empty when it names none.
QByteArray charsetOf(const QByteArray& contentType, QByteArray& mimeType) {
    const QList<QByteArray> parts = contentType.split(';');
    mimeType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        if (!part.toLower().startsWith("charset=")) continue;
        QByteArray value = part.mid(8).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

// The body as text in its charset, none when it is not valid text there. A charset this client does not
// know is read as Latin-1, like one that is not named.
std::optional<QString> bodyText(const HttpAnswer& answer) {
    QByteArray mimeType;
    QByteArray charset = charsetOf(answer.contentType, mimeType);
    if (charset.isEmpty()) charset = mimeType == "application/json" ? "utf-8" : "iso-8859-1";
    if (charset == "us-ascii" || charset == "ascii") {
        for (const char c : answer.body) {
            if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
        }
        return QString::fromLatin1(answer.body);
    }
    const auto encoding = QStringConverter::encodingForName(charset.constData());
    if (!encoding || *encoding == QStringConverter::Latin1 || *encoding == QStringConverter::System) {
        return QString::fromLatin1(answer.body);
    }
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(answer.body);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The body as JSON; discarded when it is not JSON or nests deeper than any broker answer does (copying
// or writing out such a value would run out of stack).
Json parseBody(const std::optional<QString>& text) {
    constexpr int maxDepth = 64;
    if (!text) return Json(Json::value_t::discarded);
    bool tooDeep = false;
    const auto depthCheck = [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth > maxDepth) tooDeep = true;
        return !tooDeep;
    };
    Json value = Json::parse(text->toStdString(), depthCheck, false);
    return tooDeep ? Json(Json::value_t::discarded) : value;
}

} // namespace

std::optional<QString> bodyCutShort(const QNetworkReply& reply, qint64 received) {
    // Ended cleanly, by the server's close, or with the error that stands for its HTTP status.
    using E = QNetworkReply::NetworkError;
    const E error = reply.error();
    const bool ended = error == E::NoError || error == E::RemoteHostClosedError ||
                       (error >= E::ContentAccessDenied && error <= E::UnknownContentError) ||
                       (error >= E::InternalServerError && error <= E::UnknownServerError);
    if (!ended) return std::nullopt;
    // These carry no body whatever length they name; a compressed body is counted before it is unpacked.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 204 || status == 304 || (status >= 100 && status < 200)) return std::nullopt;
    const QByteArray encoding = reply.rawHeader("content-encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") return std::nullopt;
    bool known = false;
    const qint64 announced = reply.rawHeader("content-length").trimmed().toLongLong(&known);
    if (!known || received >= announced) return std::nullopt;
    return QStringLiteral("the connection closed after ") + QString::number(received) +
           QStringLiteral(" of ") + QString::number(announced) + QStringLiteral(" bytes");
}

ApiException clientClosed(const QString& target) {
    return ApiException(0, QStringLiteral("unreachable"),
                        QStringLiteral("the client was closed (") + target + QLatin1Char(')'));
}

QCoro::Task<HttpAnswer> exchange(QPointer<QNetworkReply> reply, std::chrono::milliseconds limit,
                                 QString target) {
    const ReplyOwner owner{reply};
    try {
        co_await withTimeout(finishedOf(reply), limit, QString());
    } catch (const TimeoutError&) {
        if (reply) reply->abort();
        throw ApiException(0, QStringLiteral("unreachable"),
                           QStringLiteral("no answer from ") + target +
                               QStringLiteral(" before the timeout"));
    }
    if (!reply || reply->property(kClosedByClient).toBool()) throw clientClosed(target);
    if (reply->property("vesk_too_large").toBool()) {
        throw ApiException(0, QStringLiteral("unreachable"),
                           QStringLiteral("the answer was larger than 16 MB (") + target + QLatin1Char(')'));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QByteArray body = reply->readAll();
    std::optional<QString> failure = bodyCutShort(*reply, body.size());
    if (!failure && (!status.isValid() || isTransportFailure(reply->error()))) failure = reply->errorString();
    if (failure)
        throw ApiException(0, QStringLiteral("unreachable"),
                           *failure + QStringLiteral(" (") + target + QLatin1Char(')'));
    co_return HttpAnswer{status.toInt(),
                         reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
                         reply->rawHeader("content-type"), std::move(body), reply->url()};
}

Json decodeAnswer(const HttpAnswer& answer) {
    const QString reason = QString::fromLatin1(answer.reason);
    Json object = parseBody(bodyText(answer));
    if (!object.is_object()) {
        throw ApiException(answer.status, QStringLiteral("bad_response"),
                           reason + QStringLiteral(" from ") + answer.url.toString());
    }
    if (answer.status < 400 && !fields::isFalse(object, "ok")) return object;
    throw ApiException(answer.status,
                       fields::textOr(object, "error", QStringLiteral("http_%1").arg(answer.status)),
                       fields::textOr(object, "message", reason));
}

QString encodeQueryComponent(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value).replace("%20", "+"));
}

} // namespace vesk::api
