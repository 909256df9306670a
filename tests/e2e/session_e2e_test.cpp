// Two clients and the development broker: the first dials the second through its window, the second's
// user accepts through the Sharing card, the first shows the second's screen and drives it, and "Leave"
// ends the session on both sides. On Linux each client has an X server of its own, driven with XTest;
// under wine both share wine's one desktop (win32_desktop.h says how the test drives it there).
#include "client_process.h"
#include "dev_broker.h"

#include <QJsonDocument>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <type_traits>

#if defined(_WIN32)
#include "win32_desktop.h"
#else
#include "x_display.h"
#include "xvfb.h"
#endif

namespace vesk::e2e {
namespace {

// The development broker (and its relay) on a thread of its own. The test's thread blocks at times: on a
// client's control socket, and under wine in calls that wait for another program's window; a broker on
// that thread would stop answering both clients meanwhile, and their own deadlines (a visitor's greeting,
// a close report) would run out for a stall of the test's making. Every call goes to the broker's thread
// and waits there for its answer.
class BrokerThread {
    template <class F> std::invoke_result_t<F> call(F f) {
        std::invoke_result_t<F> result{};
        QMetaObject::invokeMethod(
            &_context, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }

public:
    BrokerThread() {
        _thread.start();
        _context.moveToThread(&_thread);
        _listening = call([this] {
            _broker = std::make_unique<dev::DevBroker>();
            return _broker->listen();
        });
    }
    ~BrokerThread() {
        call([this] {
            _broker.reset();
            return true;
        });
        _thread.quit();
        _thread.wait();
    }
    BrokerThread(const BrokerThread&) = delete;
    BrokerThread& operator=(const BrokerThread&) = delete;

    bool listening() const { return _listening; }
    quint16 port() {
        return call([this] { return _broker->port(); });
    }
    QList<dev::ClientInfo> clients() {
        return call([this] { return _broker->clients(); });
    }
    QList<dev::SessionInfo> sessions() {
        return call([this] { return _broker->sessions(); });
    }
    // When each request reached the broker, one a line, for a failure's message: it shows which side
    // waited on whom.
    std::string requests() {
        return call([this] {
            std::string lines;
            for (const dev::JournalEntry& entry : _broker->journal())
                lines += QString(entry.time.toString(Qt::ISODateWithMs) + u' ' + entry.method + u' ' +
                                 entry.path + u'\n')
                             .toStdString();
            return lines;
        });
    }

private:
    QThread _thread;
    QObject _context;
    std::unique_ptr<dev::DevBroker> _broker;
    bool _listening = false;
};

QString addressOf(BrokerThread& broker, const QString& name) {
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

bool shownIn(const QJsonObject& widget) {
    return widget[QStringLiteral("visible")].toBool() && widget[QStringLiteral("enabled")].toBool();
}

bool shown(ClientProcess& client, const QString& path) {
    return shownIn(client.find(path));
}

// Clicks a widget where it shows, enabled. The page may still move it (a line appearing above it), so the
// widget is asked for again once the program has had the click: still shown, somewhere else, it was
// missed, and the click goes again where it is now. A widget that went away has had its click.
template <class Input>
testing::AssertionResult clickOn(Input& input, ClientProcess& client, const QString& path, int deadlineMs) {
    QJsonObject clicked;
    QJsonObject now;
    bool done = false;
    waitFor(
        [&] {
            if (done) return true; // waitFor asks once more at the end
            now = client.find(path);
            if (!clicked.isEmpty() && (now == clicked || !shownIn(now))) return done = true;
            clicked = {};
            if (shownIn(now)) {
                input.click(client.centreOf(now));
                clicked = now;
            }
            return false;
        },
        deadlineMs);
    if (done) return testing::AssertionSuccess();
    return testing::AssertionFailure() << path.toStdString() << " was not clicked where it shows: "
                                       << QJsonDocument(now).toJson(QJsonDocument::Compact).toStdString();
}

// The session from the first's dial to both windows closed. Input gives each client its user's clicks
// and keys and reads the screen the viewer's window is on; showCard puts the test card on the second's
// screen, of the size given, once the second has accepted.
template <class Input, class Card>
void watchDriveAndLeave(BrokerThread& broker, ClientProcess& first, Input& viewer, ClientProcess& second,
                        Input& host, QSize hostScreen,
                        const std::function<std::unique_ptr<Card>()>& showCard) {
    auto logs = [&] {
        return "first:\n" + first.output().toStdString() + "\nsecond:\n" + second.output().toStdString() +
               "\nthe broker's requests:\n" + broker.requests();
    };

    // Both enrol at start-up; the first types the second's address and presses "Duvodaz".
    const QString field = QStringLiteral("addressField/edit");
    ASSERT_TRUE(
        waitFor([&] { return !addressOf(broker, QStringLiteral("second")).isEmpty(); }, kEventDeadlineMs))
        << logs();
    const QString address = addressOf(broker, QStringLiteral("second"));
    ASSERT_TRUE(clickOn(viewer, first, field, kEventDeadlineMs)) << logs();
    viewer.type(address);
    ASSERT_TRUE(waitFor([&] { return first.find(field)[QStringLiteral("text")].toString() == address; },
                        kEventDeadlineMs))
        << "typed: " << first.find(field)[QStringLiteral("text")].toString().toStdString();
    ASSERT_TRUE(clickOn(viewer, first, QStringLiteral("dial"), kEventDeadlineMs));

    // The session view takes the first's page while it dials.
    ASSERT_TRUE(waitFor([&] { return shown(first, QStringLiteral("waiting.cancel")); }, kEventDeadlineMs))
        << logs();
    EXPECT_TRUE(shown(first, QStringLiteral("sessionBar.leave")));

    // The request reaches the second at its next poll; its user accepts.
    ASSERT_TRUE(clickOn(host, second, QStringLiteral("accept"), kEventDeadlineMs)) << logs();
    ASSERT_TRUE(waitFor([&] { return !shown(second, QStringLiteral("accept")); }, kEventDeadlineMs))
        << logs();
    // From now on the second's screen shows the test card, which takes the keyboard too.
    const std::unique_ptr<Card> card = showCard();

    // The first's remote screen shows the second's screen: every block of the card where it belongs. The
    // box is read again at each look, in case the window is still settling.
    const QString box = QStringLiteral("remoteScreen/remoteScreen.box");
    ASSERT_TRUE(waitFor([&] { return shown(first, box); }, kEventDeadlineMs)) << logs();
    QRect shownAt;
    double scale = 0;
    auto onViewer = [&](QPoint hostPoint) {
        return shownAt.topLeft() + QPoint(int(hostPoint.x() * scale), int(hostPoint.y() * scale));
    };
    auto blocksMatch = [&] {
        shownAt = rectOf(first.find(box));
        scale = double(shownAt.width()) / hostScreen.width();
        for (int row = 0; row < Card::kRows; ++row)
            for (int column = 0; column < Card::kColumns; ++column) {
                const QPoint centre = card->centreOf(column, row);
                if (!near(viewer.pixel(onViewer(centre)), card->colourAt(centre))) return false;
            }
        return true;
    };
    ASSERT_TRUE(waitFor(blocksMatch, kEventDeadlineMs)) << logs();
    EXPECT_NEAR(double(shownAt.height()) / hostScreen.height(), scale, 0.01);

    // A click and a key on the remote screen reach the second's desktop.
    ASSERT_TRUE(waitFor([&] { return card->inForeground(); }, kEventDeadlineMs))
        << "the card lost the keyboard";
    const QPoint target = card->centreOf(2, 1);
    card->takeEvents();
    viewer.click(onViewer(target));
    viewer.key('a');
    std::vector<CardEvent> got;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const CardEvent& event : card->takeEvents())
                got.push_back(event);
            return got.size() >= 4;
        },
        kEventDeadlineMs))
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
    ASSERT_TRUE(clickOn(viewer, first, QStringLiteral("sessionBar.leave"), kEventDeadlineMs));
    QString reportsFrom;
    auto closed = [&] {
        const QList<dev::SessionInfo> sessions = broker.sessions();
        if (sessions.isEmpty()) return false;
        const dev::SessionInfo& session = sessions.last();
        bool viewerReport = false, hostReport = false;
        reportsFrom.clear();
        for (const dev::SessionReport& report : session.closeReports) {
            viewerReport = viewerReport || report.role == u"viewer";
            hostReport = hostReport || report.role == u"host";
            reportsFrom += u' ' + report.role;
        }
        return viewerReport && hostReport;
    };
    // The host learns of the leave from the connection's end; should that sign not reach it, its watch on
    // the viewer ends the share once the viewer has been silent for 45 s, looked at every 5 s. The wait
    // covers that bound.
    ASSERT_TRUE(waitFor(closed, 75000))
        << "Leave still shown: " << shown(first, QStringLiteral("sessionBar.leave")) << ", the session "
        << (broker.sessions().isEmpty() ? std::string("missing")
                                        : broker.sessions().last().status.toStdString())
        << ", close reports from:" << reportsFrom.toStdString() << "\n"
        << logs();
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
    EXPECT_TRUE(waitFor([&] { return !shown(first, QStringLiteral("sessionBar.leave")); }, kEventDeadlineMs));

