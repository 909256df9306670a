#include "page_fixture.h"

#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

namespace vesk::test {

void saveScreenshot(QWidget& widget, const QString& name) {
    const QByteArray folder = qgetenv("VESK_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    // Pictures are for people: in the window's own look.
    static const bool themed = [] {
        theme::apply(*qApp, qEnvironmentVariable("VESK_SCREENSHOT_MODE") == u"dark" ? theme::Mode::dark
                                                                                    : theme::Mode::light);
        return true;
    }();
    Q_UNUSED(themed);
    // Let the layouts catch up with the look before the picture is taken.
    runTurns(3);
    widget.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png")));
}

} // namespace vesk::test
