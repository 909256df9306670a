// The pages the shell shows. Each factory builds a page afresh for the controller.
#include "ui/about_view.h"
#include "ui/settings_view.h"
#include "ui/shell.h"
#include "ui/status_view.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Holds the place of a page whose view is not part of this build yet.
class PlaceholderPage : public QWidget {
public:
    PlaceholderPage(const QString& name, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("placeholder.") + name);
        auto* column = new QVBoxLayout(this);
        auto* label = new QLabel(name, this);
        label->setAlignment(Qt::AlignCenter);
        label->setProperty("tone", QStringLiteral("muted"));
        column->addWidget(label);
    }
};

PageFactory placeholder(const QString& name) {
    return [name](ClientController&, QWidget* parent) {
        return ShellPage{new PlaceholderPage(name, parent), [] {}};
    };
}

} // namespace

ShellPages standardPages() {
    ShellPages pages;
    pages.status = pageOf<StatusView>();
    pages.settings = pageOf<SettingsView>();
    pages.about = pageOf<AboutView>();
    // Becomes pageOf<SessionView>() when the session view lands.
    pages.session = placeholder(QStringLiteral("session"));
    return pages;
}

} // namespace vesk
