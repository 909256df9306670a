// The settings editor, the shell's second page: one editor row per setting, grouped in cards, over a
// private copy of the controller's settings (the draft) that a save hands back whole.
//
// The draft follows the controller's settings until the user's first edit and from then on stays the
// user's, until Discard or a stored save replaces it; it goes with the page when the page is left.
// refresh() runs at every change the controller announces and after every edit. Runs on the
// application's event loop.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

namespace vesk {

class Banner;
class ClientController;

namespace settings_view {
class EditorRow;
struct Spec;
} // namespace settings_view

class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(ClientController& controller, QWidget* parent = nullptr);

    // The draft being edited and whether it holds edits not saved yet.
    const nlohmann::ordered_json& draft() const { return _draft; }
    bool dirty() const { return _dirty; }

public Q_SLOTS:
    void refresh();

private:
    void _build();
    QWidget* _buildErrorCard(QWidget* parent);
    QWidget* _buildBar(QWidget* parent);
    void _edit(const settings_view::Spec& spec, nlohmann::ordered_json value);
    void _discard();
    void _takeSettings();
    static QCoro::Task<> _save(QPointer<SettingsView> self, nlohmann::ordered_json map, int edits);

    ClientController& _controller;
    nlohmann::ordered_json _draft;
    bool _dirty = false;
    int _seenRevision = -1;
    // Counts the user's edits, so that a save that ends after further edits leaves them in the draft.
    int _edits = 0;

    QLabel* _unavailable = nullptr;
    QWidget* _editor = nullptr;
    Banner* _error = nullptr;
    std::vector<settings_view::EditorRow*> _rows;
    QLabel* _state = nullptr;
    QPushButton* _discardButton = nullptr;
    QPushButton* _saveButton = nullptr;
};

} // namespace vesk
