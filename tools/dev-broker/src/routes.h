// Path patterns ("/v1/sessions/<id>/close") and the table of endpoints they lead to.
#pragma once

#include "answer.h"
#include "dev_broker.h"

#include <QStringList>
#include <functional>
#include <vector>

namespace vesk::dev {

// The decoded segments of an encoded path: "/v1/a%20b" gives "", "v1", "a b".
QStringList pathSegments(const QString& encodedPath);

// True when the segments fit the pattern; each <id> takes one non-empty segment, collected into ids.
bool matchPath(const QString& pattern, const QStringList& segments, QStringList* ids = nullptr);

bool matchMethod(const QString& wanted, const QString& method);

// One request as an endpoint sees it.
struct Call {
    const JournalEntry& request;
    QStringList ids; // what the <id> segments of the route's pattern matched
};

class Router {
public:
    using Handler = std::function<Answer(const Call&)>;

    void add(const QString& method, const QString& pattern, Handler handler);
    // The endpoint's answer (a Refusal becomes its error answer); not_found when no route fits.
    Answer handle(const JournalEntry& request) const;

private:
    struct Route {
        QString method;
        QString pattern;
        Handler handler;
    };
    std::vector<Route> _routes;
};

} // namespace vesk::dev
