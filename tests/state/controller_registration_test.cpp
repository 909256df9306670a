/*
 * Tests how the controller enrols a machine, resumes it with a handshake, keeps its heartbeat and
 * token, and changes or forgets its address. Each test runs against the development broker in
 * process and the real core. The broker's enrolment mode, policy, reserved addresses and stored
 * clients are set to steer each test onto one path. The checks read the controller's state, error
 * and notice next to the broker's journal of requests. The heartbeat moves only when a test ticks
 * its manual timer.
 */
#include "controller_fixture.h"
#include "state/address.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// This is the exact error a server that requires a key leaves after a start without one.
const QString kKeyRequired =
    QStringLiteral("this server asks for an enrolment key before it will hand out a Vesk "
                   "address - enter the one your administrator gave you below");

// An identity without an address gives an empty text.
QString addressOf(const ClientController& controller) {
    return QString::fromStdString(controller.identity().value("address", ""));
}

// Only POST requests to the exact path are counted.
int requestCount(const dev::DevBroker& broker, const char* path) {
    return int(broker.requests(QStringLiteral("POST"), QLatin1String(path)).size());
}

// Json is ordered_json, so the keys come out in the order the document holds them, and the
// comparisons below also check that order.
std::vector<std::string> keysOf(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items())
        keys.push_back(key);
    return keys;
}

// Ticks the heartbeat and waits until that beat has answered (or failed) and announced it.
void tickHeartbeat(ClientController& controller) {
    // The counter starts fresh before the tick, so only this beat's announcement can end the wait.
    Announcements announced(controller);
    ManualTimers::tick(controller.heartbeatTimer());
    // Waiting on busy as well keeps any follow-up request of the same tick inside the wait.
    waitUntil([&] { return announced.count() > 0 && !controller.busy(); });
}

TEST_F(ControllerTest, EnrolmentWithAndWithoutAKey) {
    // Only K-1 is accepted, so a start without a key stops short of enrolment, with the
    // key-required error and no heartbeat.
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K-1")});
    auto controller = started();
    EXPECT_FALSE(controller->enrolled());
    EXPECT_TRUE(controller->enrollmentKeyRequired());
    EXPECT_EQ(controller->error(), kKeyRequired);
    EXPECT_EQ(controller->heartbeatTimer(), nullptr);
    EXPECT_FALSE(controller->hasEnrollmentKey());

    // A wrong key is reported apart from a missing one: the key-required flag drops and the error
    // names the refusal.
    runAsync(controller->enrol(QStringLiteral("wrong")));
    EXPECT_FALSE(controller->enrollmentKeyRequired());
    EXPECT_EQ(controller->error(),
              QStringLiteral("enrollment_required: that enrolment key is not accepted here"));

    // The spaces around K-1 are trimmed before sending, as the check on the request body below
    // shows.
    runAsync(controller->enrol(QStringLiteral("  K-1 ")));
    ASSERT_TRUE(controller->enrolled());
    EXPECT_FALSE(controller->error());
    EXPECT_EQ(controller->notice(), QStringLiteral("Enrolled as ") + formatAddress(addressOf(*controller)));
    EXPECT_EQ(controller->identity()["has_enrollment_key"], true);
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/auth/register"))
                  .last()
                  .json()["enrollment_key"],
              "K-1");
    EXPECT_NE(controller->heartbeatTimer(), nullptr);

    // The key that worked is kept, so an automatic enrolment offers it again.
    runAsync(controller->forget());
    // After forget, the automatic enrolment takes the key from the vault, where the successful
    // enrolment stored it.
    runAsync(controller->enrolAutomatically());
    EXPECT_TRUE(controller->enrolled());
    EXPECT_EQ(controller->enrollmentKeySource(), QStringLiteral("vault"));
    EXPECT_TRUE(controller->hasEnrollmentKey());
}

TEST_F(ControllerTest, AFreshMachineEnrolsWithTheKeyOfItsEnvironment) {
    broker.setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("K-2")});
    // The environment value carries a comment line and spaces around the key; only K-2 must reach
    // the server.
    qputenv("VESK_ENROLLMENT_KEY", "# issued by the administrator\n K-2 \n");
    auto controller = started();
    // The key is unset right after the start, so it cannot reach later tests.
    qunsetenv("VESK_ENROLLMENT_KEY");
    EXPECT_TRUE(controller->enrolled());
    EXPECT_EQ(controller->enrollmentKeySource(), QStringLiteral("VESK_ENROLLMENT_KEY"));
}

