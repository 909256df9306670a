// The session road over HTTP as two clients drive it: its states, its refusals, tickets and expiries.
#include "session_fixture.h"

#include <QRegularExpression>
#include <QSignalSpy>

namespace vesk::dev::test {
namespace {

using namespace std::chrono_literals;

// Collects the keys in the order the Json iterates them; the tests compare them with
// non-alphabetical lists, so they rely on Json keeping insertion order.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Builds a session's path, with the tail ("/respond", "/close" and so on) appended; the default
// empty tail gives the session itself.
QString path(const QString& id, const char* tail = "") {
    return u"/v1/sessions/" + id + QLatin1String(tail);
}

// A traffic report body with the four counters given and fps and latency fixed at 20 and 0; the
// tests also use it as close stats.
Json traffic(int frames, int toViewer, int toHost, int input) {
    return {{"frames", frames},
            {"bytes_to_viewer", toViewer},
            {"bytes_to_host", toHost},
            {"input_events", input},
            {"fps", 20},
            {"latency_ms", 0}};
}

// Follows one session from request to close: pending, accepting, accepted, active, closed.
TEST_F(SessionTest, RoadFromRequestToClose) {
    const HttpResult asked = post(viewer, "/v1/sessions/request",
                                  {{"address", host.address.toStdString()},
                                   {"display_index", 0},
                                   {"options", {{"encrypted", true}, {"fps", 45}}}});
    ASSERT_EQ(asked.status, 200) << asked.body.toStdString();
    const QString id = QString::fromStdString(asked.json()["session"]["id"]);
    EXPECT_EQ(asked.json()["session"], Json({{"id", id.toStdString()}, {"status", "pending"}}));
    // The id is 16 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(id).hasMatch())
        << id.toStdString();

    const Json pending = get(host, "/v1/sessions/pending").json();
    ASSERT_EQ(pending["as_host"].size(), 1u);
    const Json& entry = pending["as_host"][0];
    // The pending entry's fields in this exact order, with the viewer's name and the request's
    // options as sent.
    EXPECT_EQ(keysOf(entry),
              (std::vector<std::string>{"id", "status", "viewer", "display_index", "options", "created_at"}));
    EXPECT_EQ(entry["id"], id.toStdString());
    EXPECT_EQ(entry["viewer"], Json({{"address", viewer.address.toStdString()}, {"name", "desk"}}));
    EXPECT_EQ(entry["options"]["fps"], 45);
    EXPECT_TRUE(get(viewer, "/v1/sessions/pending").json()["as_host"].empty()) << "the viewer hosts nothing";

    Json poll = get(viewer, path(id)).json()["session"];
    EXPECT_EQ(keysOf(poll), (std::vector<std::string>{"id", "status", "host", "viewer"}));
    EXPECT_EQ(poll["status"], "pending");

    ASSERT_EQ(
        post(host, path(id, "/respond"), {{"accept", true}, {"reason", ""}}).json()["session"]["status"],
        "accepting");
    EXPECT_TRUE(get(host, "/v1/sessions/pending").json()["as_host"].empty());
    poll = get(viewer, path(id)).json()["session"];
    // The session stays accepting until the host reports its candidates, and no ticket is shown
    // before.
    EXPECT_EQ(poll["status"], "accepting") << "not accepted before the host's candidates are there";
    EXPECT_FALSE(poll.contains("ticket"));

    // Reporting candidates returns a plan; the host's names the viewer as its peer, and the
    // session then becomes accepted.
    const Json hostPlan = candidatesOf(host, id, "host", Json::array({lan("127.0.0.1", 5900)}))["plan"];
    EXPECT_EQ(hostPlan["role"], "host");
    EXPECT_EQ(hostPlan["peer"]["address"], viewer.address.toStdString());
    poll = get(viewer, path(id)).json()["session"];
    EXPECT_EQ(poll["status"], "accepted");
    const std::string ticket = poll["ticket"];
    EXPECT_FALSE(ticket.empty());
    // Only the viewer's poll carries the ticket, which the viewer hands to the host to prove the
    // connection.
    EXPECT_FALSE(get(host, path(id)).json()["session"].contains("ticket")) << "the ticket is the viewer's";

    const Json viewerPlan = candidatesOf(viewer, id, "viewer", Json::array({lan("127.0.0.1", 5900)}))["plan"];
    // The viewer's plan lists the host's candidates under "lan" first, as the host reported them.
    EXPECT_EQ(
        viewerPlan["try_in_order"][0],
        Json({{"via", "lan"}, {"candidates", Json::array({{{"address", "127.0.0.1"}, {"port", 5900}}})}}));

    // The host trades the ticket for the session and the permission, "full" by default.
    const Json verified = post(host, "/v1/sessions/verify", {{"ticket", ticket}}).json();
    EXPECT_EQ(verified["session"]["id"], id.toStdString());
    EXPECT_EQ(verified["session"]["viewer"]["address"], viewer.address.toStdString());
    EXPECT_EQ(verified["permission"], "full");

    EXPECT_EQ(post(host, path(id, "/transport"), {{"transport", "lan"}, {"color_depth", 32}}).json(),
              Json({{"ok", true}}));
    // The host's transport report makes the session active; status() is the fixture's read of the
    // broker's state.
    EXPECT_EQ(status(id), QStringLiteral("active"));
    post(viewer, path(id, "/transport"), {{"transport", "lan"}, {"color_depth", 32}});
    post(host, path(id, "/traffic"), traffic(100, 5000, 300, 7));
    post(host, path(id, "/traffic"), traffic(50, 2000, 100, 1));
    post(viewer, path(id, "/traffic"), traffic(100, 5000, 300, 0));

    Json stats = traffic(3, 30, 3, 0);
    EXPECT_EQ(post(viewer, path(id, "/close"),
                   {{"reason", "left the session"}, {"status", "closed"}, {"stats", stats}})
                  .status,
              200);
    stats["input_events"] = 2;
    EXPECT_EQ(post(host, path(id, "/close"),
                   {{"reason", "the peer closed the connection"}, {"status", "closed"}, {"stats", stats}})
                  .status,
              200)
        << "the other side's report is answered too";

    // Close stats add to their side's totals: the host's frames are 100 + 50 + 3 = 153 and inputs
    // 7 + 1 + 2 = 10, the viewer's bytes to viewer 5000 + 30 = 5030.
    const SessionInfo info = *broker.session(id);
    EXPECT_EQ(info.status, QStringLiteral("closed"));
    // Both closes are answered with 200, but the reason stays the one the viewer gave first.
    EXPECT_EQ(info.closeReason, QStringLiteral("left the session")) << "the first report decides";
    EXPECT_EQ(info.host.transport, QStringLiteral("lan"));
    EXPECT_EQ(info.host.traffic.frames, 153);
    EXPECT_EQ(info.host.traffic.inputEvents, 10);
    EXPECT_EQ(info.viewer.traffic.bytesToViewer, 5030);
    // Only the three traffic posts are kept as traffic reports; the two closes are kept apart as
    // close reports, in the order received.
    ASSERT_EQ(info.trafficReports.size(), 3);
    EXPECT_EQ(info.trafficReports[2].role, QStringLiteral("viewer"));
    EXPECT_EQ(info.trafficReports[0].json.begin().key(), "frames");
    ASSERT_EQ(info.closeReports.size(), 2);
    EXPECT_EQ(info.closeReports[1].role, QStringLiteral("host"));

    poll = get(viewer, path(id)).json()["session"];
    EXPECT_EQ(poll["close_reason"], "left the session");
    EXPECT_FALSE(poll.contains("ticket"));

    // Closed sessions show in history with the transport and the close reason, fields in this
    // order.
    const Json history = get(host, "/v1/sessions/history?limit=20").json()["sessions"];
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(keysOf(history[0]), (std::vector<std::string>{"id", "status", "transport", "started_at", "host",
                                                            "viewer", "close_reason"}));
    EXPECT_EQ(history[0]["transport"], "lan");
    EXPECT_EQ(history[0]["host"]["address"], host.address.toStdString());
}

TEST_F(SessionTest, HistoryIsNewestFirstWithinTheLimit) {
    // Three requests to the same host; the viewer made the first and the last, the third machine
    // the middle one.
    const Machine third = machine(3);
    const QString first = request();
    post(third, "/v1/sessions/request", {{"address", host.address.toStdString()}});
    const QString last = request();
    const Json all = get(host, "/v1/sessions/history?limit=20").json()["sessions"];
    ASSERT_EQ(all.size(), 3u);
    // Newest first: the last request heads the list and the first comes third.
    EXPECT_EQ(all[0]["id"], last.toStdString());
    EXPECT_EQ(all[2]["id"], first.toStdString());
    EXPECT_EQ(get(viewer, "/v1/sessions/history?limit=1").json()["sessions"].size(), 1u);
    // Without a limit the viewer sees both its own sessions and not the third machine's; a limit
    // of 0 is refused as bad_request.
    EXPECT_EQ(get(viewer, "/v1/sessions/history").json()["sessions"].size(), 2u) << "only its own";
    EXPECT_EQ(get(viewer, "/v1/sessions/history?limit=0").json()["error"], "bad_request");
}

TEST_F(SessionTest, DeclineAndCancelEndTheRequest) {
    const QString declined = request();
    // Declining ends the request as refused, with the host's reason as close reason.
    post(host, path(declined, "/respond"), {{"accept", false}, {"reason", "refused by the operator"}});
    Json poll = get(viewer, path(declined)).json()["session"];
    EXPECT_EQ(poll["status"], "refused");
    EXPECT_EQ(poll["close_reason"], "refused by the operator");

    const QString cancelled = request();
    // A viewer's close before any answer also ends the request, and it leaves the host's pending
    // list.
    post(viewer, path(cancelled, "/close"),
         {{"reason", "cancelled the request"}, {"status", "closed"}, {"stats", traffic(0, 0, 0, 0)}});
    EXPECT_TRUE(get(host, "/v1/sessions/pending").json()["as_host"].empty());
    poll = get(viewer, path(cancelled)).json()["session"];
    EXPECT_EQ(poll["status"], "closed") << "a closed session is answered with its status, not an error";
    EXPECT_EQ(poll["close_reason"], "cancelled the request");
}

TEST_F(SessionTest, StepsRefusedByStateAndByCaller) {
    const Machine outsider = machine(3);
    const QString declined = request();
    post(host, path(declined, "/respond"), {{"accept", false}, {"reason", "no"}});
    // accepted() from the fixture leaves a session accepted, with the host's candidates reported.
    const QString live = accepted();

    struct Case {
        const Machine* caller;
        QString path;
        Json body;
        int status;
        const char* error;
    } cases[] = {
        {&viewer, path(live, "/respond"), {{"accept", true}}, 404, "unknown_session"},
        {&host, path(live, "/respond"), {{"accept", true}}, 409, "already_answered"},
        {&host, path(declined, "/respond"), {{"accept", true}}, 409, "session_closed"},
        {&host,
         path(declined, "/candidates"),
         {{"role", "host"}, {"candidates", Json::array()}},
         409,
         "session_closed"},
        {&viewer, "/v1/relay/open", {{"session_id", declined.toStdString()}}, 409, "session_closed"},
        {&viewer, "/v1/relay/open", {{"session_id", ""}}, 404, "unknown_session"},
        {&viewer,
         path(live, "/candidates"),
         {{"role", "host"}, {"candidates", Json::array()}},
         400,
         "bad_request"},
        {&outsider,
         path(live, "/candidates"),
         {{"role", "viewer"}, {"candidates", Json::array()}},
         404,
         "unknown_session"},
        {&outsider, "/v1/relay/open", {{"session_id", live.toStdString()}}, 404, "unknown_session"},
        {&outsider, path(live, "/transport"), {{"transport", "lan"}}, 404, "unknown_session"},
        {&outsider, path(live, "/traffic"), traffic(1, 1, 1, 1), 404, "unknown_session"},
        {&outsider, path(live, "/close"), {{"reason", "x"}, {"status", "closed"}}, 404, "unknown_session"},
        {&viewer,
         "/v1/sessions/request",
         {{"address", viewer.address.toStdString()}},
         400,
         "cannot_dial_self"},
        {&viewer, "/v1/sessions/request", {{"address", "999888777"}}, 404, "unknown_address"},
        {&viewer, "/v1/sessions/request", {{"address", "012345678"}}, 400, "invalid_address"},
        {&viewer,
         path("0123456789abcdef", "/close"),
         {{"reason", "x"}, {"status", "closed"}},
         404,
         "unknown_session"},
    };
    for (const Case& c : cases) {
        const HttpResult r = post(*c.caller, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.path.toStdString() << " " << c.body.dump();
        EXPECT_EQ(r.json()["error"], c.error) << c.path.toStdString() << " " << c.body.dump();
    }
    EXPECT_EQ(get(outsider, path(live)).json()["error"], "unknown_session");
    // The session is still accepted, so no refused step changed it.
    EXPECT_EQ(status(live), QStringLiteral("accepted")) << "no refused step changed the session";

    // A default Machine carries no token, so each call gets unauthorized before the session is
    // looked at.
    const Machine nobody{};
    for (const QString& p :
         {path(live), QStringLiteral("/v1/sessions/pending"), QStringLiteral("/v1/net/probe")})
        EXPECT_EQ(get(nobody, p).json()["error"], "unauthorized") << p.toStdString();
    EXPECT_EQ(post(nobody, "/v1/sessions/verify", {{"ticket", "x"}}).json()["error"], "unauthorized");
}

TEST_F(SessionTest, BadBodiesAreRefused) {
    const QString id = accepted();
    const Json good = traffic(1, 1, 1, 1);
    const auto with = [&](const char* key, const Json& value) {
        Json body = good;
        body[key] = value;
        return body;
    };
    // 65 candidates, a count the broker refuses.
    Json tooMany = Json::array();
    for (int i = 0; i < 65; ++i)
        tooMany.push_back(lan("10.0.0.1", 5900));
    struct Case {
        const Machine* caller;
        const char* tail;
        Json body;
    } cases[] = {
        {&host, "/traffic", with("frames", "12")},
        {&host, "/traffic", with("frames", -1)},
        {&host, "/traffic", with("bytes_to_host", 1e300)},
        {&host, "/traffic", Json({{"frames", 1}})},
        {&host, "/close", {{"reason", "x"}, {"status", "done"}}},
        {&host, "/close", {{"reason", "x"}, {"status", "closed"}, {"stats", with("input_events", true)}}},
        {&viewer, "/candidates", {{"role", "viewer"}, {"candidates", tooMany}}},
        {&viewer, "/candidates", {{"role", "viewer"}, {"candidates", Json::array({lan("10.0.0.1", 70000)})}}},
        {&viewer, "/candidates", {{"role", "viewer"}, {"candidates", Json::array({"10.0.0.1:5900"})}}},
        {&viewer, "/candidates", {{"role", "guest"}, {"candidates", Json::array()}}},
        {&host, "/transport", {{"color_depth", 32}}},
    };
    for (const Case& c : cases) {
        const HttpResult r = post(*c.caller, path(id, c.tail), c.body);
        EXPECT_EQ(r.status, 400) << c.tail << " " << c.body.dump();
        EXPECT_EQ(r.json()["error"], "bad_request") << c.tail << " " << c.body.dump();
    }
    // A negative display index in a request is refused as well.
    EXPECT_EQ(
        post(viewer, "/v1/sessions/request", {{"address", host.address.toStdString()}, {"display_index", -1}})
            .json()["error"],
        "bad_request");
    const SessionInfo info = *broker.session(id);
    // Refused bodies leave no trace: no traffic report, the session still accepted, the counters
    // at 0.
    EXPECT_TRUE(info.trafficReports.isEmpty());
    EXPECT_EQ(info.status, QStringLiteral("accepted"));
    EXPECT_EQ(info.host.traffic.frames, 0);
}

TEST_F(SessionTest, ATicketVerifiesUntilItsSessionEndsAndOnlyForItsHost) {
    const QString id = accepted();
    // The test reads the ticket straight from the broker instead of polling as the viewer.
    const std::string ticket = broker.session(id)->ticket.toStdString();
    const QString other = accepted(); // a second live session of the same host
    const std::string otherTicket = broker.session(other)->ticket.toStdString();

    EXPECT_EQ(post(viewer, "/v1/sessions/verify", {{"ticket", ticket}}).json()["error"], "invalid_ticket")
        << "the viewer is not the host";
    EXPECT_EQ(post(host, "/v1/sessions/verify", {{"ticket", "no-such-ticket"}}).json()["error"],
              "invalid_ticket");
    EXPECT_EQ(post(host, "/v1/sessions/verify", {{"ticket", ""}}).json()["error"], "invalid_ticket");

    // The host checks the id itself: another session's ticket answers that other session.
    EXPECT_EQ(post(host, "/v1/sessions/verify", {{"ticket", otherTicket}}).json()["session"]["id"],
              other.toStdString());

    // A scripted delay runs the step itself when it answers.
    broker.script(ScriptRule::on("/v1/sessions/verify").after(100ms).doing(ScriptAction::passThrough()));
    QNetworkReply* delayed =
        http.send("POST", "/v1/sessions/verify", QByteArray::fromStdString(Json({{"ticket", ticket}}).dump()),
                  {{"content-type", "application/json"}, {"authorization", "Bearer " + host.token.toUtf8()}});
    spinFor(20);
    EXPECT_EQ(broker.session(id)->ticketVerifies, 0);
    // wait blocks until the delayed reply ends and turns it into an HttpResult.
    const HttpResult first = HttpClient::wait(delayed);
    EXPECT_EQ(first.json()["session"]["id"], id.toStdString());
    // A viewer that gave up one path presents the same ticket on the next.
    const HttpResult again = post(host, "/v1/sessions/verify", {{"ticket", ticket}});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["session"]["id"], id.toStdString());
    // Two verifies of this ticket, the delayed one and the repeat; the other session's ticket
    // counts on that session.
    EXPECT_EQ(broker.session(id)->ticketVerifies, 2);
    post(host, path(id, "/transport"), {{"transport", "lan"}});
    // Once active the ticket still verifies, and the answer shows the new status.
    EXPECT_EQ(post(host, "/v1/sessions/verify", {{"ticket", ticket}}).json()["session"]["status"], "active");
    // closeAs closes the session as the named side, as a close from that client would.
    broker.closeAs(id, "host", "stopped by the host");
    EXPECT_EQ(post(host, "/v1/sessions/verify", {{"ticket", ticket}}).json()["error"], "invalid_ticket")
        << "the session has ended";

    const QString third = accepted();
    broker.closeAs(third, "viewer", "left the session");
    // Defaults apply to sessions created after they are set, so viewOnly gets "view".
    broker.setSessionDefaults({.permission = QStringLiteral("view")});
    const QString viewOnly = accepted();
    EXPECT_EQ(post(host, "/v1/sessions/verify", {{"ticket", broker.session(viewOnly)->ticket.toStdString()}})
                  .json()["permission"],
              "view");
    // third was closed before any verify, so its ticket is refused.
    EXPECT_EQ(post(host, "/v1/sessions/verify", {{"ticket", broker.session(third)->ticket.toStdString()}})
                  .json()["error"],
              "invalid_ticket")
        << "a closed session's ticket";
}

TEST_F(SessionTest, ExpiriesRunOnTheSessionClock) {
    const QString pending = request();
    const QString waiting = accepted();
    const QString active = accepted();
    post(host, path(active, "/transport"), {{"transport", "relay"}});

    // The active session goes silent after a stretch of about a minute: 50 s, a traffic report, 59
    // s more and still active, 2 s more (61 s since the report) and closed.
    broker.advanceClock(50s);
    post(host, path(active, "/traffic"), traffic(1, 1, 1, 0)); // a report keeps it alive
    broker.advanceClock(59s);
    EXPECT_EQ(status(active), QStringLiteral("active"));
    EXPECT_EQ(status(pending), QStringLiteral("pending")) << "109 s";
    broker.advanceClock(2s);
    EXPECT_EQ(status(active), QStringLiteral("closed"));
    EXPECT_EQ(broker.session(active)->closeReason, QStringLiteral("the session went silent"));
    EXPECT_EQ(status(pending), QStringLiteral("pending")) << "111 s";
    broker.advanceClock(10s);
    const Json poll = get(viewer, path(pending)).json()["session"];
    EXPECT_EQ(poll["status"], "failed");
    EXPECT_EQ(poll["close_reason"], "the request was not answered");
    EXPECT_EQ(status(waiting), QStringLiteral("failed"));
    // The accepted session that never reported a transport fails with its own reason when the
    // clock reaches 121 s.
    EXPECT_EQ(broker.session(waiting)->closeReason, QStringLiteral("no connection was made"));
    // A failed request can no longer be answered.
    EXPECT_EQ(post(host, path(pending, "/respond"), {{"accept", true}}).json()["error"], "session_closed");
}

TEST_F(SessionTest, ShortenedExpiriesEndASessionWithoutARequest) {
    // Only the pending expiry is set; with 150 ms the request fails on the real clock, with no
    // request or advanceClock needed.
    broker.setSessionExpiries({.pending = 150ms});
    QSignalSpy changes(&broker, &DevBroker::sessionChanged);
    const QString id = request();
    // sessionChanged carries the session id first and its new status second; the fixture's
    // spinUntil runs the event loop until the failure shows.
    ASSERT_TRUE(spinUntil([&] { return !changes.isEmpty() && changes.last()[1].toString() == u"failed"; }));
    EXPECT_EQ(changes.last()[0].toString(), id);
    EXPECT_EQ(broker.session(id)->closeReason, QStringLiteral("the request was not answered"));

    // The new expiry applies to the next request: ten minutes is far inside an hour.
    broker.setSessionExpiries({.pending = std::chrono::hours(1)});
    const QString kept = request();
    broker.advanceClock(10min);
    EXPECT_EQ(status(kept), QStringLiteral("pending")) << "a longer expiry keeps a request pending";
}

TEST_F(SessionTest, FakePeersTakeTheRoadsSteps) {
    const FakeClient desk = broker.addFakeClient(QStringLiteral("robot desk"));
    ASSERT_FALSE(desk.address.isEmpty());
    // An address already held makes addFakeClient return an empty address.
    EXPECT_TRUE(broker.addFakeClient(QStringLiteral("twin"), desk.address).address.isEmpty())
        << "address held";

    // A fake viewer asks a real machine: the request shows in its pending list.
    const Json asked = broker.requestSession(desk.address, host.address, 2);
    ASSERT_EQ(asked["ok"], true) << asked.dump();
    const QString id = QString::fromStdString(asked["session"]["id"]);
    const Json entry = get(host, "/v1/sessions/pending").json()["as_host"][0];
    EXPECT_EQ(entry["viewer"], Json({{"address", desk.address.toStdString()}, {"name", "robot desk"}}));
    EXPECT_EQ(entry["display_index"], 2);

    // A fake host answers a real viewer.
    const Json toDesk =
        post(viewer, "/v1/sessions/request", {{"address", desk.address.toStdString()}}).json();
    const QString watched = QString::fromStdString(toDesk["session"]["id"]);
    // respondAsHost, reportCandidatesAs and closeAs take the steps of a fake host with the same
    // answers and refusals as the HTTP endpoints.
    EXPECT_EQ(broker.respondAsHost(watched, true)["session"]["status"], "accepting");
    const Json plan =
        broker.reportCandidatesAs(watched, "host", Json::array({lan("127.0.0.1", 6001)}))["plan"];
    EXPECT_EQ(plan["peer"]["address"], viewer.address.toStdString());
    EXPECT_EQ(get(viewer, path(watched)).json()["session"]["status"], "accepted");
    EXPECT_EQ(broker.respondAsHost(watched, true)["error"], "already_answered");
    EXPECT_EQ(broker.closeAs(watched, "host", "stopped by the host")["ok"], true);
    EXPECT_EQ(broker.session(watched)->closeReports[0].json["reason"], "stopped by the host");

    // The fake's token calls the API as it.
    EXPECT_EQ(http.call(path(id, "/respond"), {{"accept", true}}, desk.token).json()["error"],
              "unknown_session")
        << "the fake is this session's viewer";
    // An unknown fake gets unknown_client, and an unknown session id unknown_session.
    EXPECT_EQ(broker.requestSession("nobody", host.address)["error"], "unknown_client");
    EXPECT_EQ(broker.closeAs("0000000000000000", "host", "x")["error"], "unknown_session");
}

TEST_F(SessionTest, ControlOverHttp) {
    const Headers json = {{"content-type", "application/json"}};
    const Json fake = http.post("/_dev/clients/fake", R"({"name": "robot"})", json).json();
    ASSERT_EQ(fake["ok"], true);
    const Json asked =
        http.post("/_dev/sessions/request",
                  QByteArray::fromStdString(
                      Json({{"viewer", fake["address"]}, {"address", host.address.toStdString()}}).dump()),
                  json)
            .json();
    const QString id = QString::fromStdString(asked["session"]["id"]);
    ASSERT_FALSE(id.isEmpty()) << asked.dump();

    // A setup body sets the permission, the plan order, an explicit null viewer plan and a
    // rejecting relay.
    const HttpResult setup = http.post(u"/_dev/sessions/" + id + u"/setup",
                                       R"({"permission": "view", "plan_order": ["relay", "punch"],
                                           "viewer_plan": null, "relay": {"mode": "reject", "text": "gone"}})",
                                       json);
    ASSERT_EQ(setup.status, 200) << setup.body.toStdString();
    const SessionSetup kept = broker.session(id)->setup;
    EXPECT_EQ(kept.permission, QStringLiteral("view"));
    EXPECT_EQ(kept.plan.order, QStringList({"relay", "punch"}));
    ASSERT_TRUE(kept.viewerPlan);
    // A null viewer_plan is kept as a present null value, which is not the same as no viewer plan
    // at all.
    EXPECT_TRUE(kept.viewerPlan->is_null());
    EXPECT_EQ(kept.relay.mode, RelayBehaviour::Mode::Reject);
    // An unknown relay mode is refused with 400.
    EXPECT_EQ(http.post(u"/_dev/sessions/" + id + u"/setup", R"({"relay": {"mode": "dance"}})", json).status,
              400);

