// The development broker: the enrolment and session server's HTTP API, in memory, for the client's tests
// and for trying the client locally. Tests start it in-process on 127.0.0.1 with a free port, script its
// answers and read back what it received; the same control is offered over HTTP under /_dev/.
//
// A DevBroker lives on the thread that creates it and answers on that thread's event loop, so a test that
// awaits a client call (or spins the loop) is served while it waits. Control calls take effect at once.
//
// Requests no client sends are refused and the broker goes on: a body nested deeper than 64 levels gets
// bad_request, and a request past 32 MB gets 413 and loses its connection.
//
// Sessions. The broker drives the whole session road: request, pending list, respond, candidates with the
// connection plan, the viewer's answer poll, relay open, verify, transport, traffic, close, and history.
// A caller acts only on sessions it takes part in, in its own role (anything else is "unknown_session"),
// and a ticket verifies only for the host of its session and only once: the verify that admits a
// connection spends it. The states:
//   pending   --respond accept-->  accepting --host's candidates-->  accepted --first transport--> active
//   pending   --respond decline--> refused
//   any live  --first close report--> closed or failed (its status); later reports are kept, not applied
//   pending   --expiry--> failed "the request was not answered"
//   accepting/accepted --expiry--> failed "no connection was made"
//   active    --no traffic report for a while--> closed "the session went silent"
// The viewer's poll carries the ticket from "accepted" on, so the viewer sees the acceptance only once the
// host's candidates are there for its plan. Expiries run on a session clock that advanceClock() moves on.
//
// The relay runs in the same process on its own port (listen() starts it on a free port of the same
// address unless listenRelay() ran first) and speaks the pairing lines: "VESK-RELAY <ticket> <role>" in,
// "VESK-RELAY-WAIT" every few seconds while alone, "VESK-RELAY-OK" to both once both sides are there,
// then the two connections are joined byte for byte with a bounded buffer each way; when one side closes,
// the other gets what is still unsent and is closed. A side alone too long gets "VESK-RELAY-REJECT the
// other side never arrived".
//
// Playing a peer: addFakeClient() registers a machine and hands out its token, so a test can call the API
// as it; requestSession(), respondAsHost(), reportCandidatesAs() and closeAs() take the common steps as
// a session's side without HTTP (with the same checks and the same answer the endpoint would give).
// A viewer test with a fake host, for instance:
//     FakeClient host = broker.addFakeClient("desk");             // the client under test dials host.address
//     ... wait for broker.sessions() to hold the request (or listen to sessionChanged) ...
//     broker.respondAsHost(id, true);
//     broker.reportCandidatesAs(id, "host", Json::array({{{"address", "127.0.0.1"}, {"port", myListener},
//                                                         {"kind", "lan"}, {"priority", 10}}}));
//     ... the viewer connects to myListener and presents broker.session(id)->ticket ...
// A host test with a fake viewer: requestSession(fake.address, clientAddress) makes the request appear in
// the client's pending list; after the client accepts, the test connects to the client's port (or the
// relay) and presents broker.session(id)->ticket.
//
// The same session control over HTTP (JSON bodies; the setup's keys are permission, relay_enabled,
// plan_order, plan_candidates, viewer_plan and host_plan ("built", or a plan, or null for none), relay
// {mode: pair|wait|silent|reject|line, text, viewer_greeting, host_greeting}; a key left out is kept):
//   GET  /_dev/sessions, /_dev/sessions/<id>, /_dev/relay          read sessions and relay connections
//   POST /_dev/sessions/defaults, /_dev/sessions/<id>/setup         change the setup
//   POST /_dev/sessions/expiries {pending_ms, connect_ms, silent_ms}, /_dev/clock {advance_ms}
//   POST /_dev/relay/timings {first_line_ms, wait_every_ms, pair_wait_ms, drain_ms, buffer_bytes}
//   POST /_dev/clients/fake {name, address?}                        {install_uuid, address, token}
//   POST /_dev/sessions/request {viewer, address, display_index?, options?}
//   POST /_dev/sessions/<id>/respond {accept, reason}, .../candidates {role, candidates, observed},
//        .../close {role, reason, status}                            answered as the endpoint would
#pragma once