TEST_F(ControllerTest, APreferredAddressThatIsTakenIsNamedInTheNotice) {
    auto controller = started();
    const QString first = addressOf(*controller);
    runAsync(controller->forget());
    // Forgetting keeps the old address as the preferred one for the next enrolment.
    EXPECT_EQ(controller->identity().value("preferred_address", ""), first.toStdString());

    // With that address reserved, the broker refuses the preferred address and hands out another.
    broker.reserveAddress(first);
    runAsync(controller->enrol(QString()));
    const QString second = addressOf(*controller);
    ASSERT_NE(second, first);
    EXPECT_EQ(controller->notice(), formatAddress(first) +
                                        QStringLiteral(" was already taken, so this machine answers to ") +
                                        formatAddress(second));
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/auth/register"))
                  .last()
                  .json()["preferred_address"],
              first.toStdString());

    // Bound again, the new address is the preferred one, and asking for it again gets it.
    runAsync(controller->forget());
    runAsync(controller->enrol(QString()));
    // Only the plain enrolment notice shows that the second address was granted as the preferred
    // one.
    EXPECT_EQ(controller->notice(), QStringLiteral("Enrolled as ") + formatAddress(second));
}

TEST_F(ControllerTest, AnEnrolledMachineResumesWithAHandshake) {
    // A first controller enrols and is destroyed at once. The journal is then cleared, so only the
    // second start's requests count.
    started().reset();
    broker.clearJournal();
    // The policy is set before the second start, to show that the handshake carries it to the
    // heartbeat timer.
    broker.setPolicyValue("heartbeat_interval", 40);

    auto controller = started();
    EXPECT_TRUE(controller->enrolled());
    EXPECT_FALSE(controller->error());
    EXPECT_EQ(requestCount(broker, "/v1/auth/register"), 0);
    ASSERT_EQ(requestCount(broker, "/v1/auth/handshake"), 1);
    const Json body =
        broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/auth/handshake")).first().json();
    // Both the members of the handshake body and their order are fixed.
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"install_uuid", "secret", "agent_version",
                                                      "protocol_version", "hardware", "displays"}));
    // The secret sent is the one the core stores.
    EXPECT_EQ(body["secret"], core().call("identity.secret")["secret"]);
    EXPECT_EQ(controller->policy()["heartbeat_interval"], 40);
    ASSERT_NE(controller->heartbeatTimer(), nullptr);
    EXPECT_EQ(controller->heartbeatTimer()->interval(), 40s);
    EXPECT_FALSE(controller->api()->token().isEmpty());
}

TEST_F(ControllerTest, AnEnrolledMachineWithoutASecretNeitherHandshakesNorBeats) {
    // Binding an address without enrolling leaves no secret, so the controller counts as enrolled
    // yet has nothing to shake hands with.
    core().call("identity.bind", Json{{"address", "123456789"}});
    auto controller = started();
    EXPECT_TRUE(controller->enrolled());
    EXPECT_EQ(requestCount(broker, "/v1/auth/handshake"), 0);
    EXPECT_EQ(requestCount(broker, "/v1/auth/register"), 0);
    EXPECT_EQ(controller->heartbeatTimer(), nullptr);
}

TEST_F(ControllerTest, AFailedHandshakeLeadsToAnEnrolmentWithoutAKey) {
    const QString uuid = QString::fromStdString(started()->identity().value("install_uuid", ""));
    // Once the broker rotates the secret, the stored one no longer matches and the next handshake
    // fails.
    broker.rotateSecret(uuid);
    broker.clearJournal();

    auto controller = started();
    const QStringList auth = requestLines(broker, QStringLiteral("/v1/auth/"));
    EXPECT_EQ(auth, (QStringList{"POST /v1/auth/handshake", "POST /v1/auth/register"}));
    // The enrolment that follows a failed handshake sends an empty key.
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/auth/register"))
                  .first()
                  .json()["enrollment_key"],
              "");
    EXPECT_FALSE(controller->error());
    EXPECT_EQ(controller->notice(), QStringLiteral("Enrolled as ") + formatAddress(addressOf(*controller)));
    EXPECT_NE(controller->heartbeatTimer(), nullptr);
    // The secret the server handed out anew is the one stored.
    EXPECT_EQ(QString::fromStdString(core().call("identity.secret").value("secret", "")),
              broker.client(uuid)->secret);
}

