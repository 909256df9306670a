/*
 * DevBroker is a scriptable test broker. Its Private ties an HTTP front, a relay, the API routes
 * and the test control's routes to one shared BrokerState. Each request reaches onRequest. Paths
 * under "_dev" go to the control from loopback only. All others are journaled, then matched
 * against script rules: a matching rule's action runs at once or after its delay, otherwise the
 * API answers. The public methods read and change the shared state directly. listen starts the
 * front first and then the relay, and announceRelay copies the relay's reachable host and port
 * into the state.
 */
#include "dev_broker.h"

#include "api.h"
#include "broker_private.h"
#include "control.h"

#include <QTimer>

namespace vesk::dev {

// Case-insensitive; the first matching header wins. An absent header gives a null QByteArray,
// which looks like an empty value, so use hasHeader to tell the two apart.
QByteArray JournalEntry::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool JournalEntry::hasHeader(const QByteArray& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

Json JournalEntry::json() const {
    // No callback, and false so the parser does not throw: a body that is not JSON gives the
    // parser's discarded value instead of an exception.
    return Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

ScriptAction ScriptAction::answer(int status, QByteArray body, QByteArray reason, QByteArray contentType) {
    // Field order is kind, status, reason, contentType, body, cutAfter. cutAfter stays empty, so
    // the scripted body goes out whole.
    return {Kind::Answer, status, std::move(reason), std::move(contentType), std::move(body), std::nullopt};
}

ScriptAction ScriptAction::json(int status, const Json& body, QByteArray reason) {
    return answer(status, jsonBytes(body), std::move(reason));
}

ScriptAction ScriptAction::close() {
    // Close and Reset carry no status or body; perform reports them with status 0.
    return {.kind = Kind::Close};
}
ScriptAction ScriptAction::reset() {
    return {.kind = Kind::Reset};
}
ScriptAction ScriptAction::passThrough() {
    // The API answers as usual; only the action's cutAfter, empty here, is laid over that answer.
    return {.kind = Kind::PassThrough};
}

namespace {

// A step of the rule's builder: the rule with one field set.
ScriptRule changed(ScriptRule rule, auto ScriptRule::*field, auto value) {
    // The rule is taken by value, so each builder step is const and returns a changed copy. A base
    // rule can be reused for several scripts without being altered.
    rule.*field = std::move(value);
    return rule;
}

} // namespace

ScriptRule ScriptRule::on(QString method, QString path) {
    ScriptRule rule;
    rule.method = std::move(method);
    rule.path = std::move(path);
    return rule;
}

ScriptRule ScriptRule::on(QString path) {
    return on({}, std::move(path));
}

ScriptRule ScriptRule::from(QString caller) const {
    return changed(*this, &ScriptRule::client, std::move(caller));
}

ScriptRule ScriptRule::times(int requests) const {
    // times and always write the same optional count, so whichever is called last wins; always
    // clears it.
    return changed(*this, &ScriptRule::count, std::optional<int>(requests));
}

ScriptRule ScriptRule::always() const {
    return changed(*this, &ScriptRule::count, std::optional<int>());
}

ScriptRule ScriptRule::skipping(int requests) const {
    return changed(*this, &ScriptRule::skip, requests);
}

ScriptRule ScriptRule::after(std::chrono::milliseconds wait) const {
    return changed(*this, &ScriptRule::delay, wait);
}

ScriptRule ScriptRule::doing(ScriptAction what) const {
    return changed(*this, &ScriptRule::action, std::move(what));
}

// The relay gets two callbacks: one admits each relay line against the shared state, and one reads
// the session clock. The lambdas use state only when called, after construction.
DevBroker::Private::Private(DevBroker* q)
    : q(q), relay([this](const QString& line) { return road::admitToRelay(state, line); },
                  [this] { return state.sessions.now(); }),
      front([this](const JournalEntry& e, Reply r) { onRequest(e, r); }) {
    addServiceRoutes(api, state);
    addAuthRoutes(api, state);
    addClientRoutes(api, state);
    addSessionRoutes(api, state);
    addControlRoutes(control, *q, scripts);
    addSessionControlRoutes(control, *q, state);
    // Every session change is reported with its status as text.
    state.sessions.onChange = [q](const Session& s) {
        Q_EMIT q->sessionChanged(s.id, QString::fromLatin1(statusText(s.status)));
    };
    // Ending a session tells the relay its id, so relay-side handling of that session can stop.
    state.sessions.onEnd = [this](const Session& s) { relay.sessionEnded(s.id); };
}

void DevBroker::Private::announceRelay() {
    const QHostAddress a = relay.address();
    const bool any = a == QHostAddress::Any || a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6;
    // A null address, as from a relay that is not listening, also falls back to publicHost.
    state.relayHost = any || a.isNull() ? state.publicHost : a.toString();
    state.relayPort = relay.port();
}

void DevBroker::Private::onRequest(const JournalEntry& entry, Reply reply) {
    const QStringList segments = pathSegments(entry.path);
    // value() gives an empty string when there are too few segments, so short paths fall through
    // to the normal route.
    if (segments.value(1) == u"_dev") {
        // The control can rewrite every answer, so only this machine may use it.
        if (!QHostAddress(entry.peerAddress).isLoopback())
            reply.send(errorAnswer(403, "forbidden", "the test control only answers on loopback"));
        else
            reply.send(control.handle(entry));
        // Control requests return before the journal and scripts, so they are never recorded and
        // never scripted.
        return;
    }

    constexpr size_t journalLimit = 10000;
    // The journal is capped at 10000 entries, oldest first out: the 10001st request pushes out the
    // first.
    if (journal.size() >= journalLimit) journal.pop_front();
    journal.push_back(entry);
    // Emitted before any answer is sent, for scripted requests too.
    Q_EMIT q->requestReceived(entry);

    auto rule = scripts.take(entry.method, segments, callerAddress(state, entry));
    if (!rule) {
        send(entry, reply, api.handle(entry));
        return;
    }
    // A zero or negative delay performs the action right away.
    if (rule->delay.count() <= 0) {
        perform(rule->action, entry, reply);
        return;
    }
    // Action and entry are captured by value because the rule and the caller's entry do not
    // outlive this call. Tying the timer to the connection's context drops it if the connection
    // dies first.
    QTimer::singleShot(rule->delay, reply.context(),
                       [this, action = rule->action, entry, reply] { perform(action, entry, reply); });
}

void DevBroker::Private::perform(const ScriptAction& action, const JournalEntry& entry, Reply reply) {
    switch (action.kind) {
    case ScriptAction::Kind::Close:
        reply.close();
        // No HTTP status goes out on a close or reset, so answered reports 0.
        Q_EMIT q->answered(entry.method, entry.path, 0);
        return;
    case ScriptAction::Kind::Reset:
        reply.reset();
        Q_EMIT q->answered(entry.method, entry.path, 0);
        return;
    case ScriptAction::Kind::PassThrough: {
        // The real API answer with the script's cut imposed, so a true answer can be truncated
        // mid-body.
        Answer answer = api.handle(entry);
        answer.cutAfter = action.cutAfter;
        send(entry, reply, answer);
        return;
    }
    case ScriptAction::Kind::Answer:
        // Field order is status, reason, contentType, body, cutAfter.
        send(entry, reply, {action.status, action.reason, action.contentType, action.body, action.cutAfter});
        return;
    }
}

// Every answer that carries a status passes through here, so answered fires once per sent answer.
void DevBroker::Private::send(const JournalEntry& entry, Reply reply, const Answer& answer) {
    reply.send(answer);
    Q_EMIT q->answered(entry.method, entry.path, answer.status);
}

DevBroker::DevBroker(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

DevBroker::~DevBroker() = default;

bool DevBroker::listen(const QHostAddress& address, quint16 port) {
    // If the front fails, nothing else is touched and errorString gives the front's error.
    if (!d->front.listen(address, port)) return false;
    // front.port() is the port actually bound, which differs from the one asked for when 0 was
    // given.
    d->state.apiPort = d->front.port();
    const bool local = address.isLoopback() || address == QHostAddress::Any ||
                       address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6;
    d->state.publicHost = local ? QStringLiteral("127.0.0.1") : address.toString();
    // The relay starts on the same address with a system-chosen port, unless listenRelay already
    // started it. If the relay fails, the front is closed again, so listen succeeds or fails as a
    // whole.
    if (!d->relay.isListening() && !listenRelay(address, 0)) {
        d->front.close();
        return false;
    }
    d->announceRelay();
    return true;
}

bool DevBroker::listenRelay(const QHostAddress& address, quint16 port) {
    const bool ok = d->relay.listen(address, port);
    // Announced even when listening fails, so the state follows whatever address and port the
    // relay now reports.
    d->announceRelay();
    return ok;
}

quint16 DevBroker::relayPort() const {
    return d->relay.port();
}

void DevBroker::close() {
    d->front.close();
    d->relay.close();
    // relayHost is left as it was; only the port is cleared.
    d->state.relayPort = 0;
}

QString DevBroker::errorString() const {
    if (!d->front.errorString().isEmpty()) return d->front.errorString();
    return d->relay.isListening() ? QString() : u"relay: " + d->relay.errorString();
}
QHostAddress DevBroker::address() const {
    return d->front.address();
}
quint16 DevBroker::port() const {
    return d->front.port();
}

QString DevBroker::baseUrl() const {
    const QHostAddress a = address();
    const QString host =
        a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + a.toString() + u']' : a.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

int DevBroker::script(const ScriptRule& rule) {
    return d->scripts.add(rule);
}
void DevBroker::removeScript(int id) {
    d->scripts.remove(id);
}
void DevBroker::clearScripts() {
    d->scripts.clear();
}

QList<JournalEntry> DevBroker::journal() const {
    // A copy in arrival order, oldest first.
    return {d->journal.begin(), d->journal.end()};
}

QList<JournalEntry> DevBroker::requests(const QString& method, const QString& pathPattern) const {
    QList<JournalEntry> found;
    for (const JournalEntry& entry : d->journal)
        if (matchMethod(method, entry.method) && matchPath(pathPattern, pathSegments(entry.path)))
            found << entry;
    return found;
}

void DevBroker::clearJournal() {
    d->journal.clear();
}

Json DevBroker::policy() const {
    return d->state.policy;
}
void DevBroker::setPolicyValue(const std::string& key, const Json& value) {
    d->state.policy[key] = value;
}
void DevBroker::removePolicyValue(const std::string& key) {
    d->state.policy.erase(key);
}

Json DevBroker::config() const {
    return d->state.configAnswer();
}

void DevBroker::setConfigPart(const std::string& key, const Json& value) {
    // Setting a part clears its removed mark and removing one sets it, so no key is in both
    // collections at once.
    d->state.configParts[key] = value;
    d->state.removedConfigParts.erase(key);
}

void DevBroker::removeConfigPart(const std::string& key) {
    d->state.configParts.erase(key);
    d->state.removedConfigParts.insert(key);
}

void DevBroker::setEnrollmentMode(EnrollmentMode mode, const QStringList& keys) {
    d->state.registry.mode = mode;
    d->state.registry.keys = keys;
    // The policy flag follows the mode: it is true only for KeyRequired.
    d->state.policy["enrollment_required"] = mode == EnrollmentMode::KeyRequired;
}

void DevBroker::setReRegistrationRefused(bool refused) {
    d->state.registry.refuseReRegistration = refused;
}

void DevBroker::setTokenLifetime(std::chrono::seconds lifetime) {
    d->state.registry.lifetime = lifetime;
}

bool DevBroker::revokeTokens(const QString& ref) {
    ClientInfo* client = d->state.registry.byRef(ref);
    // The pointer is returned as a bool: true exactly when the ref named a client.
    if (client) d->state.registry.revokeAll(client->installUuid);
    return client;
}

QList<ClientInfo> DevBroker::clients() const {
    return d->state.registry.all();
}

std::optional<ClientInfo> DevBroker::client(const QString& ref) const {
    const ClientInfo* found = d->state.registry.byRef(ref);
    return found ? std::optional(*found) : std::nullopt;
}

bool DevBroker::rotateSecret(const QString& ref) {
    ClientInfo* client = d->state.registry.byRef(ref);
    // The secret is replaced by a fresh randomToken(32); existing tokens are left alone.
    if (client) client->secret = randomToken(32);
    return client;
}

bool DevBroker::removeClient(const QString& ref) {
    ClientInfo* client = d->state.registry.byRef(ref);
    if (client) d->state.registry.remove(*client);
    return client;
}

void DevBroker::reserveAddress(const QString& address) {
    d->state.registry.reserve(address);
}
void DevBroker::releaseAddress(const QString& address) {
    d->state.registry.release(address);
}

void DevBroker::setUpdateOffer(const UpdateOffer& offer) {
    auto& offers = d->state.offers;
    // At most one offer is kept per channel and arch; a new one replaces the old.
    std::erase_if(offers,
                  [&](const UpdateOffer& o) { return o.channel == offer.channel && o.arch == offer.arch; });
    UpdateOffer kept = offer;
    // The stored offer holds no package bytes. Those go to packages under the offer's filename,
    // and a null package leaves any stored package in place.
    kept.package = {};
    offers.push_back(kept);
    if (!offer.package.isNull()) setPackage(offer.filename, offer.package);
}

void DevBroker::clearUpdateOffers() {
    d->state.offers.clear();
}
void DevBroker::setPackage(const QString& filename, const QByteArray& content) {
    d->state.packages[filename] = content;
}
void DevBroker::setPackageFolder(const QString& folder) {
    d->state.packageFolder = folder;
}

QList<Submission> DevBroker::problemReports() const {
    return d->state.problemReports;
}
QList<Submission> DevBroker::logBundles() const {
    return d->state.logBundles;
}
QList<Submission> DevBroker::updateResults() const {
    return d->state.updateResults;
}
QList<Submission> DevBroker::heartbeats() const {
    return d->state.heartbeats;
}

} // namespace vesk::dev