#include "dev_broker_sessions.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesk::dev {

// Json (dev_broker_sessions.h) is nlohmann::ordered_json: it keeps its keys in insertion order, so answers
// read in the order the API documents them.

// One HTTP request as it arrived.
struct JournalEntry {
    QDateTime time;                               // UTC, when the request had arrived whole
    QString method;                               // "GET", "POST", …
    QString path;                                 // as received, percent-encoded, without the query
    QString query;                                // as received, without the "?"; empty when there is none
    QList<QPair<QByteArray, QByteArray>> headers; // in arrival order, names as the client spelt them
    QByteArray body;                              // the raw bytes
    QString peerAddress;                          // the remote address of the connection

    // The first header of that name, compared case-insensitively; null when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The body parsed as JSON (keys in body order); discarded when it is not JSON.
    Json json() const;
};

// What a scripted rule does with a request it matches.
struct ScriptAction {
    enum class Kind {
        Answer, // send status, reason, content type and body below
        // Close the connection without answering. Qt's HTTP client then sends the request once more, so a
        // rule meant to fail one client call takes two requests (count = 2).
        Close,
        Reset,       // reset the connection (TCP RST) without answering; Qt's client fails the call at once
        PassThrough, // answer as the broker normally would (after the rule's delay)
    };
    Kind kind = Kind::Answer;
    int status = 200;
    QByteArray reason;                           // empty: the standard phrase of the status
    QByteArray contentType = "application/json"; // empty: no content-type header
    QByteArray body;                             // sent as it stands (JSON or not)
    // Answer and PassThrough: stop after this many body bytes and close the connection (the head still
    // announces the whole length).
    std::optional<qint64> cutAfter;

    static ScriptAction answer(int status, QByteArray body, QByteArray reason = {},
                               QByteArray contentType = "application/json");
    static ScriptAction json(int status, const Json& body, QByteArray reason = {});
    static ScriptAction close();
    static ScriptAction reset();
    static ScriptAction passThrough();
};

// A scripted answer. Rules are tried in the order they were added; the first one that matches and is not
// used up decides. Requests under /_dev/ are never scripted. Built in named steps, each a changed copy:
//   ScriptRule::on("GET", "/v1/config").after(300ms).doing(ScriptAction::passThrough())
struct ScriptRule {
    QString method; // "GET", "POST", …; empty matches every method
    QString path; // e.g. "/v1/sessions/<id>/close": each <id> matches one path segment; the query is ignored
    QString client; // the calling client's address (found by its bearer token); empty matches every caller
    std::optional<int> count = 1;       // how many requests it takes; std::nullopt: every one
    int skip = 0;                       // matching requests it lets through (to later rules) before it fires
    std::chrono::milliseconds delay{0}; // before the action
    ScriptAction action;

    // A rule for one request of that method and path, from any caller, at once, answered 200 with no body.
    static ScriptRule on(QString method, QString path);
    static ScriptRule on(QString path); // of every method
    ScriptRule from(QString caller) const;
    ScriptRule times(int requests) const;
    ScriptRule always() const; // every matching request, never used up
    ScriptRule skipping(int requests) const;
    ScriptRule after(std::chrono::milliseconds wait) const;
    ScriptRule doing(ScriptAction what) const;
};

enum class EnrollmentMode {
    Open,        // every key, the empty one included, is accepted
    KeyRequired, // a key from the configured list is required
};