TEST_F(ControllerTest, AHandshakeRefusedForARemovedMachineAsksForANewEnrolment) {
    const QString address = addressOf(*started());
    // With the client removed, the next handshake is refused for a removed machine, and no new
    // enrolment is attempted.
    broker.removeClient(address);
    auto controller = started();
    EXPECT_EQ(controller->error(), QStringLiteral("this machine was removed from the server; enrol again"));
    EXPECT_EQ(
        controller->notice(),
        QStringLiteral("the server no longer accepts this machine's secret - enrol again to get a new one"));
    EXPECT_EQ(controller->heartbeatTimer(), nullptr);
    EXPECT_EQ(requestCount(broker, "/v1/auth/register"), 1); // only the first run's
}

TEST_F(ControllerTest, TheHeartbeatIntervalComesFromThePolicyWithinItsBounds) {
    auto controller = started();
    struct Case {
        std::optional<Json> interval;
        std::chrono::seconds expected;
    };
    // Each case gives a policy value and the interval expected from it. A value below 5 rises to 5
    // and one above 300 falls to 300. 20.7 truncates to 20, a text or no value falls back to 15,
    // and the bounds 5 and 300 stand as given.
    const Case cases[] = {{2, 5s}, {1000, 300s}, {20.7, 20s}, {"30", 15s}, {std::nullopt, 15s},
                          {5, 5s}, {300, 300s}};
    for (const Case& c : cases) {
        if (c.interval)
            broker.setPolicyValue("heartbeat_interval", *c.interval);
        else
            broker.removePolicyValue("heartbeat_interval");
        // Each handshake takes the policy anew and restarts the heartbeat at that interval.
        runAsync(controller->handshake());
        ASSERT_NE(controller->heartbeatTimer(), nullptr);
        EXPECT_EQ(controller->heartbeatTimer()->interval(), c.expected)
            << (c.interval ? c.interval->dump() : "none");
    }
    EXPECT_EQ(timers.live(),
              3); // one heartbeat, however often it was restarted, the update check and the poll
}

TEST_F(ControllerTest, AHeartbeatCountsTheBeatAndTakesThePolicy) {
    auto controller = started();
    // Address changes start out allowed; the beat must bring the policy that forbids them.
    EXPECT_TRUE(controller->canChangeAddress());
    broker.setPolicyValue("address_change_allowed", false);
    // lastBeat is the manual clock's time at the beat, so it is checked against the clock after
    // the advance.
    clock.advance(15s);
    tickHeartbeat(*controller);
    EXPECT_EQ(controller->beats(), 1);
    EXPECT_EQ(controller->lastBeat(), QDateTime::fromMSecsSinceEpoch(clock.unixMilliseconds()));
    EXPECT_EQ(controller->policy()["address_change_allowed"], false);
    EXPECT_FALSE(controller->canChangeAddress());
    const auto beats = broker.heartbeats();
    ASSERT_EQ(beats.size(), 1);
    // Unlike the handshake body, a beat carries no install uuid and no secret.
    EXPECT_EQ(keysOf(beats.first().json),
              (std::vector<std::string>{"agent_version", "protocol_version", "hardware", "displays"}));
}

TEST_F(ControllerTest, AnUnauthorizedHeartbeatRunsAHandshakeInTheSameTick) {
    auto controller = started();
    // The server no longer knows the token the server client holds.
    ASSERT_TRUE(broker.revokeTokens(addressOf(*controller)));
    broker.clearJournal();
    tickHeartbeat(*controller);
    // The refused beat is followed by a handshake within the same tick, and the refused beat is
    // not counted.
    EXPECT_EQ(requestLines(broker), (QStringList{"POST /v1/clients/heartbeat", "POST /v1/auth/handshake"}));
    EXPECT_EQ(controller->beats(), 0);
    EXPECT_FALSE(controller->error());
    EXPECT_FALSE(controller->api()->token().isEmpty());

    // With the token the handshake obtained, the next beat goes through and is counted.
    tickHeartbeat(*controller);
    EXPECT_EQ(controller->beats(), 1);
}

