#include "async/one_shot.h"
#include "support/async_test.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

// Opens a connection in its very first step, which runs before runAsync is entered, and waits until the
// server has taken it: only an application that exists by then delivers the sockets' events.
QCoro::Task<bool> connectAtOnce() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) co_return false;
    vesk::OneShot accepted;
    QObject::connect(&server, &QTcpServer::newConnection, [accepted]() mutable { accepted.fire(); });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    co_await accepted;
    co_return true;
}

TEST(RunAsync, ATaskFindsTheApplicationInItsFirstStep) {
    EXPECT_TRUE(vesk::test::runAsync(connectAtOnce()));
}

} // namespace
