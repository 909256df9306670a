#include "peer_play.h"

#include "rfb/peer_text.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace vesk::fuzz {

namespace {

// More turns than any input of a few hundred kilobytes can need; a loop still busy then never settles.
constexpr int kMaxTurns = 200000;

// Counts the events the loop delivers, so that a turn that delivered none shows the loop is quiet.
class EventCounter : public QObject {
public:
    quint64 count = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        ++count;
        return false;
    }
};

EventCounter* counter = nullptr;

QCoro::Task<> keep(QCoro::Task<QString> run, Outcome outcome) {
    *outcome = co_await run;
}

// Piece sizes in turn: single bytes split every field, the larger pieces hold many messages.
constexpr std::array<std::size_t, 9> kPieces{1, 3, 8, 21, 55, 144, 377, 987, 2584};

} // namespace

void ensureLoop() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_NO_GLIB", "1"); // the plain Unix dispatcher: quicker turns
    static int argc = 1;
    static char name[] = "vesk_fuzz";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    counter = new EventCounter;
    app->installEventFilter(counter);
}

Outcome track(QCoro::Task<QString> run) {
    auto outcome = std::make_shared<std::optional<QString>>();
    keep(std::move(run), outcome); // the frame lives on by itself until the run has completed
    return outcome;
}

void settle(const Outcome& run) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        if (run->has_value()) return;
        const quint64 before = counter->count;
        dispatcher->processEvents(QEventLoop::AllEvents);
        if (counter->count == before) return;
    }
    fault("the driver kept the event loop busy without end");
}

QString play(RfbInbox& inbox, const std::uint8_t* data, std::size_t size, const Outcome& run,
             const std::function<void(int)>& between) {
    std::size_t at = 0;
    for (int piece = 0; at < size && !run->has_value(); ++piece) {
        if (between) between(piece);
        const std::size_t n = std::min(kPieces[std::size_t(piece) % kPieces.size()], size - at);
        inbox.add(RfbView(data + at, n));
        at += n;
        settle(run);
    }
    inbox.stop();
    settle(run);
    if (!run->has_value()) fault("the driver still waits after its peer has gone and the loop is quiet");
    return **run;
}

void show(const QString& reason, qint64 frames) {
    static const bool showing = std::getenv("VESK_FUZZ_SHOW") != nullptr;
    if (showing) std::fprintf(stderr, "%lld frame(s), then: %s\n", qlonglong(frames), qPrintable(reason));
}

void checkShowable(const QString& text, const char* what) {
    if (peerText(text) == text) return;
    std::fprintf(stderr, "%s holds a control character: %s\n", what, qPrintable(text.toUtf8().toHex(' ')));
    fault("a peer's text reached a reason or a name unreplaced");
}

void fault(const char* message) {
    std::fprintf(stderr, "fault: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

} // namespace vesk::fuzz