TEST_F(ControllerTest, ASaveGivesTheNewServerClientItsTokenAtOnceWhenAHandshakeCan) {
    // Nothing listens on port 1 of 127.0.0.9, so that selection fails at once; the broker under another
    // target name is a new link to the same server.
    const Json unreachable{{"target", "custom"}, {"host", "127.0.0.9"}, {"api_port", 1}};
    const Json renamed{{"target", "custom"}, {"host", "127.0.0.1"}, {"api_port", broker.port()}};
    // Only an enrolled machine that holds a secret, and whose new server answers, gets its token
    // from the save.
    const struct {
        const char* what;
        bool secret;
        Json server;
        bool handshakes;
    } cases[] = {{"enrolled, with its secret", true, renamed, true},
                 {"enrolled, without a secret", false, renamed, false},
                 {"the server unreachable", true, unreachable, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeSettings(Json::object());
        // Clearing the identity makes each case enrol or bind from nothing.
        core().call("identity.clear");
        if (c.secret)
            started().reset(); // enrols, and keeps the secret
        else
            core().call("identity.bind", Json{{"address", "123456789"}});
        auto controller = started();
        broker.clearJournal();
        // c.server overrides target, host and api_port in the fixture's server section, so the
        // save switches the link.
        ASSERT_TRUE(runAsync(controller->saveSettings(settingsWith({{"server", c.server}}))));
        EXPECT_EQ(requestCount(broker, "/v1/auth/handshake"), c.handshakes ? 1 : 0);
        EXPECT_EQ(!controller->api()->token().isEmpty(), c.handshakes);
        // Only the unreachable server leaves an error after the save.
        EXPECT_EQ(controller->error().has_value(), c.server == unreachable);
        EXPECT_FALSE(controller->busy());
    }
}

TEST_F(ControllerTest, AHeartbeatRefusedForARemovedMachineStopsTheHeartbeat) {
    auto controller = started();
    broker.removeClient(addressOf(*controller));
    // The beat is refused for the removed machine and the heartbeat stops, but the machine stays
    // enrolled on this side.
    tickHeartbeat(*controller);
    EXPECT_EQ(controller->heartbeatTimer(), nullptr);
    ASSERT_TRUE(controller->error());
    EXPECT_TRUE(controller->error()->startsWith(QStringLiteral("client_removed: ")))
        << controller->error()->toStdString();
    EXPECT_EQ(controller->notice(), QStringLiteral("the server no longer accepts this secret — enrol again"));
    EXPECT_TRUE(controller->enrolled());
}

TEST_F(ControllerTest, ATokenIsRenewedBeforeTheBeatOnlyWhenItExpiresWithinFiveMinutes) {
    auto controller = started();
    struct Case {
        qint64 secondsLeft;
        bool renewed;
    };
    // Renewal happens only with 1 to 299 seconds left: exactly 300 is not yet due, and 0 or an
    // expiry already passed is not renewed before the beat.
    const Case cases[] = {{300, false}, {299, true}, {1, true}, {0, false}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsLeft);
        const qint64 expiresAt = controller->identity().value("token_expires_at", qint64(0));
        // The clock is placed secondsLeft seconds before the stored expiry; for example, 299 puts
        // it 299 s before.
        clock.setUnixMilliseconds((expiresAt - c.secondsLeft) * 1000);
        const int renewals = requestCount(broker, "/v1/auth/refresh");
        const int beats = controller->beats();
        tickHeartbeat(*controller);
        EXPECT_EQ(controller->beats(), beats + 1);
        EXPECT_EQ(requestCount(broker, "/v1/auth/refresh"), renewals + (c.renewed ? 1 : 0));
        if (c.renewed) {
            // A renewed token lasts 3600 seconds from the clock's time.
            EXPECT_EQ(controller->identity().value("token_expires_at", qint64(0)),
                      clock.unixSeconds() + 3600);
            // The refresh comes just before the beat, as the last two journal lines.
            EXPECT_EQ(requestLines(broker).mid(requestLines(broker).size() - 2),
                      (QStringList{"POST /v1/auth/refresh", "POST /v1/clients/heartbeat"}));
        }
    }
}