    for (auto [client, input] : {std::pair{&first, &viewer}, std::pair{&second, &host}}) {
        const quint64 window = client->windowId();
        EXPECT_NE(window, 0u) << "the window's id never came";
        input->requestClose(window);
        EXPECT_EQ(client->waitForExit(kEventDeadlineMs), 0) << client->ending().toStdString() << "\n"
                                                            << logs();
    }
}

#if defined(_WIN32)

// Under wine: both clients on the one desktop. Once the second has accepted, the card takes the left half
// of the screen and covers the second's window there, and the first's window takes the right half, where
// the second's screen shows it beside the card; so the card's blocks shown on the first lie on its own
// window, which nothing covers, and a point of the card lies there too.
//
// What this cannot show: the viewer taking the user's own input from the system (its input is posted to
// its window, as win32_desktop.h says why), nor what Windows does around injection and capture that wine
// does not: input refused by the integrity levels or on the secure desktop, and capture through the
// compositor, of several monitors or at a scale. Wine's SendInput goes through its own server and its GDI
// reads the X server's screen.
TEST(Session, TheFirstDialsTheSecondWatchesItsScreenDrivesItAndLeaves) {
    BrokerThread broker;
    ASSERT_TRUE(broker.listening());
    ClientProcess first({QStringLiteral("first"), {}, broker.port(), freePort()});
    ClientProcess second({QStringLiteral("second"), {}, broker.port(), freePort()});
    WindowInput viewer(first);
    WindowInput host(second);
    const QSize screen = screenSize();
    const QRect left(0, 0, screen.width() / 2, screen.height());
    const QRect right(left.right() + 1, 0, screen.width() - left.width(), screen.height());
    watchDriveAndLeave<WindowInput, TestCard>(broker, first, viewer, second, host, screen, [&] {
        host.place(left);
        viewer.place(right);
        return std::make_unique<TestCard>(left);
    });
}

#else

constexpr QSize kScreen(1600, 900);

TEST(Session, TheFirstDialsTheSecondWatchesItsScreenDrivesItAndLeaves) {
    test::Xvfb viewerScreen(kScreen.width(), kScreen.height());
    test::Xvfb hostScreen(kScreen.width(), kScreen.height());
    XDisplay viewerX(viewerScreen.display());
    XDisplay hostX(hostScreen.display());
    BrokerThread broker;
    ASSERT_TRUE(broker.listening());
    ClientProcess first({QStringLiteral("first"), viewerScreen.display(), broker.port(), freePort()});
    ClientProcess second({QStringLiteral("second"), hostScreen.display(), broker.port(), freePort()});
    watchDriveAndLeave<XDisplay, TestCard>(broker, first, viewerX, second, hostX, kScreen,
                                           [&] { return std::make_unique<TestCard>(hostX); });
}

#endif

} // namespace
} // namespace vesk::e2e
