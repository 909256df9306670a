// Configuration, ping, problem reports and updates.
#include "http_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vesk::dev::test {
namespace {

using ServiceTest = BrokerTest;

TEST_F(ServiceTest, ConfigAndPing) {
    const HttpResult config = http.get("/v1/config");
    ASSERT_EQ(config.status, 200);
    EXPECT_EQ(config.contentType, "application/json");
    const Json answer = config.json();
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["env"], "development");
    // The server block is built from the broker's own ports, api and web sharing the one port,
    // with the host fixed at 127.0.0.1.
    EXPECT_EQ(answer["server"], Json({{"public_host", "127.0.0.1"},
                                      {"api_port", broker.port()},
                                      {"relay_port", broker.relayPort()},
                                      {"web_port", broker.port()}}));
    // A nonzero relay port shows the relay listener is bound as well.
    EXPECT_NE(broker.relayPort(), 0);
    EXPECT_EQ(answer["targets"],
              Json({{"development", {{"host", "127.0.0.1"}, {"api_port", broker.port()}}}}));
    EXPECT_EQ(answer["policy"]["heartbeat_interval"], 15);
    EXPECT_EQ(answer["policy"]["enrollment_required"], false);
    // The default policy has 11 entries; setting or removing one changes this count.
    EXPECT_EQ(answer["policy"].size(), 11u);

    const HttpResult ping = http.get("/v1/ping");
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.json(), Json({{"ok", true}}));

    // The root path serves an HTML page; only the start of the type is checked, so a charset may
    // follow.
    const HttpResult page = http.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.contentType.startsWith("text/html"));

    const HttpResult missing = http.get("/v1/nothing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.reason, "Not Found");
    // Unknown paths get a JSON error body with "not_found" as well as the 404 status and reason.
    EXPECT_EQ(missing.json()["error"], "not_found");
    // The register route answers only POST, and a GET there gets the same 404 as an unknown path.
    EXPECT_EQ(http.get("/v1/auth/register").status, 404) << "a known path with the wrong method";
}

TEST_F(ServiceTest, ConfigPartsAndPolicyCanBeChanged) {
    // Policy values and top-level config parts are changed in place; the next config answer shows
    // each change.
    broker.setPolicyValue("relay_enabled", false);
    broker.removePolicyValue("default_encoding");
    broker.setConfigPart("env", "staging");
    broker.removeConfigPart("targets");
    Json answer = http.get("/v1/config").json();
    EXPECT_EQ(answer["env"], "staging");
    EXPECT_FALSE(answer.contains("targets"));
    EXPECT_EQ(answer["policy"]["relay_enabled"], false);
    EXPECT_FALSE(answer["policy"].contains("default_encoding"));

    // A removed part can be set again with any JSON value, which is served as given.
    broker.setConfigPart("targets", {{"lab", {{"host", "10.0.0.1"}}}});
    EXPECT_EQ(http.get("/v1/config").json()["targets"], Json({{"lab", {{"host", "10.0.0.1"}}}}));
}

TEST_F(ServiceTest, ReportsAndBundlesAreKeptWithTheirSender) {
    const QByteArray report = R"({"level":"error","message":"could not enrol","context":{"enrolled":false}})";
    // The report is posted without a token, so the stored report names no sender.
    const HttpResult first = http.post("/v1/errors/report", report, {{"content-type", "application/json"}});
    ASSERT_EQ(first.status, 200);
    EXPECT_FALSE(first.json().value("id", "").empty());

    const Json reg = enrol(QStringLiteral("0b7c6f43-2b39-4a38-9d3e-3f4d2a1c9e11"));
    const HttpResult bundle =
        http.call("/v1/errors/bundle",
                  {{"content", "log"}, {"label", "client.log after: x"}, {"filename", "client.log"}},
                  QString::fromStdString(reg["token"]));
    EXPECT_EQ(bundle.json(), Json({{"ok", true}}));

    ASSERT_EQ(broker.problemReports().size(), 1);
    EXPECT_EQ(broker.problemReports()[0].body, report);
    EXPECT_EQ(broker.problemReports()[0].client, QString());
    EXPECT_EQ(broker.problemReports()[0].id.toStdString(), first.json()["id"]);
    ASSERT_EQ(broker.logBundles().size(), 1);
    EXPECT_EQ(broker.logBundles()[0].client.toStdString(), reg["address"]);
    EXPECT_EQ(broker.logBundles()[0].json["filename"], "client.log");
}