TEST_F(ControllerTest, AddressChanges) {
    auto controller = started();
    const QString old = addressOf(*controller);
    // With this address reserved, the second case fails as taken.
    broker.reserveAddress(QStringLiteral("223456789"));
    struct Case {
        QString typed;
        std::function<void()> arrange;
        bool changed;
        QString error; // begins with
    };
    // The cases share one controller and run in order. A leading 0 is refused on this side, and
    // the reserved address is refused by the server. A free address then succeeds, and once the
    // policy locks changes, the next one is refused as locked.
    const Case cases[] = {
        {QStringLiteral("0123456789"),
         {},
         false,
         QStringLiteral("A Vesk address is 9 to 12 digits and cannot start with 0.")},
        {QStringLiteral("223 456 789"),
         {},
         false,
         QStringLiteral("address_taken: 223456789 already belongs")},
        {QStringLiteral("123 456 789"), {}, true, {}},
        {QStringLiteral("323456789"), [&] { broker.setPolicyValue("address_change_allowed", false); }, false,
         QStringLiteral("address_change_locked: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        if (c.arrange) c.arrange();
        const int asked = requestCount(broker, "/v1/clients/me/address");
        EXPECT_EQ(runAsync(controller->changeAddress(c.typed)), c.changed);
        EXPECT_FALSE(controller->busy());
        if (c.changed) {
            EXPECT_FALSE(controller->error());
            continue;
        }
        ASSERT_TRUE(controller->error());
        EXPECT_TRUE(controller->error()->startsWith(c.error)) << controller->error()->toStdString();
        // An address that does not parse must never reach the server.
        if (!parseAddress(c.typed)) {
            EXPECT_EQ(requestCount(broker, "/v1/clients/me/address"), asked);
        }
    }
    // Index 0 holds the taken address and index 1 the granted one, sent with its spaces stripped.
    EXPECT_EQ(broker.requests(QStringLiteral("POST"), QStringLiteral("/v1/clients/me/address"))[1].json(),
              (Json{{"address", "123456789"}}));
    EXPECT_EQ(addressOf(*controller), QStringLiteral("123456789"));
    EXPECT_EQ(controller->notice(), QStringLiteral("This machine answers to 123 456 789 now — the old ") +
                                        formatAddress(old) +
                                        QStringLiteral(" is dead, so tell anyone who connects to it"));
    // The stored secret stays, so the next start can still shake hands.
    EXPECT_EQ(controller->identity()["has_secret"], true);
    // The broker's client under the new address keeps the same installation.
    EXPECT_EQ(broker.client(QStringLiteral("123456789"))->installUuid.toStdString(),
              controller->identity().value("install_uuid", ""));
}

TEST_F(ControllerTest, ForgettingDropsTheRegistrationButKeepsTheInstallation) {
    auto controller = started();
    const Json before = controller->identity();
    broker.clearJournal();
    runAsync(controller->forget());
    // Forgetting sends one deauthenticate request and nothing else.
    EXPECT_EQ(requestLines(broker), QStringList{"POST /v1/auth/deauthenticate"});
    EXPECT_FALSE(controller->enrolled());
    EXPECT_EQ(controller->heartbeatTimer(), nullptr);
    EXPECT_FALSE(controller->notice());
    EXPECT_EQ(controller->identity()["install_uuid"], before["install_uuid"]);
    // The old address becomes the preferred one, so a later enrolment asks for it again.
    EXPECT_EQ(controller->identity()["preferred_address"], before["address"]);
    EXPECT_EQ(controller->identity()["has_secret"], false);
    // A forgotten machine's heartbeat does nothing.
    runAsync(controller->beat());
    // The journal still holds only the deauthenticate line.
    EXPECT_EQ(requestLines(broker).size(), 1);
}

} // namespace
} // namespace vesk::test
