#include "control.h"

#include "state.h"

namespace vesk::dev {

namespace {

std::string iso(const QDateTime& time) {
    return time.isNull() ? std::string() : time.toString(Qt::ISODateWithMs).toStdString();
}

qint64 optionalInt(const Json& json, const char* key, qint64 fallback) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return fallback;
    if (!it->is_number_integer())
        throw Refusal(400, "bad_request", std::string(key) + " must be a whole number");
    return it->get<qint64>();
}

bool optionalBool(const Json& json, const char* key, bool fallback) {
    const auto value = optionalMember(json, key, Json::value_t::boolean);
    return value ? value->get<bool>() : fallback;
}

QByteArray bodyBytes(const Json& json) {
    const auto it = json.find("body");
    if (it == json.end() || it->is_null()) return {};
    return it->is_string() ? QByteArray::fromStdString(it->get<std::string>()) : jsonBytes(*it);
}

ScriptAction actionFromJson(const Json& json) {
    const QString kind = optionalText(json, "action").value_or(QStringLiteral("answer"));
    ScriptAction action;
    if (kind == u"close")
        action = ScriptAction::close();
    else if (kind == u"reset")
        action = ScriptAction::reset();
    else if (kind == u"pass")
        action = ScriptAction::passThrough();
    else if (kind != u"answer")
        throw Refusal(400, "bad_request", "action is answer, close, reset or pass");
    action.status = int(optionalInt(json, "status", 200));
    if (action.status < 100 || action.status > 999)
        throw Refusal(400, "bad_request", "status is a three-digit HTTP status");
    action.reason = optionalText(json, "reason").value_or(QString()).toUtf8();
    if (auto type = optionalText(json, "content_type")) action.contentType = type->toUtf8();
    action.body = bodyBytes(json);
    if (json.contains("cut_after")) action.cutAfter = optionalInt(json, "cut_after", 0);
    return action;
}

Json clientJson(const ClientInfo& c) {
    // No secret: the control's answers may end up in a terminal or a log.
    return {{"install_uuid", c.installUuid.toStdString()},
            {"address", c.address.toStdString()},
            {"name", c.name.toStdString()},
            {"hostname", c.hostname.toStdString()},
            {"removed", c.removed},
            {"heartbeats", c.heartbeats},
            {"last_heartbeat", iso(c.lastHeartbeat)},
            {"hardware", c.hardware},
            {"displays", c.displays}};
}

Json submissionsJson(const QList<Submission>& list) {
    Json out = Json::array();
    for (const Submission& s : list)
        out.push_back({{"time", iso(s.time)},
                       {"client", s.client.toStdString()},
                       {"id", s.id.toStdString()},
                       {"body", s.json}});
    return out;
}

UpdateOffer offerFromJson(const Json& json) {
    UpdateOffer offer;
    offer.channel = optionalText(json, "channel").value_or(offer.channel);
    offer.arch = optionalText(json, "arch").value_or(QString());
    offer.version = requiredText(json, "version");
    offer.filename = requiredText(json, "filename");
    offer.notes = optionalText(json, "notes").value_or(QString());
    offer.mandatory = optionalBool(json, "mandatory", false);
    offer.autoUpdate = optionalBool(json, "auto_update", false);
    offer.checkIntervalHours = int(optionalInt(json, "check_interval_hours", 12));
    offer.sha256 = optionalText(json, "sha256");
    if (json.contains("size_bytes")) offer.sizeBytes = optionalInt(json, "size_bytes", 0);
    offer.url = optionalText(json, "url");
    return offer;
}

// {"set": {key: value, …}, "remove": [key, …]}
template <typename Set, typename Remove> void applyChanges(const Json& body, Set set, Remove remove) {
    if (auto changes = optionalMember(body, "set", Json::value_t::object))
        for (const auto& [key, value] : changes->items())
            set(key, value);
    if (auto keys = optionalMember(body, "remove", Json::value_t::array))
        for (const Json& key : *keys)
            if (key.is_string()) remove(key.get<std::string>());
}

Answer done(bool found, const QString& ref) {
    if (!found) throw Refusal(404, "unknown_client", "no client " + ref.toStdString());
    return okAnswer();
}

} // namespace

ScriptRule scriptRuleFromJson(const Json& json) {
    ScriptRule rule;
    rule.method = optionalText(json, "method").value_or(QString());
    rule.path = requiredText(json, "path");
    rule.client = optionalText(json, "client").value_or(QString());
    if (json.value("count", Json()) == "always")
        rule.count = std::nullopt;
    else
        rule.count = int(optionalInt(json, "count", 1));
    rule.skip = int(optionalInt(json, "skip", 0));
    rule.delay = std::chrono::milliseconds(optionalInt(json, "delay_ms", 0));
    rule.action = actionFromJson(json);
    return rule;
}

Json journalEntryJson(const JournalEntry& e) {
    Json headers = Json::array();
    for (const auto& [name, value] : e.headers)
        headers.push_back({name.toStdString(), value.toStdString()});
    const bool text = QString::fromUtf8(e.body).toUtf8() == e.body;
    return {{"time", iso(e.time)},
            {"method", e.method.toStdString()},
            {"path", e.path.toStdString()},
            {"query", e.query.toStdString()},
            {"peer", e.peerAddress.toStdString()},
            {"headers", headers},
            {"body", text ? Json(e.body.toStdString()) : Json()},
            {"body_base64", e.body.toBase64().toStdString()}};
}