// A registered machine, as the broker keeps it. `ref` arguments below take its address or install_uuid.
struct ClientInfo {
    QString installUuid;
    QString address;
    QString name;
    QString hostname;
    QString secret;
    Json profile;  // the last registration body, without its enrollment_key
    Json hardware; // from the last registration, handshake or heartbeat that carried it
    Json displays;
    bool removed = false;
    int heartbeats = 0;
    QDateTime lastHeartbeat; // UTC; null before the first beat
};

// A problem report, log bundle, update result or heartbeat as received.
struct Submission {
    QDateTime time;  // UTC
    QString client;  // address of the client whose valid token came with it; empty without one
    QString id;      // problem reports: the id the answer gave; empty otherwise
    QByteArray body; // raw bytes
    Json json;       // the parsed body
};

// An update offered to clients that check on a channel (and, when arch is set, an architecture).
struct UpdateOffer {
    QString channel = QStringLiteral("stable");
    QString arch; // empty: offered to every architecture, and the answer names the one asked for
    QString version;
    QString filename;
    QString notes;
    bool mandatory = false;
    bool autoUpdate = false;
    int checkIntervalHours = 12;
    // Served publicly at /downloads/<filename> when not null; otherwise a package set with setPackage or
    // found in the package folder is served. Its size and SHA-256 are published with the offer.
    QByteArray package;
    std::optional<QString> sha256;   // published instead of the real digest
    std::optional<qint64> sizeBytes; // published instead of the real size
    std::optional<QString> url;      // published instead of "downloads/<filename>"
};

class DevBroker : public QObject {
    Q_OBJECT
public:
    explicit DevBroker(QObject* parent = nullptr);
    ~DevBroker() override;

