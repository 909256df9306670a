#include "api/server_target.h"

namespace vesk {

ServerTarget::ServerTarget(QString name, QString host, int apiPort)
    : _name(std::move(name)), _host(std::move(host)), _apiPort(apiPort) {}

QString ServerTarget::toString() const {
    return _name + QStringLiteral(" (") + _host + QLatin1Char(':') + QString::number(_apiPort) +
           QLatin1Char(')');
}

QUrl ServerTarget::uri(const QString& path) const {
    // An IPv6 literal needs its brackets inside a URL.
    const bool bareIpv6 = _host.contains(QLatin1Char(':')) && !_host.startsWith(QLatin1Char('['));
    const QString host = bareIpv6 ? QLatin1Char('[') + _host + QLatin1Char(']') : _host;
    return QUrl(QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(_apiPort) + path,
                QUrl::TolerantMode);
}

} // namespace vesk
