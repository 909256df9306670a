#include "routes.h"

#include <QUrl>

namespace vesk::dev {

QStringList pathSegments(const QString& encodedPath) {
    QStringList segments = encodedPath.split(u'/');
    for (QString& segment : segments)
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    return segments;
}

bool matchPath(const QString& pattern, const QStringList& segments, QStringList* ids) {
    const QStringList wanted = pattern.split(u'/');
    if (wanted.size() != segments.size()) return false;
    QStringList found;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (wanted[i] == u"<id>") {
            if (segments[i].isEmpty()) return false;
            found << segments[i];
        } else if (wanted[i] != segments[i]) {
            return false;
        }
    }
    if (ids) *ids = found;
    return true;
}

bool matchMethod(const QString& wanted, const QString& method) {
    return wanted.isEmpty() || wanted.compare(method, Qt::CaseInsensitive) == 0;
}

void Router::add(const QString& method, const QString& pattern, Handler handler) {
    _routes.push_back({method, pattern, std::move(handler)});
}

Answer Router::handle(const JournalEntry& request) const {
    const QStringList segments = pathSegments(request.path);
    for (const Route& route : _routes) {
        QStringList ids;
        if (!matchMethod(route.method, request.method) || !matchPath(route.pattern, segments, &ids)) continue;
        try {
            return route.handler(Call{request, ids});
        } catch (const Refusal& refusal) {
            return refusal.answer;
        }
    }
    return errorAnswer(404, "not_found", "nothing is served at " + request.path.toStdString());
}

} // namespace vesk::dev
