// vesk-screenshots: renders the window's pages in given states into PNG files, on Qt's offscreen
// platform, against the development broker in process and the real core in a home of the tool's own.
//
//   vesk-screenshots [--dark] <folder> [<state>...]     every state when none is named
//
// States (each written to <folder>/<state>.png, or <state>-dark.png in the dark scheme that --dark
// asks for): not-enrolled, enrolled-offer, pending-request, dialling, watched-session, settings-dirty,
// bridge-down. The exit code is 0 when every picture was written, 1 when a state was not reached in time
// or a file could not be written, 2 on a wrong command line.
#include "async/spawn.h"
#include "fake_host.h"
#include "stage.h"
#include "state/client_controller.h"
#include "state/sessions.h"
#include "ui/remote_screen.h"
#include "ui/session_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <cstdio>
#include <map>

namespace vesk::shots {
namespace {

using Json = nlohmann::ordered_json;

// Brings a stage into its state; false when the state was not reached.
using Scene = std::function<bool(const QString& file)>;

template <typename W> W* widget(QObject& root, const char* name) {
    return root.findChild<W*>(QString::fromLatin1(name));
}

bool notEnrolled(const QString& file) {
    Stage stage;
    stage.broker().setEnrollmentMode(dev::EnrollmentMode::KeyRequired, {QStringLiteral("not-this-one")});
    VeskApp& app = stage.start();
    return !app.controller().enrolled() && stage.save(file);
}

bool enrolledWithOffer(const QString& file) {
    Stage stage(Json{{"client_name", "front-office"}});
    dev::UpdateOffer offer;
    offer.version = QStringLiteral("0.2.0");
    offer.filename = QStringLiteral("vesk-client-0.2.0.deb");
    offer.notes = QStringLiteral("Sharper pictures on large screens and quicker reconnects.");
    offer.package = QByteArray(2 * 1024 * 1024, '\x5a');
    stage.broker().setUpdateOffer(offer);
    VeskApp& app = stage.start();
    return Stage::waitFor([&] { return app.controller().updates().offer().has_value(); }) && stage.save(file);
}

bool pendingRequest(const QString& file) {
    Stage stage(Json{{"client_name", "front-office"}});
    VeskApp& app = stage.start();
    ClientController& controller = app.controller();
    const QString own = QString::fromStdString(controller.identity().value("address", ""));
    const dev::FakeClient viewer = stage.broker().addFakeClient(QStringLiteral("Helpdesk"));
    stage.broker().requestSession(viewer.address, own);
    // The next poll would find it in 5 s; ask at once instead.
    spawn(controller.sessions().refresh());
    return Stage::waitFor([&] { return !controller.sessions().pending().empty(); }) && stage.save(file);
}

bool watchedSession(const QString& file) {
    Stage stage(Json{{"client_name", "front-office"}});
    FakeHost host(stage.broker(), QStringLiteral("design-studio"), QSize(1920, 1080));
    VeskApp& app = stage.start();
    Sessions& sessions = app.controller().sessions();
    // Dialled as a user does: the address typed into the card's field, then "Duvodaz".
    auto* field = widget<QLineEdit>(*widget<QWidget>(app, "addressField"), "edit");
    auto* dial = widget<QAbstractButton>(*widget<QWidget>(app, "diderovCard"), "dial");
    if (!field || !dial) return false;
    field->setText(host.address());
    dial->click();
    const bool shown = Stage::waitFor([&] {
        const ViewerSession* session = sessions.viewing();
        const auto* view = qobject_cast<SessionView*>(app.shell().page());
        return session && session->stats().frames > 0 && view && view->remoteScreen() &&
               view->remoteScreen()->image().has_value();
    });
    const bool saved = shown && stage.save(file);
    spawn(sessions.leave(QStringLiteral("left the session")));
    Stage::waitFor([&] { return !sessions.viewing(); }, 5000);
    return saved;
}

bool dialling(const QString& file) {
    Stage stage(Json{{"client_name", "front-office"}});
    // Nobody answers on the other machine, and the server cannot tell this one its public address, so
    // the waiting pane's progress line is one too long for a single row.
    const dev::FakeClient host = stage.broker().addFakeClient(QStringLiteral("design-studio"));
    VeskApp& app = stage.start();
    stage.broker().script(dev::ScriptRule::on(QStringLiteral("GET"), QStringLiteral("/v1/net/probe"))
                              .doing(dev::ScriptAction::json(
                                  503, Json{{"ok", false},
                                            {"error", "probe_unavailable"},
                                            {"message", "the address probe is down for maintenance"}})));
    Sessions& sessions = app.controller().sessions();
    spawn(sessions.dial(host.address));
    const bool shown = Stage::waitFor([&] {
        const auto* view = qobject_cast<SessionView*>(app.shell().page());
        return view && view->waiting() &&
               sessions.progress().startsWith(QStringLiteral("the server could not"));
    });
    const bool saved = shown && stage.save(file);
    spawn(sessions.leave(QStringLiteral("cancelled the request")));
    Stage::waitFor([&] { return !sessions.viewing(); }, 5000);
    return saved;
}

bool settingsDirty(const QString& file) {
    Stage stage(Json{{"client_name", "front-office"}});
    VeskApp& app = stage.start();
    app.shell().select(1);
    Stage::settle();
    auto* name = widget<QLineEdit>(app, "client_name");
    if (!name) return false;
    // An edit as the user types it: the field's text and the signal of a user's edit.
    name->setText(QStringLiteral("front-office-2"));
    Q_EMIT name->textEdited(name->text());
    return stage.save(file);
}

bool bridgeDown(const QString& file) {
    Stage stage;
    VeskApp& app = stage.start(QDir::temp().filePath(QStringLiteral("no-such-folder/libvesk_core.so")));
    return app.controller().bridgeError().has_value() && stage.save(file);
}

const std::map<QString, Scene>& scenes() {
    static const std::map<QString, Scene> all{
        {QStringLiteral("not-enrolled"), notEnrolled},
        {QStringLiteral("enrolled-offer"), enrolledWithOffer},
        {QStringLiteral("pending-request"), pendingRequest},
        {QStringLiteral("watched-session"), watchedSession},
        {QStringLiteral("dialling"), dialling},
        {QStringLiteral("settings-dirty"), settingsDirty},
        {QStringLiteral("bridge-down"), bridgeDown},
    };
    return all;
}

int run(QStringList arguments) {
    const bool dark = !arguments.isEmpty() && arguments.first() == u"--dark";
    if (dark) arguments.removeFirst();
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: vesk-screenshots [--dark] <folder> [<state>...]\n");
        return 2;
    }
    useScheme(dark ? theme::Mode::dark : theme::Mode::light);
    const QDir folder(arguments.first());
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "vesk-screenshots: cannot make %s\n", qPrintable(folder.path()));
        return 1;
    }
    QStringList wanted = arguments.mid(1);
    if (wanted.isEmpty())
        for (const auto& [name, scene] : scenes())
            wanted << name;
    int failed = 0;
    for (const QString& name : wanted) {
        const auto found = scenes().find(name);
        if (found == scenes().end()) {
            std::fprintf(stderr, "vesk-screenshots: no state named %s\n", qPrintable(name));
            return 2;
        }
        const QString file =
            folder.filePath(name + (dark ? QStringLiteral("-dark.png") : QStringLiteral(".png")));
        QFile::remove(file);
        bool ok = false;
        try {
            ok = found->second(file) && QFileInfo(file).size() > 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vesk-screenshots: %s: %s\n", qPrintable(name), error.what());
        }
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
        if (!ok) ++failed;
    }
    return failed ? 1 : 0;
}

} // namespace
} // namespace vesk::shots

int main(int argc, char** argv) {
    // The pages are drawn off screen, whatever display the caller has.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return vesk::shots::run(app.arguments().mid(1));
}