void addControlRoutes(Router& r, DevBroker& broker, const Scripts& scripts) {
    DevBroker* b = &broker;
    r.add("GET", "/_dev/journal", [b](const Call&) {
        Json list = Json::array();
        for (const JournalEntry& entry : b->journal())
            list.push_back(journalEntryJson(entry));
        return okAnswer({{"requests", list}});
    });
    r.add("POST", "/_dev/journal/clear", [b](const Call&) {
        b->clearJournal();
        return okAnswer();
    });

    r.add("GET", "/_dev/scripts", [&scripts](const Call&) {
        return okAnswer({{"scripts", scripts.describe()}});
    });
    r.add("POST", "/_dev/scripts", [b](const Call& c) {
        return okAnswer({{"id", b->script(scriptRuleFromJson(objectBody(c)))}});
    });
    r.add("POST", "/_dev/scripts/clear", [b](const Call&) {
        b->clearScripts();
        return okAnswer();
    });
    r.add("POST", "/_dev/scripts/<id>/remove", [b](const Call& c) {
        b->removeScript(c.ids[0].toInt());
        return okAnswer();
    });

    r.add("POST", "/_dev/policy", [b](const Call& c) {
        applyChanges(
            objectBody(c), [b](const std::string& k, const Json& v) { b->setPolicyValue(k, v); },
            [b](const std::string& k) { b->removePolicyValue(k); });
        return okAnswer({{"policy", b->policy()}});
    });
    r.add("POST", "/_dev/config", [b](const Call& c) {
        applyChanges(
            objectBody(c), [b](const std::string& k, const Json& v) { b->setConfigPart(k, v); },
            [b](const std::string& k) { b->removeConfigPart(k); });
        return okAnswer({{"config", b->config()}});
    });
    r.add("POST", "/_dev/enrollment", [b](const Call& c) {
        const Json body = objectBody(c);
        if (auto mode = optionalText(body, "mode")) {
            if (*mode != u"open" && *mode != u"key_required")
                throw Refusal(400, "bad_request", "mode is open or key_required");
            QStringList keys;
            for (const Json& key : optionalMember(body, "keys", Json::value_t::array).value_or(Json::array()))
                if (key.is_string()) keys << QString::fromStdString(key.get<std::string>());
            b->setEnrollmentMode(*mode == u"open" ? EnrollmentMode::Open : EnrollmentMode::KeyRequired, keys);
        }
        if (auto refuse = optionalMember(body, "refuse_re_registration", Json::value_t::boolean))
            b->setReRegistrationRefused(refuse->get<bool>());
        return okAnswer();
    });
    r.add("POST", "/_dev/tokens", [b](const Call& c) {
        // Far longer lifetimes would overflow the clock arithmetic of every token issued after them.
        constexpr qint64 tenYears = 10 * 365 * 24 * 3600;
        const qint64 lifetime = optionalInt(objectBody(c), "lifetime", 3600);
        if (lifetime < 0 || lifetime > tenYears)
            throw Refusal(400, "bad_request", "lifetime is 0 to 315360000 seconds");
        b->setTokenLifetime(std::chrono::seconds(lifetime));
        return okAnswer();
    });
    r.add("POST", "/_dev/clients/<id>/revoke-tokens",
          [b](const Call& c) { return done(b->revokeTokens(c.ids[0]), c.ids[0]); });
    r.add("POST", "/_dev/clients/<id>/rotate-secret",
          [b](const Call& c) { return done(b->rotateSecret(c.ids[0]), c.ids[0]); });
    r.add("POST", "/_dev/clients/<id>/remove",
          [b](const Call& c) { return done(b->removeClient(c.ids[0]), c.ids[0]); });
    r.add("POST", "/_dev/addresses/<id>/reserve", [b](const Call& c) {
        b->reserveAddress(c.ids[0]);
        return okAnswer();
    });
    r.add("POST", "/_dev/addresses/<id>/release", [b](const Call& c) {
        b->releaseAddress(c.ids[0]);
        return okAnswer();
    });

    r.add("POST", "/_dev/updates/offers", [b](const Call& c) {
        b->setUpdateOffer(offerFromJson(objectBody(c)));
        return okAnswer();
    });
    r.add("POST", "/_dev/updates/offers/clear", [b](const Call&) {
        b->clearUpdateOffers();
        return okAnswer();
    });
    r.add("POST", "/_dev/packages/<id>", [b](const Call& c) {
        b->setPackage(c.ids[0], c.request.body);
        return okAnswer();
    });

    r.add("GET", "/_dev/state", [b](const Call&) {
        Json clients = Json::array();
        for (const ClientInfo& client : b->clients())
            clients.push_back(clientJson(client));
        return okAnswer({{"policy", b->policy()},
                         {"config", b->config()},
                         {"clients", clients},
                         {"problem_reports", submissionsJson(b->problemReports())},
                         {"log_bundles", submissionsJson(b->logBundles())},
                         {"update_results", submissionsJson(b->updateResults())}});
    });
}

} // namespace vesk::dev
