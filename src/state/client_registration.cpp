// The controller's registration with the broker: resumption at start-up, enrolment, handshake, the
// heartbeat with token renewal, the address change and forgetting the registration.
#include "api/registration.h"
#include "async/spawn.h"
#include "native/vesk_bridge.h"
#include "state/address.h"
#include "state/client_controller.h"
#include "system/inventory_platform.h"
#include "version.h"

#include "json/fields.h"
#include <QPointer>
#include <algorithm>

namespace vesk {

using fields::jsonText;
using Json = ClientController::Json;

namespace {

constexpr qint64 kDefaultHeartbeatSeconds = 15;
// _tokenIsAging asks for renewal once fewer than this many seconds remain before expiry. At the
// default 15-second beat, that gives about twenty beats to renew before the token lapses.
constexpr qint64 kRenewWithinSeconds = 300;

// Shown to the user in place of the server's own message, but only when enrolment fails with
// enrollment_required and no key was supplied.
const char* const kKeyRequired = "this server asks for an enrolment key before it will hand out a Vesk "
                                 "address - enter the one your administrator gave you below";

// Whole Unix seconds of an instant, rounded down.
qint64 unixSeconds(const QDateTime& time) {
    // Integer division truncates toward zero, so negative instants are rounded down by hand. For
    // example, -1500 ms gives -((1500 + 999) / 1000) = -2, not -1, while 1500 ms gives 1.
    const qint64 ms = time.toMSecsSinceEpoch();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Gives "code: detail", the form that heartbeat, address change and most enrolment failures leave
// in _error.
QString codeAndMessage(const ApiException& e) {
    return e.error() + QStringLiteral(": ") + e.detail();
}

// Each display goes through its own toJson, in inventory order; an inventory with no displays
// gives [].
Json displaysOf(const MachineInfo& machine) {
    Json displays = Json::array();
    for (const DisplayInfo& display : machine.displays)
        displays.push_back(display.toJson());
    return displays;
}

} // namespace

// --- Shared pieces

QCoro::Task<Json> ClientController::_registrationProfile() {
    // When the inventory cannot be had, the profile is an empty object rather than an exception,
    // and the caller goes on with it.
    if (!co_await _ensureInventory()) co_return Json::object();
    // Safe to dereference here, because _ensureInventory only returns true once _machine holds a
    // value.
    const MachineInfo& machine = *_machine;
    // Copied as whatever JSON the identity holds, or null when it has no install_uuid.
    Json profile{{"install_uuid", _identity.value("install_uuid", Json())}};
    if (const QString preferred = fields::textOr(_identity, "preferred_address"); !preferred.isEmpty())
        profile["preferred_address"] = jsonText(preferred);
    const ClientSettings& settings = _clientSettings;
    const QString& name = settings.clientName;
    // An empty client name falls back to the inventory's host name, so the server always gets some
    // name.
    profile["name"] = jsonText(name.isEmpty() ? machine.hostname : name);
    profile["hostname"] = jsonText(machine.hostname);
    profile["client_role"] = "both";
    profile["os_family"] = system::kOsFamily;
    profile["os_version"] = jsonText(machine.osVersion);
    profile["arch"] = jsonText(machine.arch);
    profile["package_format"] = jsonText(machine.packageFormat);
    profile["agent_version"] = kClientVersion;
    profile["protocol_version"] = kProtocolVersion;
    profile["listening_port"] = listeningPort();
    profile["encryption"] = settings.encryption;
    profile["security_type"] = "rfb-auth";
    profile["default_color_depth"] = settings.defaultColorDepth;
    profile["default_quality"] = settings.defaultQuality;
    // An empty array when the inventory found no private addresses, never an absent member.
    Json ips = Json::array();
    for (const QString& ip : machine.privateIps)
        ips.push_back(jsonText(ip));
    profile["private_ips"] = std::move(ips);
    profile["hardware"] = machine.hardware;
    profile["displays"] = displaysOf(machine);
    co_return profile;
}

// Sent with every handshake and heartbeat. The versions are always present; hardware and displays
// appear only once an inventory exists, because this method does not wait for one.
Json ClientController::_refreshFields() const {
    Json fields{{"agent_version", kClientVersion}, {"protocol_version", kProtocolVersion}};
    if (_machine) {
        fields["hardware"] = _machine->hardware;
        fields["displays"] = displaysOf(*_machine);
    }
    return fields;
}

// Asks the core on each call rather than caching. The result is "" when the answer holds no text
// secret.
QString ClientController::_secret() {
    return fields::textOr(_core().call("identity.secret"), "secret");
}

// Reads the cached identity, so it is only as fresh as the last _identity refresh.
bool ClientController::_holdsSecret() const {
    return fields::isTrue(_identity, "has_secret");
}

void ClientController::_setToken(ServerApi& link, const QString& token, qint64 expiresAt) {
    // The link gets the token whether or not it is current, so a request still in flight on an
    // older link keeps working.
    link.setToken(token);
    // A link dropped for another server keeps its own token; the identity times the current one's.
    if (!_isCurrent(link)) return;
    _core().call("identity.set_token", Json{{"token", jsonText(token)}, {"token_expires_at", expiresAt}});
    // The cached identity is reread so that _tokenIsAging sees the new token_expires_at.
    _identity = _core().identity();
}

// A registration answered on a link that is no longer current only sets that link's token; the
// policy and heartbeat stay with the current server.
void ClientController::_adopt(const Registration& registration, ServerApi& link) {
    _setToken(link, registration.token, unixSeconds(registration.expiresAt));
    if (!_isCurrent(link)) return;
    _policy = registration.policy;
    _startHeartbeat(_policy);
}

// --- Resumption and enrolment

QCoro::Task<> ClientController::_resumeRegistration() {
    if (_bridgeError) co_return;
    // The key is fetched before the branch, so _enrollmentKeySource is recorded even when no
    // enrolment follows.
    const Json answer = _core().call("identity.enrollment_key");
    _enrollmentKeySource = fields::textOr(answer, "source");
    // Enrolled with a secret means handshake, and enrolled without one means nothing happens. Not
    // enrolled means enrolment with the stored key (possibly ""), but only while the server is
    // reachable.
    if (enrolled()) {
        if (_holdsSecret()) co_await handshake();
    } else if (_link == LinkStatus::reachable) {
        co_await enrol(fields::textOr(answer, "key"));
    }
}

QCoro::Task<> ClientController::enrolAutomatically() {
    if (_bridgeError) co_return;
    const Json answer = _core().call("identity.enrollment_key");
    _enrollmentKeySource = fields::textOr(answer, "source");
    co_await enrol(fields::textOr(answer, "key"));
}

QCoro::Task<> ClientController::enrol(QString key) {
    if (_bridgeError) co_return;
    // The controller may be destroyed while a co_await is suspended. Every resume checks self
    // before touching members.
    const QPointer<ClientController> self(this);
    // Trimming makes a whitespace-only key count as no key at all.
    key = key.trimmed();
    // Captured before registering, so the address the server hands out can be compared with the
    // one asked for.
    const QString preferred = fields::textOr(_identity, "preferred_address");
    _busy = true;
    _error.reset();
    _notice.reset();
    _notify();
    try {
        // Holding the link in a shared_ptr keeps it alive across the awaits; the bind below
        // records this link's host even if api() changes meanwhile.
        const std::shared_ptr<ServerApi> link = api();
        const Json profile = co_await _registrationProfile();
        if (!self) co_return;
        const Registration registration = co_await link->registerClient(profile, key);
        if (!self) co_return;
        // A missing address is turned into an ApiException, so it takes the same error path as a
        // refusal from the server.
        if (registration.address.isEmpty())
            throw ApiException(0, QStringLiteral("bad_response"),
                               QStringLiteral("the answer carries no address"));
        // The secret is null when the answer carries none.
        Json bind{{"address", jsonText(registration.address)},
                  {"secret", registration.secret ? jsonText(*registration.secret) : Json()},
                  {"token", jsonText(registration.token)},
                  {"token_expires_at", unixSeconds(registration.expiresAt)},
                  {"server_host", jsonText(link->target().host())}};
        _core().call("identity.bind", bind);
        // The key is only stored when one was supplied, so an enrolment without a key leaves any
        // stored key alone.
        if (!key.isEmpty()) _core().call("identity.set_enrollment_key", Json{{"key", jsonText(key)}});
        link->setToken(registration.token);
        _identity = _core().identity();
        // A successful enrolment clears the key prompt left by an earlier refusal.
        _enrollmentKeyRequired = false;
        _startHeartbeat(registration.policy);
        // The notice names both addresses only when a preferred address was asked for and a
        // different one was given.
        if (!preferred.isEmpty() && preferred != registration.address)
            _notice = formatAddress(preferred) +
                      QStringLiteral(" was already taken, so this machine answers to ") +
                      formatAddress(registration.address);
        else
            _notice = QStringLiteral("Enrolled as ") + formatAddress(registration.address);
    } catch (const ApiException& e) {
        if (!self) co_return;
        // With a key supplied, an enrollment_required refusal shows the server's own code and
        // message instead of the key prompt.
        _enrollmentKeyRequired = e.error() == u"enrollment_required" && key.isEmpty();
        _error = _enrollmentKeyRequired ? QString::fromLatin1(kKeyRequired) : codeAndMessage(e);
        // The report says only whether a key was supplied, never the key itself. A missing key is
        // reported as a warning, anything else as an error.
        reportProblem(QStringLiteral("could not enrol with ") + serverLabel(),
                      {std::current_exception(),
                       Json{{"enrollment_key", key.isEmpty() ? "none" : "supplied"}},
                       _enrollmentKeyRequired ? QStringLiteral("warning") : QStringLiteral("error")});
    } catch (...) {
        // Any other exception skips the logging below but still drops the busy flag before
        // propagating.
        if (self) _busy = false;
        throw;
    }
    // Reached after success and after an ApiException alike, so both paths log, notify and then
    // await the update watch.
    _busy = false;
    if (_error)
        _log(QStringLiteral("error"), QStringLiteral("enrol: ") + *_error);
    else if (_notice)
        _log(QStringLiteral("info"), QStringLiteral("enrol: ") + *_notice);
    _notify();
    co_await _updates->watch();
}

// --- Handshake and heartbeat

QCoro::Task<> ClientController::handshake() {
    // Without an install_uuid text there is nothing to hand-shake with, and busy and error stay
    // untouched.
    const auto uuid = fields::text(_identity, "install_uuid");
    if (!uuid) co_return;
    const QPointer<ClientController> self(this);
    _busy = true;
    _error.reset();
    _notify();
    // C++ forbids co_await inside a catch handler, so the handler only sets this flag and the
    // re-enrolment runs after the try.
    bool enrolAgain = false;
    try {
        const QString secret = _secret();
        const std::shared_ptr<ServerApi> link = api();
        const Registration registration = co_await link->handshake(*uuid, secret, _refreshFields());
        if (!self) co_return;
        _adopt(registration, *link);
    } catch (const ApiException& e) {
        if (!self) co_return;
        // Unlike heartbeat failures, only the detail is kept here, without the error code.
        _error = e.detail();
        // handshake_failed triggers a fresh enrolment with no key. If the server then demands one,
        // enrol shows the key prompt.
        if (e.error() == u"handshake_failed") {
            enrolAgain = true;
        } else {
            // Other failures are reported as warnings; the notice is added only when the error
            // says enrolment is needed.
            if (e.needsEnrollment())
                _notice =
                    QStringLiteral("the server no longer accepts this machine's secret - enrol again to get "
                                   "a new one");
            reportProblem(QStringLiteral("could not resume registration with ") + serverLabel(),
                          {std::current_exception(), Json::object(), QStringLiteral("warning")});
        }
    } catch (...) {
        if (self) _busy = false;
        throw;
    }
    if (enrolAgain) {
        try {
            co_await enrol(QString());
        } catch (...) {
            if (self) _busy = false;
            throw;
        }
        // enrol manages _busy and notifies on its own; this only repeats the reset once control is
        // back here.
        if (self) _busy = false;
        co_return;
    }
    _busy = false;
    _notify();
}

void ClientController::_startHeartbeat(const Json& policy) {
    // Dropping the old timer first keeps at most one heartbeat timer. A disposed controller ends
    // up with none.
    _heartbeatTimer.reset();
    if (_disposed) return;
    // For example, an interval of 2 becomes 5, one of 600 becomes 300, and an absent one gives 15.
    const qint64 seconds = std::clamp<qint64>(
        fields::whole(policy, "heartbeat_interval").value_or(kDefaultHeartbeatSeconds), 5, 300);
    _heartbeatTimer = _setup.startTimer(std::chrono::seconds(seconds), [this] { spawn(beat()); });
}

void ClientController::stopHeartbeat() {
    _heartbeatTimer.reset();
}

bool ClientController::_tokenIsAging() const {
    // An absent or zero expiry means the token is never renewed early.
    const auto expiresAt = fields::whole(_identity, "token_expires_at");
    if (!expiresAt || *expiresAt == 0) return false;
    const qint64 left = *expiresAt - _setup.clock->unixSeconds();
    // For example, an expiry of 1000 checked at 800 leaves 200 and renews. Checked at 1000 or
    // later, it does not: an expired token is left to the heartbeat's unauthorized path.
    return left > 0 && left < kRenewWithinSeconds;
}

// The shared_ptr parameter keeps the link alive across the await. Exceptions other than
// ApiException propagate to the caller.
QCoro::Task<> ClientController::_renew(std::shared_ptr<ServerApi> link) {
    const QPointer<ClientController> self(this);
    bool handshakeNext = false;
    try {
        const TokenRenewal renewal = co_await link->refresh();
        if (!self) co_return;
        _setToken(*link, renewal.token, unixSeconds(renewal.expiresAt));
    } catch (const ApiException& e) {
        // When enrolment is needed, no handshake follows, since the secret is no longer accepted.
        // The heartbeat that comes next reports that case.
        handshakeNext = !e.needsEnrollment();
    }
    // The handshake runs outside the catch, because co_await cannot appear in a handler.
    if (handshakeNext && self) co_await handshake();
}

QCoro::Task<> ClientController::beat() {
    if (!enrolled()) co_return;
    const QPointer<ClientController> self(this);
    // The link is taken once, so the renewal and the heartbeat below go to the same server.
    const std::shared_ptr<ServerApi> link = api();
    if (_tokenIsAging()) {
        co_await _renew(link);
        if (!self) co_return;
    }
    bool handshakeNext = false;
    try {
        const Json answer = co_await link->heartbeat(_refreshFields());
        if (!self) co_return;
        ++_beats;
        _lastBeat = _now();
        // An answer without a policy leaves {}. The timer is not restarted, so a new
        // heartbeat_interval only takes effect at the next _startHeartbeat.
        _policy = fields::object(answer, "policy");
        _error.reset();
    } catch (const ApiException& e) {
        if (!self) co_return;
        _error = codeAndMessage(e);
        // An error that needs enrolment stops the timer, and unauthorized triggers a handshake.
        // Any other error is only recorded, and the timer keeps beating.
        if (e.needsEnrollment()) {
            stopHeartbeat();
            _notice = QStringLiteral("the server no longer accepts this secret — enrol again");
        } else {
            handshakeNext = e.error() == u"unauthorized";
        }
    }
    if (handshakeNext) {
        co_await handshake();
        if (!self) co_return;
    }
    _notify();
}

// --- Address change and forgetting

QCoro::Task<bool> ClientController::changeAddress(QString text) {
    // These early exits leave _error and _busy untouched and only return false.
    if (_bridgeError || !enrolled()) co_return false;
    const std::optional<QString> address = parseAddress(text);
    if (!address) {
        _error = addressRule();
        _notify();
        co_return false;
    }
    const QPointer<ClientController> self(this);
    // The old address is kept for the notice, which warns that it no longer reaches this machine.
    const QString old = fields::textOr(_identity, "address");
    _busy = true;
    _error.reset();
    _notify();
    const std::shared_ptr<ServerApi> link = api();
    try {
        const Json answer = co_await link->changeAddress(*address);
        if (!self) co_return false;
        const auto given = fields::text(answer, "address");
        const auto token = fields::text(answer, "token");
        // Both members are needed before anything is bound, so a partial answer changes neither
        // the identity nor the link.
        if (!given || !token)
            throw ApiException(0, QStringLiteral("bad_response"),
                               QStringLiteral("the answer carries no address or no token"));
        // Unlike enrolment, which stores the server's expiry instant, the expiry here is the
        // answer's lifetime added to the local clock.
        const qint64 expiresAt = _setup.clock->unixSeconds() + lifetimeSeconds(answer);
        _core().call("identity.bind", Json{{"address", jsonText(*given)},
                                           {"token", jsonText(*token)},
                                           {"token_expires_at", expiresAt},
                                           {"server_host", jsonText(link->target().host())}});
        link->setToken(*token);
        _identity = _core().identity();
        if (old.isEmpty())
            _notice = QStringLiteral("This machine answers to ") + formatAddress(*address);
        else
            _notice = QStringLiteral("This machine answers to ") + formatAddress(*address) +
                      QStringLiteral(" now — the old ") + formatAddress(old) +
                      QStringLiteral(" is dead, so tell anyone who connects to it");
    } catch (const ApiException& e) {
        if (!self) co_return false;
        _error = codeAndMessage(e);
    } catch (...) {
        if (self) _busy = false;
        throw;
    }
    _busy = false;
    _notify();
    // True only when no ApiException was caught along the way.
    co_return !_error;
}

QCoro::Task<> ClientController::forget() {
    const QPointer<ClientController> self(this);
    // Stopping first means no further beat is scheduled while the identity is being cleared.
    stopHeartbeat();
    const std::shared_ptr<ServerApi> link = api();
    try {
        // Only std::exception is swallowed. Anything else propagates and leaves the identity in
        // place.
        co_await link->deauthenticate();
    } catch (const std::exception&) {
        // Forgetting goes on whether or not the server heard of it.
    }
    // The local identity is cleared even when the server never heard of the deauthentication.
    if (!self) co_return;
    _core().call("identity.clear");
    _identity = _core().identity();
    _notice.reset();
    _notify();
}

} // namespace vesk
