/*
 * Keeps the broker-facing bookkeeping that both session kinds share: the candidate exchange, the
 * transport report, timed traffic beats and one close report. A QTimer spawns beatInFlight, which
 * counts itself so that settle can wait for every beat. beat and sendClose both report through
 * SessionStats::delta. finish sends the close once, or marks it owed until a session id exists.
 * requestStop fires the stop signal, and endOf turns the resulting StopRequested into a normal
 * end.
 */
#include "session/session_base.h"

#include "async/spawn.h"
#include "session/candidates.h"

#include "json/fields.h"
#include <QTimer>
#include <cmath>

namespace vesk {

using Json = nlohmann::ordered_json;

// Reports counts since the last call, then moves the baselines up: frames 120 with lastFrames 100
// reports 20 and sets lastFrames to 120, so a second call at once reports 0.
Json SessionStats::delta() {
    Json body{{"frames", frames - lastFrames},
              {"bytes_to_viewer", bytesToViewer - lastBytesToViewer},
              {"bytes_to_host", bytesToHost - lastBytesToHost},
              {"input_events", inputEvents - lastInputEvents},
              {"fps", fps},
              {"latency_ms", 0}};
    lastFrames = frames;
    lastBytesToViewer = bytesToViewer;
    lastBytesToHost = bytesToHost;
    lastInputEvents = inputEvents;
    return body;
}

SessionBase::SessionBase(ServerApi& api, int port, Say say, OnStats onStats, QStringList privateIps,
                         QString role, QString sessionId, SessionIntervals intervals, const Clock& clock)
    : _api(api), _port(port), _say([say = std::move(say)](const QString& text) {
          if (say) say(text);
      }),
      _privateIps(std::move(privateIps)), _intervals(intervals), _clock(clock),
      _sessionId(std::move(sessionId)), _onStats(std::move(onStats)), _role(std::move(role)),
      _lastBeat(clock.now()) {}

SessionBase::~SessionBase() = default;

Json SessionBase::peer() const {
    return fields::object(_plan, "peer");
}

QCoro::Task<Json> SessionBase::exchange(std::optional<int> port) {
    _plan =
        co_await reportAndPlan(_api, _sessionId, port.value_or(_port), _say, _privateIps, _role, _stopSignal);
    co_return Json(_plan); // a copy: g++ 12 would move from the member
}

QCoro::Task<> SessionBase::announceTransport() {
    try {
        co_await unlessStopped(_api.reportTransport(_sessionId, _via));
    } catch (const ApiException& e) {
        _say(QStringLiteral("the server would not record the transport: ") + e.detail());
    }
}

void SessionBase::startBeating() {
    // Resetting here makes the first beat's fps measure from the start of beating rather than from
    // construction.
    _lastBeat = _clock.now();
    // Drops any earlier timer so that a second call leaves only one running.
    stopBeating();
    _beatTimer = std::make_unique<QTimer>();
    // The timer is the connection's context, so destroying it in stopBeating also cuts the lambda
    // off.
    QObject::connect(_beatTimer.get(), &QTimer::timeout, _beatTimer.get(), [this] { spawn(beatInFlight()); });
    _beatTimer->start(_intervals.beat);
}

void SessionBase::stopBeating() {
    _beatTimer.reset();
}

// Counts the beat while its report is on its way, so that the road can wait for it before it returns.
QCoro::Task<> SessionBase::beatInFlight() {
    ++_beatsInFlight;
    try {
        co_await beat();
    } catch (...) {
        reportUncaught(std::current_exception());
    }
    // The last beat to finish wakes settle; the exchange clears the signal so that a later wait
    // makes a fresh one.
    if (--_beatsInFlight == 0 && _beatsDone) std::exchange(_beatsDone, std::nullopt)->fire();
}

QCoro::Task<> SessionBase::beat() {
    // After finish the close report carries the remaining delta, so no further traffic is
    // reported.
    if (_finished) co_return;
    collect();
    const Clock::Instant now = _clock.now();
    const qint64 elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - _lastBeat).count();
    _lastBeat = now;
    const double seconds = double(elapsed) / 1000.0;
    // 50 frames over 5000 ms gives 10; an elapsed time of 0 gives 0 rather than dividing by zero.
    _stats.fps = seconds > 0 ? int(std::lround(double(_stats.frames - _framesAtBeat) / seconds)) : 0;
    _framesAtBeat = _stats.frames;
    try {
        co_await _api.reportTraffic(_sessionId, _stats.delta());
    } catch (const ApiException& e) {
        _say(QStringLiteral("the traffic report failed: ") + e.detail());
    }
    if (_onStats) _onStats(_stats);
}

QCoro::Task<> SessionBase::finish(QString reason, QString status) {
    if (_finished) {
        co_await OneShot(_closeSent);
        co_return;
    }
    _finished = true;
    stopBeating();
    collect();
    _closeReason = std::move(reason);
    _closeStatus = std::move(status);
    // Without an id, _closeSent still fires below, so waiters do not hang on a report that cannot
    // be sent yet.
    if (_sessionId.isEmpty())
        _closeOwed = true;
    else
        co_await sendClose();
    _closeSent.fire();
}

QCoro::Task<> SessionBase::sendOwedClose() {
    if (!_closeOwed || _sessionId.isEmpty()) co_return;
    // The flag is cleared before the await, so a second call made meanwhile sends nothing.
    _closeOwed = false;
    co_await sendClose();
}

QCoro::Task<> SessionBase::sendClose() {
    try {
        co_await _api.closeSession(_sessionId, _closeReason, _stats.delta(), _closeStatus);
    } catch (const ApiException& e) {
        _say(QStringLiteral("the server would not close the session: ") + e.detail());
    } catch (...) {
        _say(QStringLiteral("the server could not be reached to close the session: ") +
             errorText(std::current_exception()));
    }
    // Runs whether or not the report went through.
    if (_onStats) _onStats(_stats);
}

void SessionBase::requestStop(const QString& reason) {
    if (_stopSignal.fired()) return;
    _stopReason = reason;
    _stopSignal.fire();
}

QCoro::Task<SessionBase::RoadEnd> SessionBase::endOf(QCoro::Task<QString> road) {
    RoadEnd end;
    try {
        end.reason = co_await road;
    } catch (const StopRequested&) {
        end.reason = _stopReason;
    } catch (...) {
        end.failure = std::current_exception();
    }
    co_return end;
}

QCoro::Task<> SessionBase::settle() {
    stopBeating();
    while (_beatsInFlight > 0) {
        if (!_beatsDone) _beatsDone.emplace();
        co_await OneShot(*_beatsDone);
    }
    // Waits only when finish has run; an owed close fires _closeSent without sending.
    if (_finished) co_await OneShot(_closeSent);
}

} // namespace vesk
