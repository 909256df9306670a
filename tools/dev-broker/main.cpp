// vesk-dev-broker: the development broker as a program, for trying the client locally.
#include "dev_broker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the broker closes its connections on the way out.
void quitOnSignals(QCoreApplication& app) {
    if (::pipe(signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesk-dev-broker"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Development broker for Vesk Duvodaz: the broker's HTTP API in memory with its relay, and a test "
        "control under /_dev/. Listens on loopback unless an address is given."));
    parser.addHelpOption();
    const QCommandLineOption addressOption(QStringLiteral("address"), QStringLiteral("Address to listen on."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("API port (0 picks a free one)."),
                                        QStringLiteral("port"), QStringLiteral("5199"));
    const QCommandLineOption relayPortOption(QStringLiteral("relay-port"),
                                             QStringLiteral("Relay port (0 picks a free one)."),
                                             QStringLiteral("port"), QStringLiteral("5299"));
    const QCommandLineOption packagesOption(
        QStringLiteral("packages"), QStringLiteral("Folder of update packages served under /downloads/."),
        QStringLiteral("folder"));
    parser.addOptions({addressOption, portOption, relayPortOption, packagesOption});
    parser.process(app);

    const QHostAddress address(parser.value(addressOption));
    bool portOk = false, relayPortOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    const uint relayPort = parser.value(relayPortOption).toUInt(&relayPortOk);
    if (address.isNull() || !portOk || port > 65535 || !relayPortOk || relayPort > 65535) {
        std::fprintf(stderr, "vesk-dev-broker: give an IP address and ports from 0 to 65535\n");
        return 2;
    }

    vesk::dev::DevBroker broker;
    if (parser.isSet(packagesOption)) broker.setPackageFolder(parser.value(packagesOption));
    // The relay first, so that the API announces its port from the first answer on.
    if (!broker.listenRelay(address, quint16(relayPort))) {
        std::fprintf(stderr, "vesk-dev-broker: cannot listen for the relay on %s:%u: %s\n",
                     qPrintable(address.toString()), relayPort, qPrintable(broker.errorString()));
        return 1;
    }
    if (!broker.listen(address, quint16(port))) {
        std::fprintf(stderr, "vesk-dev-broker: cannot listen on %s:%u: %s\n", qPrintable(address.toString()),
                     port, qPrintable(broker.errorString()));
        return 1;
    }
    // Method, path and status only: bodies and headers carry secrets and tokens.
    QObject::connect(&broker, &vesk::dev::DevBroker::answered,
                     [](const QString& method, const QString& path, int status) {
                         std::printf("%s %s -> %d\n", qPrintable(method), qPrintable(path), status);
                         std::fflush(stdout);
                     });

    quitOnSignals(app);
    std::printf("vesk-dev-broker listening on %s\n", qPrintable(broker.baseUrl()));
    std::printf("vesk-dev-broker relay on %s:%u\n", qPrintable(address.toString()),
                unsigned(broker.relayPort()));
    std::fflush(stdout);
    const int code = app.exec();
    broker.close();
    std::printf("vesk-dev-broker stopped\n");
    return code;
}
