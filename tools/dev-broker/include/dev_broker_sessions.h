// The value types of the development broker's session road and relay: how a session is set up, what the
// broker reports about it, and the timings a test can shorten. DevBroker (dev_broker.h) takes and answers
// these; the same forms travel as JSON under /_dev/.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk::dev {

using Json = nlohmann::ordered_json;

// How the broker builds the plan it answers to a candidate report.
struct PlanShape {
    // The entries of try_in_order, in this order:
    //   "lan"         the other side's "lan" candidates (in its order)
    //   "direct"      the other side's "public-tcp" candidates
    //   "relay"       {"via": "relay", "candidates": []}, only while the session's relay is enabled
    //   "punch"       {"via": "punch", "candidates": []}
    //   "unreachable" {"via": "direct"} with one loopback candidate whose port refuses every connection
    //   other text    an entry of that via holding all of the other side's candidates
    // Entries that would hold no candidate are left out (relay and punch excepted).
    QStringList order{QStringLiteral("lan"), QStringLiteral("direct"), QStringLiteral("relay")};
    // Used in place of the candidates the other side reported: a list of objects with "address",
    // "port" and "kind" ("lan" or "public-tcp"; another kind only reaches entries of other labels).
    std::optional<Json> candidates;
};

// What the relay does with a connection that presented this session's relay ticket.
struct RelayBehaviour {
    enum class Mode {
        Pair,   // "VESK-RELAY-WAIT" at once and then every RelayTimings::waitEvery while alone; when both
                // sides are there "VESK-RELAY-OK" to both and the two connections joined byte for byte
        Wait,   // WAIT lines as in Pair, but it never pairs
        Silent, // takes the first line and then says nothing
        Reject, // "VESK-RELAY-REJECT <text>", then the connection is closed
        Line,   // `text` as its one line instead of OK (say "HELLO" or "VESK-RELAY-OK "), then nothing
    };
    Mode mode = Mode::Pair;
    QString text;
    // When set, the relay-open answer of that role carries it as "greeting", and the relay takes a first
    // line equal to it as that side of the session (in place of "VESK-RELAY <ticket> <role>").
    std::optional<QString> viewerGreeting;
    std::optional<QString> hostGreeting;
};

// The per-session switches. New sessions copy the broker's defaults (DevBroker::setSessionDefaults); a
// session's own copy can be changed at any time and takes effect at its next request.
struct SessionSetup {
    // The verify answer's "permission"; the client gives control only for "full", any other is view-only.
    QString permission = QStringLiteral("full");
    // The plans' relay_enabled and the relay entry; relay open answers relay_disabled while false.
    bool relayEnabled = true;
    PlanShape plan;
    // Sent as it stands in place of the built plan, to every later candidate report of that role. A JSON
    // null makes the answer carry no "plan" at all.
    std::optional<Json> viewerPlan;
    std::optional<Json> hostPlan;
    RelayBehaviour relay;
};

// How long a session may stay in a state before the broker ends it itself (on the session clock, which
// DevBroker::advanceClock moves on).
struct SessionExpiries {
    std::chrono::milliseconds pending{120000}; // unanswered: "failed", "the request was not answered"
    std::chrono::milliseconds connect{120000}; // accepted, not active: "failed", "no connection was made"
    std::chrono::milliseconds silent{60000};   // active, no report: "closed", "the session went silent"
};

// The relay's limits, in real time but for idle.
struct RelayTimings {
    std::chrono::milliseconds firstLine{10000}; // for the first line, else the connection is closed
    std::chrono::milliseconds waitEvery{5000};  // between WAIT lines
    std::chrono::milliseconds pairWait{60000};  // alone this long: "the other side never arrived"
    std::chrono::milliseconds drain{10000};     // to hand over a closing side's last bytes, then abort
    // A joined pair without a byte either way this long, on the session clock, is ended: longer than both
    // sides' watches, so only a pair whose peers both vanished at once (a NAT reset) gets there.
    std::chrono::milliseconds idle{120000};
    // Bytes held per direction of a joined pair: a side is not read while its partner has this many bytes
    // unsent, so TCP pushes back on the sender.
    qint64 bufferBytes = 256 * 1024;
};

// Sums of a side's traffic reports and of its close report's stats.
struct TrafficTotals {
    qint64 frames = 0;
    qint64 bytesToViewer = 0;
    qint64 bytesToHost = 0;
    qint64 inputEvents = 0;
};

// A traffic or close report as received.
struct SessionReport {
    QDateTime time; // UTC
    QString role;   // "host" or "viewer"
    QByteArray body;
    Json json;
};

struct SessionSideInfo {
    QString installUuid;
    QString address; // as the client's row holds them now
    QString name;
    Json candidates = Json::array(); // from its last candidate report
    QString observed;
    int candidateReports = 0;
    QString transport; // the first one it reported; empty before
    TrafficTotals traffic;
    bool openedRelay = false;
};

struct SessionInfo {
    QString id;
    // "pending", "accepting", "accepted", "active", "refused", "closed" or "failed".
    QString status;
    QString closeReason; // empty until set
    SessionSideInfo host;
    SessionSideInfo viewer;
    int displayIndex = 0;
    Json options = Json::object();
    QString ticket;         // issued at the acceptance
    int ticketVerifies = 0; // verifies that accepted the ticket (one viewer may try several paths)
    QString relayTicket;    // issued by the first relay open
    SessionSetup setup;
    QDateTime createdAt;                 // UTC
    QList<SessionReport> trafficReports; // both sides, in arrival order (the newest 1000)
    QList<SessionReport> closeReports;
};

// One connection the relay took, with what it said and forwarded.
struct RelayConnectionInfo {
    QDateTime time; // UTC, when it arrived
    QString peer;   // "<address>:<port>"
    QString firstLine;
    QString sessionId; // empty when it was refused
    QString role;
    QStringList linesSent; // the first 100
    bool paired = false;
    qint64 bytesForwarded = 0; // from this side to its partner
    qint64 peakHeld = 0;       // most bytes of this side the relay held at once (unsent plus unread)
    bool ended = false;
};

// A machine the broker registered itself, for a test to play a peer with: its token calls the API as it.
struct FakeClient {
    QString installUuid;
    QString address;
    QString token;
};

} // namespace vesk::dev