TEST_F(ServiceTest, UpdateCheckWithoutOffer) {
    const HttpResult r =
        http.get("/v1/updates/check?platform=linux&version=0.1.8&channel=stable&arch=x86_64");
    // With no offer set the check answers only ok and update_available false.
    EXPECT_EQ(r.json(), Json({{"ok", true}, {"update_available", false}}));
}

TEST_F(ServiceTest, UpdateOfferPublishesThePackageItServes) {
    const QByteArray package = "#!/bin/sh\necho installer\n";
    UpdateOffer offer;
    offer.arch = QStringLiteral("x86 64");
    offer.version = QStringLiteral("0.2.0");
    offer.filename = QStringLiteral("vadevizedev 0.2.0.deb");
    offer.notes = QStringLiteral("better");
    offer.mandatory = true;
    offer.checkIntervalHours = 6;
    offer.package = package;
    // The offer leaves channel unset, and the answers below show it matches only stable, the
    // channel its answer names.
    broker.setUpdateOffer(offer);

    EXPECT_EQ(http.get("/v1/updates/check?platform=linux&version=0.1.8&channel=beta&arch=x86+64")
                  .json()["update_available"],
              false);
    EXPECT_EQ(http.get("/v1/updates/check?platform=linux&version=0.1.8&channel=stable&arch=arm64")
                  .json()["update_available"],
              false);

    const Json answer =
        http.get("/v1/updates/check?platform=linux&version=0.1.8&channel=stable&arch=x86+64").json();
    // The test hashes the package itself, since the broker fills sha256 and size_bytes from the
    // package when the offer leaves them unset.
    const std::string sha =
        QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex().toStdString();
    // The url is relative and percent-encodes the space in the filename as %20, and
    // check_interval_hours and mandatory come from the offer as set.
    EXPECT_EQ(answer, Json({{"ok", true},
                            {"update_available", true},
                            {"version", "0.2.0"},
                            {"filename", "vadevizedev 0.2.0.deb"},
                            {"url", "downloads/vadevizedev%200.2.0.deb"},
                            {"sha256", sha},
                            {"size_bytes", package.size()},
                            {"arch", "x86 64"},
                            {"notes", "better"},
                            {"mandatory", true},
                            {"auto_update", false},
                            {"check_interval_hours", 6},
                            {"channel", "stable"}}));

    // The url is relative, so a leading slash makes it a path on the broker.
    const HttpResult download = http.get("/" + QString::fromStdString(answer["url"]));
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, package);
    // A file that is neither set nor in a folder gets 404.
    EXPECT_EQ(http.get("/downloads/nothing.deb").status, 404);
}

TEST_F(ServiceTest, OfferOverridesAndPackageFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(QDir(folder.path()).filePath(QStringLiteral("pkg.deb")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    // setPackageFolder serves the files of a directory under /downloads/ by name.
    broker.setPackageFolder(folder.path());

    UpdateOffer offer;
    offer.version = QStringLiteral("0.3.0");
    offer.filename = QStringLiteral("pkg.deb");
    // sha256, sizeBytes and url set on the offer are answered as they stand instead of values from
    // the package: "ABC" and 99 against the file's five bytes.
    offer.sha256 = QStringLiteral("ABC");
    offer.sizeBytes = 99;
    offer.url = QStringLiteral("http://example.invalid/pkg.deb");
    broker.setUpdateOffer(offer);
    const Json answer =
        http.get("/v1/updates/check?platform=linux&version=0.1.8&channel=stable&arch=amd64").json();
    EXPECT_EQ(answer["sha256"], "ABC");
    EXPECT_EQ(answer["size_bytes"], 99);
    EXPECT_EQ(answer["url"], "http://example.invalid/pkg.deb");
    EXPECT_EQ(answer["arch"], "amd64") << "an offer for every architecture names the one asked for";
    EXPECT_EQ(http.get("/downloads/pkg.deb").body, "12345");
    // "%2F" is an encoded slash, so the name points one level up; the broker refuses it with 404.
    EXPECT_EQ(http.get("/downloads/..%2Fpkg.deb").status, 404) << "nothing outside the folder";

    // Update results are kept as posted, body included, and can be read back through
    // updateResults().
    const HttpResult result = http.call("/v1/updates/result", {{"action", "deferred"}, {"version", "0.3.0"}});
    EXPECT_EQ(result.json(), Json({{"ok", true}}));
    ASSERT_EQ(broker.updateResults().size(), 1);
    EXPECT_EQ(broker.updateResults()[0].json["action"], "deferred");
}

} // namespace
} // namespace vesk::dev::test
