// One broker server the client talks to: a name, a host and the API port. Plain HTTP, always.
#pragma once

#include <QString>
#include <QUrl>

namespace vesk {

class ServerTarget {
public:
    ServerTarget(QString name, QString host, int apiPort);

    const QString& name() const { return _name; }
    const QString& host() const { return _host; }
    int apiPort() const { return _apiPort; }

    // "<name> (<host>:<apiPort>)"
    QString toString() const;
    // "http://<host>:<apiPort><path>"; the path carries its query when it has one.
    QUrl uri(const QString& path) const;

    bool operator==(const ServerTarget&) const = default;
    // The same host and API port, whatever the name: the same server, which a token is valid for.
    bool sameServer(const ServerTarget& other) const {
        return _host == other._host && _apiPort == other._apiPort;
    }

private:
    QString _name;
    QString _host;
    int _apiPort;
};

} // namespace vesk
