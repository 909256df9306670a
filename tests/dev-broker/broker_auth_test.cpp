// Enrolment, handshake, tokens, heartbeat and address change.
#include "http_client.h"

#include <QRegularExpression>

namespace vesk::dev::test {
namespace {

const QString kUuid = QStringLiteral("0b7c6f43-2b39-4a38-9d3e-3f4d2a1c9e11");
const QString kOther = QStringLiteral("7d2f0e55-63aa-4c1e-8f0b-5a2b9c7d1e22");

QString text(const Json& json, const char* key) {
    return QString::fromStdString(json.value(key, std::string()));
}

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

using AuthTest = BrokerTest;

TEST_F(AuthTest, RegisterAnswersEveryFieldTheClientReads) {
    const Json answer = enrol(kUuid);
    EXPECT_EQ(keysOf(answer), (std::vector<std::string>{"ok", "address", "secret", "token", "expires_in",
                                                        "policy", "client", "pending"}));
    const QString address = text(answer, "address");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{8}$")).match(address).hasMatch())
        << address.toStdString();
    EXPECT_EQ(answer["client"]["address"], address.toStdString());
    EXPECT_EQ(answer["client"]["name"], "desk");
    EXPECT_GE(text(answer, "secret").size(), 32);
    EXPECT_GE(text(answer, "token").size(), 32);
    EXPECT_EQ(answer["expires_in"], 3600);
    EXPECT_EQ(answer["policy"], broker.policy());

    const auto client = broker.client(address);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->installUuid, kUuid);
    EXPECT_EQ(client->hostname, QStringLiteral("desk-host"));
    EXPECT_FALSE(client->profile.contains("enrollment_key"));
}

TEST_F(AuthTest, ReRegistrationKeepsRowSecretAndAddress) {
    const Json first = enrol(kUuid);
    const Json again = enrol(kUuid);
    EXPECT_EQ(again["secret"], first["secret"]);
    EXPECT_EQ(again["address"], first["address"]);
    EXPECT_NE(again["token"], first["token"]);
    EXPECT_EQ(broker.clients().size(), 1);

    broker.setReRegistrationRefused(true);
    const HttpResult refused = http.call("/v1/auth/register", {{"install_uuid", kUuid.toStdString()}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "re_registration_denied");
    EXPECT_EQ(enrol(kOther)["ok"], true) << "a new machine may still enrol";
}

TEST_F(AuthTest, PreferredAddressIsGrantedOnlyWhenValidAndFree) {
    broker.reserveAddress(QStringLiteral("222333444"));
    struct Case {
        const char* preferred;
        bool granted;
    } cases[] = {{"111222333", true},  {"123456789012", true}, {"222333444", false},
                 {"012345678", false}, {"12345678", false},    {"12345678a", false}};
    int n = 0;
    for (const Case& c : cases) {
        const QString uuid = QStringLiteral("00000000-0000-4000-8000-%1").arg(++n, 12, 10, QLatin1Char('0'));
        const QString address = text(enrol(uuid, QString::fromLatin1(c.preferred)), "address");
        EXPECT_EQ(address == QLatin1String(c.preferred), c.granted) << c.preferred;
        EXPECT_EQ(address.size() == 9 || address.size() == 12, true);
    }
    // Another machine cannot take an address already held.
    EXPECT_NE(text(enrol(kOther, QStringLiteral("111222333")), "address"), QStringLiteral("111222333"));
}

TEST_F(AuthTest, KeyRequiredModeChecksTheKey) {
    broker.setEnrollmentMode(EnrollmentMode::KeyRequired, {QStringLiteral("right-key")});
    EXPECT_EQ(broker.policy()["enrollment_required"], true);
    for (const char* key : {"", "wrong-key"}) {
        const HttpResult r =
            http.call("/v1/auth/register", {{"install_uuid", kUuid.toStdString()}, {"enrollment_key", key}});
        EXPECT_EQ(r.status, 403) << key;
        EXPECT_EQ(r.json()["error"], "enrollment_required") << key;
    }
    const HttpResult ok = http.call("/v1/auth/register",
                                    {{"install_uuid", kUuid.toStdString()}, {"enrollment_key", "right-key"}});
    EXPECT_EQ(ok.status, 200);

    broker.removePolicyValue("enrollment_required");
    EXPECT_FALSE(broker.config()["policy"].contains("enrollment_required"));
}

TEST_F(AuthTest, MalformedBodiesAreBadRequests) {
    for (const QByteArray& body :
         {QByteArray("[1,2]"), QByteArray("not json"), QByteArray("{}"), QByteArray(R"({"install_uuid": 7})"),
          QByteArray(R"({"install_uuid": ""})")}) {
        const HttpResult r = http.post("/v1/auth/register", body, {{"content-type", "application/json"}});
        EXPECT_EQ(r.status, 400) << body.toStdString();
        EXPECT_EQ(r.json()["error"], "bad_request") << body.toStdString();
    }
}

TEST_F(AuthTest, HandshakeNeedsTheRowAndItsSecret) {
    const Json reg = enrol(kUuid);
    const std::string secret = reg["secret"];
    auto handshake = [&](const QString& uuid, const std::string& s) {
        return http.call("/v1/auth/handshake",
                         {{"install_uuid", uuid.toStdString()},
                          {"secret", s},
                          {"agent_version", "0.1.8"},
                          {"protocol_version", "3.8"},
                          {"hardware", {{"cores", 8}}}},
                         QStringLiteral("stale-token"));
    };
    const HttpResult ok = handshake(kUuid, secret);
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(keysOf(ok.json()),
              (std::vector<std::string>{"ok", "address", "token", "expires_in", "policy"}));
    EXPECT_EQ(broker.client(kUuid)->hardware, Json({{"cores", 8}}));

    EXPECT_EQ(handshake(kUuid, "wrong").json()["error"], "handshake_failed");
    EXPECT_EQ(handshake(kOther, secret).json()["error"], "handshake_failed");
    ASSERT_TRUE(broker.rotateSecret(kUuid));
    const HttpResult rotated = handshake(kUuid, secret);
    EXPECT_EQ(rotated.status, 401);
    EXPECT_EQ(rotated.json()["error"], "handshake_failed");

    ASSERT_TRUE(broker.removeClient(kUuid));
    const HttpResult removed = handshake(kUuid, secret);
    EXPECT_EQ(removed.status, 403);
    EXPECT_EQ(removed.json()["error"], "client_removed");
    EXPECT_NE(text(enrol(kUuid), "secret").toStdString(), secret) << "a removed machine enrols afresh";
}

TEST_F(AuthTest, AuthenticatedCallsNeedAValidToken) {
    const Json reg = enrol(kUuid);
    const QString token = text(reg, "token");
    const Json beat = {{"agent_version", "0.1.8"}, {"protocol_version", "3.8"}};
    auto error = [&](const QString& t) {
        return http.call("/v1/clients/heartbeat", beat, t).json().value("error", "");
    };

    EXPECT_EQ(http.call("/v1/clients/heartbeat", beat).status, 401);
    EXPECT_EQ(error({}), "unauthorized");
    EXPECT_EQ(error(QStringLiteral("made-up")), "unauthorized");
    EXPECT_EQ(error(token), "");

    // A refresh gives a new token and leaves the old one valid until its own expiry.
    const HttpResult refreshed = http.call("/v1/auth/refresh", Json::object(), token);
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(keysOf(refreshed.json()), (std::vector<std::string>{"ok", "token", "expires_in"}));
    const QString second = text(refreshed.json(), "token");
    EXPECT_EQ(error(token), "");
    EXPECT_EQ(error(second), "");

    // Deauthenticate revokes only the token it was called with.
    EXPECT_EQ(http.call("/v1/auth/deauthenticate", Json::object(), token).status, 200);
    EXPECT_EQ(error(token), "unauthorized");
    EXPECT_EQ(error(second), "");

    ASSERT_TRUE(broker.revokeTokens(kUuid));
    EXPECT_EQ(error(second), "unauthorized");

    broker.setTokenLifetime(std::chrono::seconds(0));
    const Json expired = enrol(kUuid);
    EXPECT_EQ(expired["expires_in"], 0);
    EXPECT_EQ(error(text(expired, "token")), "unauthorized");

    broker.setTokenLifetime(std::chrono::seconds(3600));
    const QString live = text(enrol(kUuid), "token");
    broker.removeClient(kUuid);
    EXPECT_EQ(http.call("/v1/clients/heartbeat", beat, live).status, 403);
    EXPECT_EQ(error(live), "client_removed");
}

TEST_F(AuthTest, HeartbeatAnswersTheWholePolicyAndIsRecorded) {
    const QString token = text(enrol(kUuid), "token");
    broker.setPolicyValue("heartbeat_interval", 7);
    const Json beat = {
        {"agent_version", "0.1.8"}, {"protocol_version", "3.8"}, {"displays", Json::array({1})}};
    const HttpResult r = http.call("/v1/clients/heartbeat", beat, token);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), Json({{"ok", true}, {"policy", broker.policy()}}));
    EXPECT_EQ(r.json()["policy"]["heartbeat_interval"], 7);

