// The pages the shell shows. Each factory builds a page afresh for the controller.
#include "ui/shell.h"
#include "ui/status_view.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Stands for a page whose view is not part of this build yet.
class PlaceholderPage : public PageView {
public:
    PlaceholderPage(ClientController& controller, const QString& name, QWidget* parent)
        : PageView(controller, parent) {
        setObjectName(QStringLiteral("placeholder.") + name);
        auto* column = new QVBoxLayout(this);
        auto* label = new QLabel(name, this);
        label->setAlignment(Qt::AlignCenter);
        label->setProperty("tone", QStringLiteral("muted"));
        column->addWidget(label);
    }
    void refresh() override {}
};

ShellPages::Factory placeholder(const QString& name) {
    return [name](ClientController& controller, QWidget* parent) -> PageView* {
        return new PlaceholderPage(controller, name, parent);
    };
}

} // namespace

ShellPages standardPages() {
    ShellPages pages;
    pages.status = [](ClientController& controller, QWidget* parent) -> PageView* {
        return new StatusView(controller, parent);
    };
    pages.settings = placeholder(QStringLiteral("settings"));
    pages.about = placeholder(QStringLiteral("about"));
    pages.session = placeholder(QStringLiteral("session"));
    return pages;
}

} // namespace vesk
