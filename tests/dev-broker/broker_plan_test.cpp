// The connection plans answered to candidate reports, as built and as scripted, and the net probe.
#include "session_fixture.h"

namespace vesk::dev::test {
namespace {

using PlanTest = SessionTest;

// One step of a plan: the route under "via" and its addresses. Relay and punch steps keep the
// default empty array.
Json entry(const char* via, Json candidates = Json::array()) {
    return {{"via", via}, {"candidates", std::move(candidates)}};
}

// One address as it appears inside an entry, carrying only the address and the port.
Json path(const char* address, int port) {
    return {{"address", address}, {"port", port}};
}

// Until the host has reported, the viewer's plan holds the relay entry alone. Afterwards, each
// side's plan lists the other side's lan candidates, then its public ones as "direct", then relay.
TEST_F(PlanTest, BuiltFromTheOtherSidesCandidates) {
    const QString id = request();
    // The viewer's own candidates go into the host's plan later. They do not appear in its own
    // plan.
    const Json mine = Json::array({lan("192.168.1.7", 5900), publicTcp("127.0.0.1", 5900)});
    const Json first = candidatesOf(viewer, id, "viewer", mine)["plan"];
    EXPECT_EQ(first, Json({{"session_id", id.toStdString()},
                           {"role", "viewer"},
                           {"relay_enabled", true},
                           {"peer", {{"address", host.address.toStdString()}, {"name", "desk"}}},
                           {"try_in_order", Json::array({entry("relay")})}}))
        << "before the host reported, the relay alone";

    // The host accepts first; only then does it report its candidates.
    post(host, u"/v1/sessions/" + id + u"/respond", {{"accept", true}, {"reason", ""}});
    const Json theirs =
        Json::array({lan("10.0.0.5", 5901), lan("192.168.1.20", 5901), publicTcp("203.0.113.9", 40000)});
    const Json hostPlan = candidatesOf(host, id, "host", theirs)["plan"];
    EXPECT_EQ(hostPlan["role"], "host");
    // The host's plan is built from the viewer's candidates: its lan address as a lan entry, and
    // its public TCP address as "direct".
    EXPECT_EQ(hostPlan["try_in_order"],
              Json::array({entry("lan", Json::array({path("192.168.1.7", 5900)})),
                           entry("direct", Json::array({path("127.0.0.1", 5900)})), entry("relay")}));

    const Json second = candidatesOf(viewer, id, "viewer", mine)["plan"];
    // Both of the host's lan addresses share one entry, in the order they were reported.
    EXPECT_EQ(second["try_in_order"],
              Json::array({entry("lan", Json::array({path("10.0.0.5", 5901), path("192.168.1.20", 5901)})),
                           entry("direct", Json::array({path("203.0.113.9", 40000)})), entry("relay")}));
    // Both of the viewer's posts are counted, and the host's candidates are stored exactly as
    // sent.
    EXPECT_EQ(broker.session(id)->viewer.candidateReports, 2);
    EXPECT_EQ(broker.session(id)->host.candidates, theirs);
}

TEST_F(PlanTest, ShapesAndGivenPlans) {
    const Json hostCandidates = Json::array({lan("10.0.0.5", 5901), publicTcp("203.0.113.9", 5901)});
    // Run once before the cases: with the order {"unreachable"}, the first candidate in the
    // viewer's plan carries the refusing port. The port is kept for a case below and for the
    // connect check at the end.
    const quint16 refusing = [&] {
        broker.setSessionDefaults({.plan = {.order = {"unreachable"}}});
        const QString id = accepted();
        return quint16(candidatesOf(viewer, id, "viewer",
                                    Json::array())["plan"]["try_in_order"][0]["candidates"][0]["port"]
                           .get<int>());
    }();
    struct Case {
        const char* what;
        SessionSetup setup;
        Json expected; // try_in_order, or the whole answer when `whole`
        // Most cases compare only try_in_order, so whole defaults to false.
        bool whole = false;
    } cases[] = {
        {"relay first, a punch entry",
         {.plan = {.order = {"relay", "punch", "lan"}}},
         Json::array({entry("relay"), entry("punch"), entry("lan", Json::array({path("10.0.0.5", 5901)}))})},
        {"relay disabled",
         {.relayEnabled = false},
         Json::array({entry("lan", Json::array({path("10.0.0.5", 5901)})),
                      entry("direct", Json::array({path("203.0.113.9", 5901)}))})},
        {"given candidates",
         {.plan = {.candidates =
                       Json::array({lan("127.0.0.1", 0), {{"port", 7}, {"kind", "lan"}}, publicTcp("", 9)})}},
         Json::array({entry("lan", Json::array({path("127.0.0.1", 0), {{"port", 7}}})),
                      entry("direct", Json::array({path("", 9)})), entry("relay")})},
        {"an unreachable candidate first",
         {.plan = {.order = {"unreachable", "lan"}}},
         Json::array({entry("direct", Json::array({path("127.0.0.1", refusing)})),
                      entry("lan", Json::array({path("10.0.0.5", 5901)}))})},
        {"another label",
         {.plan = {.order = {"wan"}}},
         Json::array({entry("wan", Json::array({path("10.0.0.5", 5901), path("203.0.113.9", 5901)}))})},
        {"a plan given as it stands",
         {.viewerPlan = Json({{"try_in_order", Json::array({entry("punch")})}})},
         Json({{"ok", true}, {"plan", {{"try_in_order", Json::array({entry("punch")})}}}}),
         true},
        {"no plan at all", {.viewerPlan = Json()}, Json({{"ok", true}}), true},
    };
    // Each case sets fresh defaults and opens a new session, in which the host accepts and reports
    // two candidates while the viewer reports none. The viewer's plan is therefore built only from
    // the host's candidates.
    for (const Case& c : cases) {
        broker.setSessionDefaults(c.setup);
        const QString id = request();
        post(host, u"/v1/sessions/" + id + u"/respond", {{"accept", true}, {"reason", ""}});
        const Json hostPlan = candidatesOf(host, id, "host", hostCandidates)["plan"];
        const Json answer = candidatesOf(viewer, id, "viewer", Json::array());
        if (c.whole) {
            EXPECT_EQ(answer, c.expected) << c.what;
            // Even when the viewer gets a given plan or none, the host's plan is still built.
            EXPECT_TRUE(hostPlan.contains("try_in_order")) << c.what << ": the host's plan is still built";
        } else {
            EXPECT_EQ(answer["plan"]["try_in_order"], c.expected) << c.what;
            // Both sides' plans must carry the setup's relayEnabled value.
            EXPECT_EQ(answer["plan"]["relay_enabled"], c.setup.relayEnabled) << c.what;
            EXPECT_EQ(hostPlan["relay_enabled"], c.setup.relayEnabled) << c.what;
        }
    }

    // The unreachable port refuses at once.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, refusing);
    // Connecting to the port must fail promptly with a refusal rather than hang until the timeout.
    EXPECT_FALSE(socket.waitForConnected(3000));
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);
}

// Opening the relay gives both sides the same ticket and the relay's address. With relay disabled
// on the session, the next open is refused with 403 "relay_disabled".
TEST_F(PlanTest, ADisabledRelayRefusesToOpen) {
    const QString id = accepted();
    const Json open = post(viewer, "/v1/relay/open", {{"session_id", id.toStdString()}}).json();
    EXPECT_EQ(open["relay"]["host"], "127.0.0.1");
    EXPECT_EQ(open["relay"]["port"], broker.relayPort());
    const Json again = post(host, "/v1/relay/open", {{"session_id", id.toStdString()}}).json();
    EXPECT_EQ(again["relay"]["ticket"], open["relay"]["ticket"]) << "one relay ticket per session";
    EXPECT_FALSE(again["relay"].contains("greeting"));

    // The session's setup is copied, changed and set back, so only relayEnabled differs from
    // before.
    SessionSetup setup = broker.session(id)->setup;
    setup.relayEnabled = false;
    broker.setSessionSetup(id, setup);
    const HttpResult refused = post(viewer, "/v1/relay/open", {{"session_id", id.toStdString()}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "relay_disabled");
}

// The probe echoes back the caller's loopback address, with port 0 as the observed port.
TEST_F(PlanTest, ProbeNamesTheCallersAddress) {
    EXPECT_EQ(get(viewer, "/v1/net/probe").json(),
              Json({{"ok", true}, {"observed_address", "127.0.0.1"}, {"observed_port", 0}}));
}

} // namespace
} // namespace vesk::dev::test
