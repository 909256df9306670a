// What both kinds of desktop session share: the candidate exchange, the transport report, the traffic
// beat every few seconds while the protocol runs, and the one close report at the end.
//
// A session belongs to its owner (the session list), which keeps it from its construction until its road
// (ViewerSession::watch, HostSession::share) has returned or raised, whatever a stop did meanwhile. The
// session owns everything its road makes (sockets, protocol driver, timers, the tasks it starts) and
// outlives all of them: the road returns only once its beats and its close report are done. The broker
// client and the bridge are borrowed and outlive the session. Runs on the application's event loop.
#pragma once

#include "api/server_api.h"
#include "async/clock.h"
#include "async/one_shot.h"
#include "async/vesk_error.h"
#include "session/peer_link.h"
#include "session/session_intervals.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class QTimer;

namespace vesk {

// The session's counters: totals since it started, and what the last report carried.
struct SessionStats {
    qint64 frames = 0;
    qint64 bytesToViewer = 0;
    qint64 bytesToHost = 0;
    qint64 inputEvents = 0;
    int fps = 0; // over the last beat period
    qint64 lastFrames = 0;
    qint64 lastBytesToViewer = 0;
    qint64 lastBytesToHost = 0;
    qint64 lastInputEvents = 0;

    // {"frames", "bytes_to_viewer", "bytes_to_host", "input_events"} as differences since the last report,
    // then "fps" and "latency_ms" (0); the totals become the last reported values.
    nlohmann::ordered_json delta();
};

// A session failure with one text.
class SessionException : public VeskError {
public:
    using VeskError::VeskError;
};

class SessionBase {
public:
    using Json = nlohmann::ordered_json;
    using OnStats = std::function<void(const SessionStats&)>;

    virtual ~SessionBase();
    SessionBase(const SessionBase&) = delete;
    SessionBase& operator=(const SessionBase&) = delete;

    const QString& role() const { return _role; }
    // "" until known: the host gets it at construction, the viewer from the request's answer.
    const QString& sessionId() const { return _sessionId; }
    // The path's label and "<address>:<port>"; "" until connected.
    const QString& via() const { return _via; }
    const QString& endpoint() const { return _endpoint; }
    const SessionStats& stats() const { return _stats; }
    // The last connection plan, and its "peer" object (empty when absent).
    const Json& plan() const { return _plan; }
    Json peer() const;
    // The close report has been started, with this reason: the road's own end, or a stop's that came first.
    bool finished() const { return _finished; }
    const QString& closeReason() const { return _closeReason; }

protected:
    SessionBase(ServerApi& api, int port, Say say, OnStats onStats, QStringList privateIps, QString role,
                QString sessionId, SessionIntervals intervals, const Clock& clock);

    // Copies the connection's counters into the stats.
    virtual void collect() = 0;

    // Reports the candidates for the given listening port (the session's own by default; 0 when
    // nothing listens) and keeps the plan.
    QCoro::Task<Json> exchange(std::optional<int> port = std::nullopt);
    QCoro::Task<> announceTransport();
    void startBeating();
    QCoro::Task<> beat();
    // The close report, sent by the first call; later calls wait until it has been sent. Without a session
    // id there is nobody to tell yet: the report is then owed, and sendOwedClose sends it once the id is
    // known.
    QCoro::Task<> finish(QString reason, QString status = QStringLiteral("closed"));
    QCoro::Task<> sendOwedClose();
    // Fires the stop signal once, keeping the first reason; the road sees it at its next wait.
    void requestStop(const QString& reason);
    // How a road ended: its reason (the stop's when a stop cut it short), or the failure it raised.
    struct RoadEnd {
        QString reason;
        std::exception_ptr failure;
        QString take() const {
            if (failure) std::rethrow_exception(failure);
            return reason;
        }
    };
    QCoro::Task<RoadEnd> endOf(QCoro::Task<QString> road);
    // The end of every road: waits until no beat is in flight and the close report, if one was started,
    // has been sent.
    QCoro::Task<> settle();

    template <typename T> QCoro::Task<T> unlessStopped(QCoro::Task<T> op) {
        return vesk::unlessStopped(std::move(op), _stopSignal);
    }
    void throwIfStopped() const {
        if (_stopSignal.fired()) throw StopRequested();
    }

    ServerApi& _api;
    const int _port;
    const Say _say;
    const QStringList _privateIps;
    const SessionIntervals _intervals;
    const Clock& _clock;
    QString _sessionId;
    QString _via;
    QString _endpoint;
    SessionStats _stats;
    OneShot _stopSignal;
    QString _stopReason;

private:
    QCoro::Task<> beatInFlight();
    QCoro::Task<> sendClose();
    void stopBeating();

    const OnStats _onStats;
    const QString _role;
    Json _plan = Json::object();
    std::unique_ptr<QTimer> _beatTimer;
    bool _finished = false;
    bool _closeOwed = false;
    QString _closeReason;
    QString _closeStatus;
    OneShot _closeSent;
    int _beatsInFlight = 0;
    std::optional<OneShot> _beatsDone;
    qint64 _framesAtBeat = 0;
    Clock::Instant _lastBeat;
};

} // namespace vesk
