// The traffic beat and the close report, on a session whose counters the test sets, against the
// development broker, with the clock held by the test.
#include "session/session_base.h"
#include "session_fixture.h"
#include "support/manual_clock.h"

namespace vesk::test {
namespace {

// collect copies the two public counters into _stats, so whatever the test assigns is what the
// session reports, and the using lines open beat, finish and announceTransport to the test.
class CountedSession : public SessionBase {
public:
    CountedSession(ServerApi& api, const QString& id, const Clock& clock, Say say)
        : SessionBase(api, 5900, std::move(say), {}, {}, QStringLiteral("host"), id, quickIntervals(),
                      clock) {}

    using SessionBase::announceTransport;
    using SessionBase::beat;
    using SessionBase::finish;
    qint64 frames = 0;
    qint64 bytes = 0;

protected:
    void collect() override {
        _stats.frames = frames;
        _stats.bytesToViewer = bytes;
    }
};

class SessionBaseTest : public BrokerStage {
protected:
    ManualClock clock;
    // Members are built in the order they are declared, so id is accepted at the broker before
    // session below is constructed with it.
    QString id = acceptedSession();
    CountedSession session{*hostApi, id, clock, [this](const QString& t) { hostSaid << t; }};

    // Returns the JSON bodies the broker recorded for this session: traffic reports by default,
    // close reports when closes is true.
    QList<Json> reports(bool closes = false) {
        QList<Json> out;
        for (const dev::SessionReport& r :
             closes ? sessionInfo(id).closeReports : sessionInfo(id).trafficReports)
            out << r.json;
        return out;
    }
};

// Worked case: 101 frames over 5 s gives 20.2 fps, reported as 20. A second beat with no time
// passed reports zero for every difference. Then 3 more frames over 2 s give 1.5, reported as 2.
TEST_F(SessionBaseTest, EachBeatReportsTheDifferencesAndTheRoundedFrameRate) {
    session.frames = 101;
    session.bytes = 5000;
    clock.advance(5000ms);
    runAsync(session.beat());
    runAsync(session.beat()); // no time passed, nothing new
    session.frames = 104;
    clock.advance(2000ms);
    runAsync(session.beat());
    const QList<Json> sent = reports();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(
        sent[0].dump(),
        R"({"frames":101,"bytes_to_viewer":5000,"bytes_to_host":0,"input_events":0,"fps":20,"latency_ms":0})");
    EXPECT_EQ(
        sent[1].dump(),
        R"({"frames":0,"bytes_to_viewer":0,"bytes_to_host":0,"input_events":0,"fps":0,"latency_ms":0})");
    EXPECT_EQ(sent[2]["fps"], 2) << "3 frames in 2 s: 1.5 rounds away from zero";
}

// Only the first reason reaches the broker, and a beat after finish sends no traffic report.
TEST_F(SessionBaseTest, TheCloseReportGoesOnceAndSilencesLaterBeats) {
    session.frames = 7;
    runAsync(session.finish("left the session"));
    runAsync(session.finish("another reason", "failed"));
    runAsync(session.beat());
    const QList<Json> closes = reports(true);
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(closes[0].dump(),
              R"({"reason":"left the session","status":"closed","stats":{"frames":7,)"
              R"("bytes_to_viewer":0,"bytes_to_host":0,"input_events":0,"fps":0,"latency_ms":0}})");
    EXPECT_TRUE(reports().isEmpty());
    EXPECT_TRUE(session.finished());
}

// The broker answers each of the three paths with a 503 whose message is "later"; every refusal
// reaches say as a fixed lead text followed by that message, in the order the calls were made.
TEST_F(SessionBaseTest, RefusedReportsAreSaidAndTheSessionGoesOn) {
    const auto refuse = [this](const char* path) {
        broker.script(dev::ScriptRule::on(QString::fromLatin1(path))
                          .doing(dev::ScriptAction::json(
                              503, {{"ok", false}, {"error", "busy"}, {"message", "later"}})));
    };
    refuse("/v1/sessions/<id>/transport");
    refuse("/v1/sessions/<id>/traffic");
    refuse("/v1/sessions/<id>/close");
    runAsync(session.announceTransport());
    runAsync(session.beat());
    runAsync(session.finish("done"));
    EXPECT_EQ(hostSaid, (QStringList{"the server would not record the transport: later",
                                     "the traffic report failed: later",
                                     "the server would not close the session: later"}));
}

} // namespace
} // namespace vesk::test
