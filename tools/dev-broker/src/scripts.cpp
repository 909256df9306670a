#include "scripts.h"

#include "routes.h"

#include <algorithm>

namespace vesk::dev {

int Scripts::add(const ScriptRule& rule) {
    if (!rule.count || *rule.count > 0) _entries.push_back({_nextId, rule});
    return _nextId++;
}

void Scripts::remove(int id) {
    std::erase_if(_entries, [id](const Entry& e) { return e.id == id; });
}

void Scripts::clear() {
    _entries.clear();
}

std::optional<ScriptRule> Scripts::take(const QString& method, const QStringList& segments,
                                        const QString& caller) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        const ScriptRule& rule = it->rule;
        if (!matchMethod(rule.method, method) || !matchPath(rule.path, segments)) continue;
        if (!rule.client.isEmpty() && rule.client != caller) continue;
        if (it->skipped < rule.skip) {
            ++it->skipped;
            continue;
        }
        ScriptRule taken = rule;
        if (rule.count && ++it->used >= *rule.count) _entries.erase(it);
        return taken;
    }
    return std::nullopt;
}

Json Scripts::describe() const {
    Json list = Json::array();
    for (const Entry& e : _entries) {
        Json item = {{"id", e.id},
                     {"method", e.rule.method.toStdString()},
                     {"path", e.rule.path.toStdString()},
                     {"client", e.rule.client.toStdString()}};
        item["count"] = e.rule.count ? Json(*e.rule.count - e.used) : Json("always");
        item["skip"] = e.rule.skip - e.skipped;
        item["delay_ms"] = e.rule.delay.count();
        list.push_back(item);
    }
    return list;
}

} // namespace vesk::dev
