// The scripted answers: rules tried in the order they were added.
#pragma once

#include "dev_broker.h"

#include <optional>
#include <vector>

namespace vesk::dev {

class Scripts {
public:
    int add(const ScriptRule& rule);
    void remove(int id);
    void clear();
    // The rule that takes this request, counted as used; none when the request goes its normal way.
    std::optional<ScriptRule> take(const QString& method, const QStringList& segments, const QString& caller);
    // The rules still in force, for /_dev/scripts.
    Json describe() const;

private:
    struct Entry {
        int id;
        ScriptRule rule;
        int skipped = 0;
        int used = 0;
    };
    std::vector<Entry> _entries;
    int _nextId = 1;
};

} // namespace vesk::dev