    // Listens on address:port (0 picks a free port), and starts the relay on a free port of the same address
    // unless it listens already; false with errorString() when either cannot.
    bool listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    // The relay on its own address and port (0 picks a free port), announced in relay-open answers and in
    // the config answer's server.relay_port.
    bool listenRelay(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    quint16 relayPort() const; // 0 while the relay does not listen
    void close();              // stops listening (API and relay) and drops every connection
    QString errorString() const;
    QHostAddress address() const;
    quint16 port() const;
    QString baseUrl() const; // "http://<address>:<port>"

    // Scripted answers.
    int script(const ScriptRule& rule); // returns an id for removeScript
    void removeScript(int id);
    void clearScripts();

    // The request journal (requests under /_dev/ are not kept). The oldest entries go past 10000.
    QList<JournalEntry> journal() const;
    // The requests whose method (empty: any) and path match, in arrival order; the pattern is a ScriptRule
    // path.
    QList<JournalEntry> requests(const QString& method, const QString& pathPattern) const;
    void clearJournal();

    // Policy, sent in the config, register, handshake and heartbeat answers.
    Json policy() const;
    void setPolicyValue(const std::string& key, const Json& value);
    void removePolicyValue(const std::string& key);

    // The config answer: a part set here replaces the broker's own; a removed part is left out.
    Json config() const;
    void setConfigPart(const std::string& key, const Json& value);
    void removeConfigPart(const std::string& key);

    // Enrolment. Setting the mode also sets the policy's enrollment_required (remove it afterwards to
    // imitate a server older than self-enrolment).
    void setEnrollmentMode(EnrollmentMode mode, const QStringList& keys = {});
    void
    setReRegistrationRefused(bool refused); // registration of a known install_uuid: re_registration_denied

    // Tokens: the lifetime of those issued from now on (default 3600 s), counted on the session clock that
    // advanceClock() moves on; revocation of a client's tokens.
    void setTokenLifetime(std::chrono::seconds lifetime);
    bool revokeTokens(const QString& ref);

    // Clients.
    QList<ClientInfo> clients() const;
    std::optional<ClientInfo> client(const QString& ref) const;
    bool rotateSecret(const QString& ref); // the client's next handshake fails
    bool removeClient(const QString& ref); // its calls and handshakes get client_removed
    // An address held by nobody, so that it is taken for everyone.
    void reserveAddress(const QString& address);
    void releaseAddress(const QString& address);

    // Updates.
    void setUpdateOffer(const UpdateOffer& offer); // replaces the offer for the same channel and arch
    void clearUpdateOffers();
    void setPackage(const QString& filename, const QByteArray& content);
    void setPackageFolder(const QString& folder); // further packages, read from there when asked for

    // What clients sent in.
    QList<Submission> problemReports() const;
    QList<Submission> logBundles() const;
    QList<Submission> updateResults() const;
    QList<Submission> heartbeats() const;

    // Sessions: reading them.
    // A session with its state, tickets, candidates, transports, traffic totals and every traffic and close
    // report; std::nullopt for an unknown id. The expiries due by now are applied first.
    std::optional<SessionInfo> session(const QString& id) const;
    QList<SessionInfo> sessions() const; // oldest first (the newest 200 are kept, ended ones go first)
    // Every connection the relay took, oldest first (the newest 1000 are kept).
    QList<RelayConnectionInfo> relayConnections() const;

    // Sessions: setting them up. The defaults are copied into each session created from now on:
    // permission ("full" or "view"), relay switch, plan shape or given plans, relay behaviour. Set them
    // before the client dials when the session id is not known in advance.
    void setSessionDefaults(const SessionSetup& setup);
    SessionSetup sessionDefaults() const;
    // One session's own setup, effective from its next request; false for an unknown id.
    bool setSessionSetup(const QString& id, const SessionSetup& setup);

    // Sessions: time. The expiries (defaults 120 s pending, 120 s to connect, 60 s silent), applied at once.
    void setSessionExpiries(const SessionExpiries& expiries);
    SessionExpiries sessionExpiries() const;
    // Moves the session clock on, so that a session expires without anyone sleeping; what is due expires
    // at once (and sessionChanged says so), and so do relay pairs idle that long. Longer expiries keep a
    // pending request pending instead.
    void advanceClock(std::chrono::milliseconds by);
    // The relay's limits (first line 10 s, WAIT every 5 s, pair wait 60 s, drain 10 s, 256 KiB a direction,
    // idle 120 s). They apply to connections that arrive afterwards.
    void setRelayTimings(const RelayTimings& timings);
    RelayTimings relayTimings() const;

    // Sessions: playing a peer.
    // A machine registered without an enrolment, with a fresh token (of the current lifetime) to call the API
    // as it. A free 9-digit address when none is given; an address held by another live machine is refused
    // (the returned address is then empty).
    FakeClient addFakeClient(const QString& name, const QString& address = {});
    // These act as the given side of a session, with the endpoint's own checks, and return exactly the JSON
    // the endpoint would answer: {"ok": true, …} or {"ok": false, "error", "message"}.
    // POST /v1/sessions/request by the viewer `viewerRef` (address or install_uuid): the request then appears
    // in the host's pending list.
    Json requestSession(const QString& viewerRef, const QString& hostAddress, int displayIndex = 0,
                        const Json& options = Json::object());
    Json respondAsHost(const QString& id, bool accept, const QString& reason = {});
    // candidates: a list of {"address", "port", "kind", "priority"}; role "host" or "viewer".
    Json reportCandidatesAs(const QString& id, const QString& role, const Json& candidates,
                            const QString& observed = {});
    Json closeAs(const QString& id, const QString& role, const QString& reason,
                 const QString& status = QStringLiteral("closed"));

Q_SIGNALS:
    // A request arrived (not under /_dev/); the entry is already in the journal.
    void requestReceived(const vesk::dev::JournalEntry& entry);
    // An answer left, or the connection was closed (status 0), for a request not under /_dev/.
    void answered(const QString& method, const QString& path, int status);
    // A session was created or changed (its status, a report, candidates, its setup); status is its status
    // text now. Emitted while the broker handles the request, before the answer leaves.
    void sessionChanged(const QString& id, const QString& status);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vesk::dev

Q_DECLARE_METATYPE(vesk::dev::JournalEntry)