    const auto client = broker.client(kUuid);
    EXPECT_EQ(client->heartbeats, 1);
    EXPECT_FALSE(client->lastHeartbeat.isNull());
    EXPECT_EQ(client->displays, Json::array({1}));
    ASSERT_EQ(broker.heartbeats().size(), 1);
    EXPECT_EQ(broker.heartbeats()[0].client, client->address);
    EXPECT_EQ(broker.heartbeats()[0].body.toStdString(), beat.dump());
}

TEST_F(AuthTest, AddressChangeFollowsPolicyAndRules) {
    const Json reg = enrol(kUuid);
    const QString token = text(reg, "token");
    const QString old = text(reg, "address");
    const QString taken = text(enrol(kOther), "address");
    broker.reserveAddress(QStringLiteral("999888777"));
    auto change = [&](const char* address) {
        return http.call("/v1/clients/me/address", {{"address", address}}, token);
    };

    struct Case {
        const char* address;
        int status;
        const char* error;
    } refusals[] = {{"12345678", 400, "invalid_address"},
                    {"0123456789", 400, "invalid_address"},
                    {"999888777", 409, "address_taken"},
                    {nullptr, 409, "address_taken"}};
    for (const Case& c : refusals) {
        const std::string address = c.address ? c.address : taken.toStdString();
        const HttpResult r = change(address.c_str());
        EXPECT_EQ(r.status, c.status) << address;
        EXPECT_EQ(r.json()["error"], c.error) << address;
    }

    broker.setPolicyValue("address_change_allowed", false);
    EXPECT_EQ(change("444555666").json()["error"], "address_change_locked");
    broker.setPolicyValue("address_change_allowed", true);

    const HttpResult moved = change("444555666");
    ASSERT_EQ(moved.status, 200);
    EXPECT_EQ(keysOf(moved.json()), (std::vector<std::string>{"ok", "address", "token", "expires_in"}));
    EXPECT_EQ(moved.json()["address"], "444555666");
    EXPECT_NE(text(moved.json(), "token"), token);
    EXPECT_EQ(broker.client(QStringLiteral("444555666"))->installUuid, kUuid);
    EXPECT_FALSE(broker.client(old)) << "the old address is released at once";
}

TEST_F(AuthTest, ForgetThenReEnrolGetsTheSameAddressBack) {
    const Json reg = enrol(kUuid);
    const QString address = text(reg, "address");
    EXPECT_EQ(http.call("/v1/auth/deauthenticate", Json::object(), text(reg, "token")).status, 200);
    EXPECT_EQ(text(enrol(kOther, address), "address") == address, false) << "still reserved for its machine";
    EXPECT_EQ(text(enrol(kUuid, address), "address"), address);
}

} // namespace
} // namespace vesk::dev::test
