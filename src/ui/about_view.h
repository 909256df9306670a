// The About page, the shell's third page: the product, the versions of the client, the protocol and the
// native core, where the core keeps its files, and when updates were last looked for, with a button to
// look now. It keeps nothing of its own: refresh() reads everything from the controller. Runs on the
// application's event loop.
#pragma once

#include <QWidget>

class QPushButton;

namespace vesk {

class ClientController;
class InfoRow;

class AboutView : public QWidget {
    Q_OBJECT
public:
    AboutView(ClientController& controller, QWidget* parent = nullptr);

public Q_SLOTS:
    void refresh();

private:
    QWidget* _buildHeader(QWidget* parent);
    QWidget* _buildClientCard(QWidget* parent);
    QWidget* _buildCoreCard(QWidget* parent);
    QWidget* _buildPathsCard(QWidget* parent);

    ClientController& _controller;
    QPushButton* _check = nullptr;
    InfoRow* _bridge = nullptr;
    InfoRow* _lastCheck = nullptr;
    InfoRow* _package = nullptr;
    InfoRow* _platform = nullptr;
    // The path rows, in the order of kPathRows.
    InfoRow* _paths[5] = {};
};

} // namespace vesk
