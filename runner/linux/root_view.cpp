// Until the app's entry point is part of the build, the window holds a plain view in the app's look.
#include "root_view.h"

#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vesk {

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv) {
    return std::make_unique<QApplication>(argc, argv);
}

std::unique_ptr<QWidget> makeRootView(QApplication& app, const QStringList&) {
    theme::follow(app);
    auto root = std::make_unique<QWidget>();
    root->setProperty("surface", QStringLiteral("window"));
    auto* column = new QVBoxLayout(root.get());
    auto* label = new QLabel(QStringLiteral("Vesk Duvodaz"), root.get());
    label->setAlignment(Qt::AlignCenter);
    theme::setTextStyle(label, theme::TextStyle::headlineLarge);
    column->addWidget(label);
    return root;
}

} // namespace vesk