    EXPECT_EQ(http.post(u"/_dev/sessions/" + id + u"/respond", R"({"accept": true})", json).status, 200);
    const HttpResult again = http.post(u"/_dev/sessions/" + id + u"/respond", R"({"accept": true})", json);
    // Through /_dev/ the second answer meets the respond step's own refusal, with status and error
    // as a client would get them.
    EXPECT_EQ(again.status, 409) << "the endpoint's own refusal";
    EXPECT_EQ(again.json()["error"], "already_answered");

    const Json read = http.get(u"/_dev/sessions/" + id).json()["session"];
    EXPECT_EQ(read["status"], "accepting");
    EXPECT_EQ(read["setup"]["viewer_plan"], nullptr);
    // The read shows viewer_plan as the null set above and host_plan as "built".
    EXPECT_EQ(read["setup"]["host_plan"], "built");
    EXPECT_EQ(http.get("/_dev/sessions").json()["sessions"].size(), 1u);

    // Only the connect expiry changes; pending keeps its 120000 ms default.
    http.post("/_dev/sessions/expiries", R"({"connect_ms": 1000})", json);
    EXPECT_EQ(broker.sessionExpiries().connect, 1000ms);
    EXPECT_EQ(broker.sessionExpiries().pending, 120000ms) << "untouched";
    http.post("/_dev/clock", R"({"advance_ms": 1500})", json);
    // 1500 ms on the session clock is past the 1000 ms connect expiry, so the accepting session
    // fails.
    EXPECT_EQ(status(id), QStringLiteral("failed"));

    http.post("/_dev/relay/timings", R"({"wait_every_ms": 100, "buffer_bytes": 65536})", json);
    EXPECT_EQ(broker.relayTimings().waitEvery, 100ms);
    EXPECT_EQ(broker.relayTimings().bufferBytes, 65536);
    // A 10-byte relay buffer is refused with 400.
    EXPECT_EQ(http.post("/_dev/relay/timings", R"({"buffer_bytes": 10})", json).status, 400);
    // No relay connection was opened in this test, so the list is empty.
    EXPECT_TRUE(http.get("/_dev/relay").json()["connections"].empty());
}

} // namespace
} // namespace vesk::dev::test
