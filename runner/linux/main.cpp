// vesk_client on Linux: the application object, the top-level window "Vesk Duvodaz" at (10, 10),
// 1280 × 720 logical pixels, holding the app's root view made by the app's entry point, shown once its
// first frame is drawn; the event loop runs until the window is closed.
#include "main/entry.h"
#include "main/test_control.h"

#include <QIcon>
#include <QWidget>

namespace {

constexpr QPoint kOrigin(10, 10);
constexpr QSize kSize(1280, 720);

// Draws the window once before it goes on screen, so that it never shows an empty frame: polishing,
// layout and a whole paint happen here, and the first expose paints from warm caches.
void showWhenDrawn(QWidget& window) {
    window.ensurePolished();
    (void)window.grab();
    window.show();
}

} // namespace

int main(int argc, char** argv) {
    vesk::VeskApplication app(argc, argv);
    auto root = vesk::veskMain(app, app.arguments().mid(1));
    if (!root) return 1;
    root->setWindowTitle(QStringLiteral("Vesk Duvodaz"));
    root->setWindowIcon(QIcon(QStringLiteral(":/assets/vadevizedev.png")));
    root->resize(kSize);
    root->move(kOrigin);
    vesk::TestControl control(*root);
    showWhenDrawn(*root);
    const int code = app.exec();
    // The root view ends while the application object still exists: its controller is disposed, and
    // its start-up is let end.
    vesk::endRoot(std::move(root));
    return code;
}
