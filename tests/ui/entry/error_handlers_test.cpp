#include "api/server_api.h"
#include "async/one_shot.h"
#include "async/spawn.h"
#include "async/vesk_error.h"
#include "support/async_test.h"
#include "system/app_log.h"
#include "system/diagnostics.h"
#include "ui/error_handlers.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <dev_broker.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// A view whose painting fails while `fail` is set.
class BrokenView : public QWidget {
public:
    bool fail = true;
    int painted = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (fail) throw VeskError(QStringLiteral("the picture is gone"));
        ++painted;
    }
    void mousePressEvent(QMouseEvent*) override { throw VeskError(QStringLiteral("a click went wrong")); }
};

QCoro::Task<> failLater() {
    co_await pause(1ms, OneShot());
    throw VeskError(QStringLiteral("a task went wrong"));
}

// Runs first, before any test has opened the process's client log.
TEST(ErrorHandlersAlone, WithoutLogOrReporterOnlyTheConsoleHearsOfIt) {
    ASSERT_EQ(Diagnostics::current(), nullptr);
    handleUncaught(std::make_exception_ptr(VeskError(QStringLiteral("nobody listens"))));
    handleDrawingError(std::make_exception_ptr(std::runtime_error("nor here")));
}

// The client log and a problem reporter that sends to the development broker, as a running app has them.
class ErrorHandlers : public ::testing::Test {
protected:
    ErrorHandlers() {
        installUncaughtHandler();
        EXPECT_TRUE(broker.listen());
        log = AppLog::open(folder.path());
        api = std::make_shared<ServerApi>(
            ServerTarget(QStringLiteral("custom"), QStringLiteral("127.0.0.1"), broker.port()));
        reporter = std::make_unique<Diagnostics>([this]() { return api; },
                                                 []() { return nlohmann::ordered_json::object(); });
        Diagnostics::setCurrent(reporter.get());
    }
    ~ErrorHandlers() override {
        // The broker records a report before its answer reaches the reporter: let the send end here, or
        // it fails once this broker is gone and writes its failure into the next test's log.
        EXPECT_TRUE(test::runUntil(
            [this] { return !entries(" INFO ").filter(QStringLiteral("reported to ")).isEmpty(); }));
        reporter->withdraw();
        setUncaughtHandler({});
    }

    // The log's entries at one level (" ERROR ", " INFO "), each as its text after the level.
    QStringList entries(const QByteArray& level) const {
        QFile file(log->file());
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList found;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype at = line.indexOf(level);
            if (at >= 0) found << QString::fromUtf8(line.mid(at + level.size()));
        }
        return found;
    }
    QStringList errorEntries() const { return entries(" ERROR "); }
    QStringList reportedMessages() const {
        QStringList messages;
        for (const auto& report : broker.problemReports())
            messages << QString::fromStdString(report.json.value("message", ""));
        return messages;
    }

    QTemporaryDir folder;
    dev::DevBroker broker;
    std::shared_ptr<AppLog> log;
    std::shared_ptr<ServerApi> api;
    std::unique_ptr<Diagnostics> reporter;
};

TEST_F(ErrorHandlers, AFailureInASpawnedTaskIsLoggedAndReportedOnce) {
    spawn(failLater());
    ASSERT_TRUE(test::runUntil([&] { return broker.problemReports().size() == 1; }));
    EXPECT_EQ(errorEntries(), QStringList{QStringLiteral("unhandled: a task went wrong")});
    EXPECT_EQ(reportedMessages(), QStringList{QStringLiteral("unhandled error: a task went wrong")});
    EXPECT_EQ(broker.problemReports().first().json.value("level", ""), "error");
    EXPECT_EQ(broker.problemReports().first().json.value("exception_type", ""), "VeskError");

    // The loop goes on.
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    EXPECT_TRUE(test::runUntil([&] { return ran; }));
}

TEST_F(ErrorHandlers, AViewThatFailsToPaintIsLoggedAndReportedAsWhileDrawing) {
    BrokenView view;
    view.fail = false;
    view.resize(80, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.fail = true;
    view.repaint();
    ASSERT_TRUE(test::runUntil([&] { return broker.problemReports().size() == 1; }));
    EXPECT_EQ(errorEntries(), QStringList{QStringLiteral("while drawing: the picture is gone")});
    EXPECT_EQ(reportedMessages(), QStringList{QStringLiteral("while drawing: the picture is gone")});

    // The window keeps drawing once the fault is gone.
    view.fail = false;
    view.repaint();
    EXPECT_GT(view.painted, 0);
}

TEST_F(ErrorHandlers, AFailureInAnEventHandlerIsUnhandled) {
    BrokenView view;
    view.fail = false;
    view.resize(80, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mouseClick(&view, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return broker.problemReports().size() == 1; }));
    EXPECT_EQ(errorEntries(), QStringList{QStringLiteral("unhandled: a click went wrong")});
    EXPECT_EQ(reportedMessages(), QStringList{QStringLiteral("unhandled error: a click went wrong")});
}

} // namespace
} // namespace vesk
