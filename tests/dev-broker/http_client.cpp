#include "http_client.h"

#include <QEventLoop>
#include <QTimer>

namespace vesk::dev::test {

QNetworkReply* HttpClient::send(const QByteArray& method, const QString& path, const QByteArray& body,
                                const Headers& headers) {
    QNetworkRequest request(QUrl(_base + path));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return _nam.sendCustomRequest(request, method, body);
}

HttpResult HttpClient::wait(QNetworkReply* reply, int deadlineMs) {
    HttpResult result;
    if (!reply->isFinished()) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            result.timedOut = true;
            loop.quit();
        });
        deadline.start(deadlineMs);
        loop.exec();
    }
    if (result.timedOut) {
        reply->abort();
        ADD_FAILURE() << "no answer within " << deadlineMs << " ms";
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    result.contentType = reply->rawHeader("content-type");
    result.body = reply->readAll();
    result.error = reply->error();
    reply->deleteLater();
    return result;
}

HttpResult HttpClient::call(const QString& path, const Json& body, const QString& token) {
    Headers headers{{"content-type", "application/json"}};
    if (!token.isEmpty()) headers.append({"authorization", "Bearer " + token.toUtf8()});
    return post(path, QByteArray::fromStdString(body.dump()), headers);
}

Json BrokerTest::enrol(const QString& uuid, const QString& preferred) {
    Json body = {{"install_uuid", uuid.toStdString()}};
    if (!preferred.isEmpty()) body["preferred_address"] = preferred.toStdString();
    body["name"] = "desk";
    body["hostname"] = "desk-host";
    body["enrollment_key"] = "";
    const HttpResult result = http.call(QStringLiteral("/v1/auth/register"), body);
    EXPECT_EQ(result.status, 200) << result.body.toStdString();
    return result.json();
}

} // namespace vesk::dev::test
