#pragma once

// A network reply that is already finished, with the status, head and body it is given: what Qt's HTTP
// client hands over, including the cases a real server cannot bring about on purpose, such as a body
// that stopped short of its announced length finished with no error (which Qt does now and then when the
// connection closes in the middle of it).
//
//   auto* reply = new test::FinishedReply(200, {{"content-length", "100"}}, QByteArray(10, 'x'));

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <cstring>

namespace vesk::test {

class FinishedReply final : public QNetworkReply {
public:
    FinishedReply(int status, const QList<QPair<QByteArray, QByteArray>>& head, QByteArray body,
                  NetworkError error = NoError, const QString& errorText = {})
        : _body(std::move(body)) {
        setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/reply")));
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        for (const auto& [name, value] : head)
            setRawHeader(name, value);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (error != NoError) setError(error, errorText);
        setFinished(true);
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return _body.size() - _read + QNetworkReply::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 most) override {
        const qint64 n = qMin(most, _body.size() - _read);
        std::memcpy(data, _body.constData() + _read, size_t(n));
        _read += n;
        return n;
    }

private:
    QByteArray _body;
    qint64 _read = 0;
};

} // namespace vesk::test
