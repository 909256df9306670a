// The editor row of one setting and the switch it uses for on and off settings.
#include "ui/elements.h"
#include "ui/formats.h"
#include "ui/settings_view_internal.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPolygonF>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace vesk::settings_view {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const {
    return {44, 26};
}

void Switch::paintEvent(QPaintEvent*) {
    const theme::Scheme& s = theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    const bool on = isChecked();
    const bool enabled = isEnabled();

    QColor fill = on ? s.primary : s.surfaceContainerHighest;
    QColor border = on ? s.primary : s.outline;
    QColor knob = on ? s.onPrimary : s.outline;
    if (!enabled) {
        fill = on ? s.disabled : s.surfaceContainerHighest;
        border = s.disabled;
        knob = on ? s.surface : s.disabled;
    }
    painter.setPen(QPen(border, hasFocus() ? 2.0 : 1.5));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);

    // The knob is larger when on, as the user's eye expects of a switch that has been turned.
    const double knobRadius = on ? radius - 4 : radius - 6;
    const double centreX = on ? track.right() - radius : track.left() + radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(knob);
    painter.drawEllipse(QPointF(centreX, track.center().y()), knobRadius, knobRadius);
}

ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void ChoiceBox::wheelEvent(QWheelEvent* event) {
    if (hasFocus())
        QComboBox::wheelEvent(event);
    else
        event->ignore();
}

void ChoiceBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    const theme::Scheme& s = theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(isEnabled() ? s.onSurfaceVariant : s.disabled, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF centre(width() - 15.0, height() / 2.0);
    painter.drawPolyline(
        QPolygonF{centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)});
}

EditorRow::EditorRow(const Spec& spec, std::function<void(Json)> onEdit, QWidget* parent)
    : QWidget(parent), _spec(spec), _onEdit(std::move(onEdit)) {
    setObjectName(QStringLiteral("row.") + spec.dotted());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(16);
    // One height for every row whatever its editor, so the page reads in an even rhythm.
    setMinimumHeight(44);

    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* label = makeText(spec.label, theme::TextStyle::bodyMedium, QStringLiteral("label"), this);
    words->addWidget(label);
    if (spec.hint) {
        auto* hint = makeText(*spec.hint, theme::TextStyle::bodySmall, QStringLiteral("hint"), this);
        theme::setTone(hint, "muted");
        words->addWidget(hint);
    }
    row->addLayout(words, 1);
    _buildEditor(this);
    QWidget* editor = _switch    ? static_cast<QWidget*>(_switch)
                      : _choices ? static_cast<QWidget*>(_choices)
                                 : static_cast<QWidget*>(_text);
    editor->setObjectName(spec.dotted());
    editor->setAccessibleName(spec.label);
    label->setBuddy(editor);
    row->addWidget(editor, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void EditorRow::_buildEditor(QWidget* holder) {
    switch (_spec.kind) {
    case Kind::toggle:
        _switch = new Switch(holder);
        // clicked, not toggled: showing a value must not count as an edit.
        connect(_switch, &Switch::clicked, this, [this](bool on) { _onEdit(Json(on)); });
        break;
    case Kind::dropdown:
        _choices = new ChoiceBox(holder);
        _choices->setMinimumWidth(160);
        for (const Json& option : _spec.options)
            _choices->addItem(jsonText(option).value_or(QString()));
        connect(_choices, &QComboBox::activated, this,
                [this](int index) { _onEdit(_spec.options[std::size_t(index)]); });
        break;
    case Kind::text:
        _text = new QLineEdit(holder);
        _text->setFixedWidth(220);
        theme::setTextStyle(_text, theme::TextStyle::bodySmall);
        connect(_text, &QLineEdit::textEdited, this,
                [this](const QString& text) { _onEdit(Json(text.toStdString())); });
        break;
    }
}

void EditorRow::showValue(const Json& value) {
    if (_switch) {
        _switch->setChecked(value.is_boolean() && value.get<bool>());
    } else if (_choices) {
        _showChoice(value);
    } else {
        const QString shown = jsonText(value).value_or(QString());
        // Only a different text is set, so the cursor stays where the user is typing.
        if (_text->text() != shown) _text->setText(shown);
    }
}

void EditorRow::_showChoice(const Json& value) {
    const Json& selected = value.is_number() || value.is_string() ? value : _spec.options.front();
    int index = -1;
    for (std::size_t i = 0; i < _spec.options.size(); ++i)
        if (_spec.options[i] == selected) index = int(i);
    // A stored value that is not among the choices selects none; the box then shows that value, dimmed,
    // so the user sees what is stored and can pick a choice in its place.
    const QString placeholder = index < 0 ? jsonText(selected).value_or(QString()) : QString();
    if (_choices->placeholderText() != placeholder) _choices->setPlaceholderText(placeholder);
    if (_choices->currentIndex() != index) _choices->setCurrentIndex(index);
}

} // namespace vesk::settings_view
