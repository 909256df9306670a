// Plain HTTP requests to a broker on loopback, waited for on the event loop with a deadline.
#pragma once

#include "dev_broker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

namespace vesk::dev::test {

struct HttpResult {
    int status = 0;
    QByteArray reason;
    QByteArray contentType;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool timedOut = false;
    Json json() const {
        return Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

class HttpClient {
public:
    void setBase(const QString& baseUrl) { _base = baseUrl; }

    QNetworkReply* send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                        const Headers& headers = {});
    static HttpResult wait(QNetworkReply* reply, int deadlineMs = 5000);

    HttpResult get(const QString& path, const Headers& headers = {}) {
        return wait(send("GET", path, {}, headers));
    }
    HttpResult post(const QString& path, const QByteArray& body, const Headers& headers = {}) {
        return wait(send("POST", path, body, headers));
    }
    // A JSON POST as the client sends it, with the bearer token when one is given.
    HttpResult call(const QString& path, const Json& body, const QString& token = {});

private:
    QString _base;
    QNetworkAccessManager _nam;
};

// The test fixture: a broker on a free loopback port and a client for it.
class BrokerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.listen()) << broker.errorString().toStdString();
        http.setBase(broker.baseUrl());
    }

    // Registers a machine in open mode and returns the answer.
    Json enrol(const QString& uuid, const QString& preferred = {});

    DevBroker broker;
    HttpClient http;
};

} // namespace vesk::dev::test
