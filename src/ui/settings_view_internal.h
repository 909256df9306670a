// The settings editor's parts, for the editor itself and its tests: the one table of groups and
// settings, reading and writing one setting of a draft, the map a save hands over, and the editor row of
// one setting with its switch.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QString>
#include <QStringView>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;

namespace vesk::settings_view {

using Json = nlohmann::ordered_json;

// The editor a setting gets.
enum class Kind { toggle, dropdown, text };

// One setting of the table.
struct Spec {
    QString section; // the document's section, or empty for a key at its top level
    QString key;
    QString label;
    Kind kind = Kind::text;
    std::vector<Json> options; // a drop-down's choices, texts or whole numbers, in the order offered
    std::optional<QString> hint;
    bool number = false; // a text whose value a save turns into a whole number when it reads as one

    // "section.key", or the key alone at the top level; also the object name of the setting's editor.
    QString dotted() const;
};

// One card of the editor.
struct Group {
    QString title;
    std::optional<QString> description;
    std::vector<Spec> specs;
};

// The nine groups with their 53 settings, in the order shown; built on first use.
const std::vector<Group>& groups();

// The setting's value in the draft: the section's entry for the key when the section is a map, the
// document's entry for a top-level key; null when there is none.
Json valueIn(const Json& draft, const Spec& spec);
// The draft with the setting set to value. A section that is absent or not a map starts as an empty map,
// so only the key set is added to it.
Json withSetting(Json draft, const Spec& spec, Json value);

// The whole number a text reads as after trimming blanks at both ends: an optional sign and decimal
// digits, or "0x" and hexadecimal digits, within a signed 64-bit integer.
std::optional<qint64> wholeNumberIn(QStringView text);
// The map a save hands to the controller: the draft with, inside every section, the texts of the
// number settings that read as whole numbers replaced by those numbers. The test is by the key names of
// the table's number settings, in any section; top-level values and every other value are copied
// unchanged.
Json numericAware(const Json& draft);

// An on and off switch, painted in the scheme's colours.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A drop-down with the chevron drawn in the scheme's colours. Unless it has the focus, the mouse wheel
// scrolls the page it sits in rather than changing the setting.
class ChoiceBox : public QComboBox {
    Q_OBJECT
public:
    explicit ChoiceBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

// The row of one setting: its label and hint at the left, its editor at the right. The row shows the
// value it is given and reports what the user changes through onEdit; showing a value reports nothing.
class EditorRow : public QWidget {
    Q_OBJECT
public:
    EditorRow(const Spec& spec, std::function<void(Json)> onEdit, QWidget* parent = nullptr);

    const Spec& spec() const { return _spec; }
    void showValue(const Json& value);

private:
    void _buildEditor(QWidget* holder);
    void _showChoice(const Json& value);

    const Spec& _spec;
    std::function<void(Json)> _onEdit;
    Switch* _switch = nullptr;
    ChoiceBox* _choices = nullptr;
    QLineEdit* _text = nullptr;
};

} // namespace vesk::settings_view
