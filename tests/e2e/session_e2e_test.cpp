// Two clients, each on an X server of its own, and the development broker: the first dials the second
// through its window, the second's user accepts through the Sharing card, the first shows the second's
// screen and drives it, and "Leave" ends the session on both sides.
#include "client_process.h"
#include "dev_broker.h"
#include "x_display.h"
#include "xvfb.h"

#include <gtest/gtest.h>

namespace vesk::e2e {
namespace {

constexpr QSize kScreen(1600, 900);

QString addressOf(const dev::DevBroker& broker, const QString& name) {
    for (const dev::ClientInfo& client : broker.clients())
        if (client.name == name) return client.address;
    return {};
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

QRect rectOf(const QJsonObject& widget) {
    return {widget[QStringLiteral("x")].toInt(), widget[QStringLiteral("y")].toInt(),
            widget[QStringLiteral("width")].toInt(), widget[QStringLiteral("height")].toInt()};
}

bool shown(ClientProcess& client, const QString& path) {
    const QJsonObject widget = client.find(path);
    return widget[QStringLiteral("visible")].toBool() && widget[QStringLiteral("enabled")].toBool();
}

TEST(Session, TheFirstDialsTheSecondWatchesItsScreenDrivesItAndLeaves) {
    test::Xvfb viewerScreen(kScreen.width(), kScreen.height());
    test::Xvfb hostScreen(kScreen.width(), kScreen.height());
    XDisplay viewerX(viewerScreen.display());
    XDisplay hostX(hostScreen.display());
    dev::DevBroker broker;
    ASSERT_TRUE(broker.listen());
    ClientProcess first({QStringLiteral("first"), viewerScreen.display(), broker.port(), freePort()});
    ClientProcess second({QStringLiteral("second"), hostScreen.display(), broker.port(), freePort()});
    auto logs = [&] {
        return "first:\n" + first.output().toStdString() + "\nsecond:\n" + second.output().toStdString();
    };

    // Both enrol at start-up; the first types the second's address and presses "Duvodaz".
    const QString field = QStringLiteral("addressField/edit");
    ASSERT_TRUE(waitFor(
        [&] { return !addressOf(broker, QStringLiteral("second")).isEmpty() && shown(first, field); }, 60000))
        << logs();
    const QString address = addressOf(broker, QStringLiteral("second"));
    viewerX.click(first.centreOf(first.find(field)));
    viewerX.type(address);
    ASSERT_TRUE(
        waitFor([&] { return first.find(field)[QStringLiteral("text")].toString() == address; }, 5000))
        << "typed: " << first.find(field)[QStringLiteral("text")].toString().toStdString();
    viewerX.click(first.centreOf(first.find(QStringLiteral("dial"))));

    // The session view takes the first's page while it dials.
    ASSERT_TRUE(waitFor([&] { return shown(first, QStringLiteral("waiting.cancel")); }, 10000)) << logs();
    EXPECT_TRUE(shown(first, QStringLiteral("sessionBar.leave")));

    // The request reaches the second at its next poll; its user accepts.
    ASSERT_TRUE(waitFor([&] { return shown(second, QStringLiteral("accept")); }, 20000)) << logs();
    hostX.click(second.centreOf(second.find(QStringLiteral("accept"))));
    // From now on the second's screen shows the test card, which takes the keyboard too.
    TestCard card(hostX);

    // The first's remote screen shows the second's screen: every block of the card where it belongs.
    const QString box = QStringLiteral("remoteScreen/remoteScreen.box");
    ASSERT_TRUE(waitFor([&] { return shown(first, box); }, 60000)) << logs();
    const QRect shownAt = rectOf(first.find(box));
    const double scale = double(shownAt.width()) / kScreen.width();
    EXPECT_NEAR(double(shownAt.height()) / kScreen.height(), scale, 0.01);
    auto onViewer = [&](QPoint hostPoint) {
        return shownAt.topLeft() + QPoint(int(hostPoint.x() * scale), int(hostPoint.y() * scale));
    };
    auto blocksMatch = [&] {
        for (int row = 0; row < TestCard::kRows; ++row)
            for (int column = 0; column < TestCard::kColumns; ++column) {
                const QPoint centre = card.centreOf(column, row);
                if (!near(viewerX.pixel(onViewer(centre)), card.colourAt(centre))) return false;
            }
        return true;
    };
    ASSERT_TRUE(waitFor(blocksMatch, 20000)) << logs();

    // A click and a key on the remote screen reach the second's X display.
    const QPoint target = card.centreOf(2, 1);
    card.takeEvents();
    viewerX.click(onViewer(target));
    viewerX.key('a');
    std::vector<CardEvent> got;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const CardEvent& event : card.takeEvents())
                got.push_back(event);
            return got.size() >= 4;
        },
        10000))
        << logs();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].kind, CardEvent::press);
    EXPECT_EQ(got[0].detail, 1u);
    EXPECT_LE((got[0].at - target).manhattanLength(), 4) << got[0].at.x() << "," << got[0].at.y();
    EXPECT_EQ(got[1].kind, CardEvent::release);
    EXPECT_EQ(got[2].kind, CardEvent::keyPress);
    EXPECT_EQ(got[2].detail, unsigned('a'));
    EXPECT_EQ(got[3].kind, CardEvent::keyRelease);

    // "Leave" ends the session on both sides, each with its close report.
    viewerX.click(first.centreOf(first.find(QStringLiteral("sessionBar.leave"))));
    auto closed = [&] {
        const QList<dev::SessionInfo> sessions = broker.sessions();
        if (sessions.isEmpty()) return false;
        const dev::SessionInfo& session = sessions.last();
        bool viewer = false, host = false;
        for (const dev::SessionReport& report : session.closeReports) {
            viewer = viewer || report.role == u"viewer";
            host = host || report.role == u"host";
        }
        return viewer && host;
    };
    ASSERT_TRUE(waitFor(closed, 20000)) << logs();
    const dev::SessionInfo session = broker.sessions().last();
    EXPECT_EQ(session.status, QStringLiteral("closed"));
    // The viewer's report carries the user's reason. The host sees the connection end at the same moment,
    // so its report may reach the broker first and give the session its reason.
    for (const dev::SessionReport& report : session.closeReports) {
        EXPECT_EQ(report.json.value("status", ""), "closed") << report.role.toStdString();
        if (report.role == u"viewer") {
            EXPECT_EQ(report.json.value("reason", ""), "left the session");
        }
    }
    EXPECT_TRUE(waitFor([&] { return !shown(first, QStringLiteral("sessionBar.leave")); }, 10000));

    for (auto* client : {&first, &second}) {
        XDisplay& x = client == &first ? viewerX : hostX;
        x.requestClose(client->window()[QStringLiteral("id")].toString().toULong());
        EXPECT_EQ(client->waitForExit(20000), 0) << logs();
    }
}

} // namespace
} // namespace vesk::e2e
