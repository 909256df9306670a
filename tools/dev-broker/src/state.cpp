#include "state.h"

#include <QDir>
#include <QFile>

namespace vesk::dev {

Json defaultPolicy() {
    return {{"heartbeat_interval", 15},     {"address_change_allowed", true}, {"enrollment_required", false},
            {"default_quality", "auto"},    {"default_color_depth", 32},      {"default_encoding", "auto"},
            {"default_encryption", "none"}, {"relay_enabled", true},          {"allow_file_transfer", false},
            {"allow_clipboard", false},     {"auto_accept_timeout", 0}};
}

BrokerState::BrokerState() : policy(defaultPolicy()) {
    // One clock for every expiry, so that a test moves tokens and sessions on together.
    registry.now = [this] { return sessions.now(); };
}

Json BrokerState::configAnswer() const {
    const std::string host = publicHost.toStdString();
    Json config = {
        {"ok", true},
        {"env", "development"},
        {"server",
         {{"public_host", host}, {"api_port", apiPort}, {"relay_port", relayPort}, {"web_port", apiPort}}},
        {"policy", policy},
        // Never a "production" entry: it would move a production client onto this broker.
        {"targets", {{"development", {{"host", host}, {"api_port", apiPort}}}}}};
    for (const auto& [key, value] : configParts.items())
        config[key] = value;
    for (const std::string& key : removedConfigParts)
        config.erase(key);
    return config;
}

std::optional<QByteArray> BrokerState::package(const QString& filename) const {
    if (auto it = packages.constFind(filename); it != packages.cend()) return *it;
    if (packageFolder.isEmpty() || filename.isEmpty() || filename == u"." || filename == u".." ||
        filename.contains(u'/') || filename.contains(u'\\'))
        return std::nullopt;
    QFile file(QDir(packageFolder).filePath(filename));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

void BrokerState::keep(QList<Submission>& list, Submission item) {
    constexpr qsizetype limit = 1000;
    if (list.size() >= limit) list.removeFirst();
    list.append(std::move(item));
}

Json objectBody(const Call& call) {
    // Copying or writing out a value nested deeper than this would run out of stack; no client nests so.
    constexpr int maxDepth = 64;
    bool tooDeep = false;
    const auto depthCheck = [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth > maxDepth) tooDeep = true;
        return !tooDeep;
    };
    Json body = Json::parse(call.request.body.constData(),
                            call.request.body.constData() + call.request.body.size(), depthCheck, false);
    if (tooDeep) throw Refusal(400, "bad_request", "the body is nested too deeply");
    if (!body.is_object()) throw Refusal(400, "bad_request", "the body is not a JSON object");
    return body;
}

std::optional<Json> optionalMember(const Json& body, const char* key, Json::value_t type) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (it->type() != type) throw Refusal(400, "bad_request", std::string(key) + " has the wrong type");
    return *it;
}

std::optional<QString> optionalText(const Json& body, const char* key) {
    auto value = optionalMember(body, key, Json::value_t::string);
    if (!value) return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

qint64 wholeNumber(const Json& body, const char* key, std::optional<qint64> fallback, qint64 min,
                   qint64 max) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        if (fallback) return *fallback;
        throw Refusal(400, "bad_request", std::string(key) + " is missing");
    }
    const std::string range = std::string(key) + " must be a whole number from " + std::to_string(min) +
                              " to " + std::to_string(max);
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(max) || qint64(value) < min) throw Refusal(400, "bad_request", range);
        return qint64(value);
    }
    qint64 value = 0;
    if (it->is_number_integer()) {
        value = it->get<qint64>();
    } else if (it->is_number_float()) {
        // Checked before the conversion, which is undefined outside the range.
        const double number = it->get<double>();
        if (!(number >= double(min) && number <= double(max))) throw Refusal(400, "bad_request", range);
        value = qint64(number);
    } else {
        throw Refusal(400, "bad_request", range);
    }
    if (value < min || value > max) throw Refusal(400, "bad_request", range);
    return value;
}

QString requiredText(const Json& body, const char* key) {
    auto value = optionalText(body, key);
    if (!value) throw Refusal(400, "bad_request", std::string(key) + " is missing");
    return *value;
}

void takeInventory(ClientInfo& client, const Json& body) {
    if (auto hardware = optionalMember(body, "hardware", Json::value_t::object)) client.hardware = *hardware;
    if (auto displays = optionalMember(body, "displays", Json::value_t::array)) client.displays = *displays;
}

ClientInfo& authenticated(BrokerState& state, const Call& call) {
    const Registry::Bearer bearer = state.registry.bearer(call.request);
    if (bearer.client && bearer.client->removed)
        throw Refusal(403, "client_removed", "this machine was removed from the server; enrol again");
    if (!bearer.valid) {
        const char* why = bearer.token.isEmpty() ? "this call needs a bearer token"
                          : bearer.client        ? "the token has expired or was revoked"
                                                 : "the token is not known here";
        throw Refusal(401, "unauthorized", why);
    }
    return *bearer.client;
}

QString callerAddress(BrokerState& state, const JournalEntry& request) {
    const Registry::Bearer bearer = state.registry.bearer(request);
    return bearer.client ? bearer.client->address : QString();
}

Submission submission(BrokerState& state, const Call& call, const Json& body) {
    const Registry::Bearer bearer = state.registry.bearer(call.request);
    const bool known = bearer.valid && !bearer.client->removed;
    return {call.request.time, known ? bearer.client->address : QString(), {}, call.request.body, body};
}

} // namespace vesk::dev
