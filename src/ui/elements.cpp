/*
 * Builds the shared widgets from plain Qt parts and from properties that the style sheet matches.
 * Each child label is made through makeLabel or makeText, so every text is shown as plain
 * characters. The widgets tag their parts with properties such as "surface", "pill", "chip",
 * "banner", "invalid" and "mono", and call theme::repolish after changing one on a live widget.
 * Most setters compare against what is shown and skip work when nothing changes, so pages can call
 * them on every refresh. Optional values drive visibility: none hides a subtitle, note or banner,
 * and shows the dash in a row.
 */
#include "ui/elements.h"

#include "state/address.h"
#include "state/client_controller.h"
#include "ui/formats.h"
#include "ui/icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

// The outer widget only supplies the 12-pixel bottom margin; the visible card is the inner frame,
// so the gap stays outside the card's surface.
SectionCard::SectionCard(const QString& title, const std::optional<QString>& subtitle, QWidget* action,
                         QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 12);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    card->setProperty("surface", QStringLiteral("card"));
    outer->addWidget(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(0);
    // _header holds the titles column, stretched with factor 1, and later the action at its right.
    _header = new QHBoxLayout;
    _header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    _title = makeText(title, theme::TextStyle::titleMedium, QStringLiteral("title"), card);
    // The subtitle label always exists; setSubtitle only changes its text and shows or hides it.
    _subtitle = makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("subtitle"), card);
    theme::setTone(_subtitle, "muted");
    titles->addWidget(_title);
    titles->addWidget(_subtitle);
    _header->addLayout(titles, 1);
    column->addLayout(_header);
    column->addSpacing(8);
    _body = new QVBoxLayout;
    _body->setSpacing(0);
    column->addLayout(_body);

    // Construction goes through the same setters as later changes; _action is still null here, so
    // setAction(nullptr) returns at once.
    setSubtitle(subtitle);
    setAction(action);
}

void SectionCard::setTitle(const QString& title) {
    setText(_title, title);
}

void SectionCard::setSubtitle(const std::optional<QString>& subtitle) {
    // With no subtitle, the old text stays in the label but the label is hidden.
    if (subtitle) setText(_subtitle, *subtitle);
    _subtitle->setVisible(subtitle.has_value());
}

void SectionCard::setAction(QWidget* action) {
    // Passing the current action again returns here; otherwise the widget would be deleted and
    // then added to the header.
    if (action == _action) return;
    // The previous action is destroyed, not only removed, so a caller must not keep or reuse it;
    // on the first call _action is null and delete does nothing.
    delete _action;
    _action = action;
    if (_action) _header->addWidget(_action, 0, Qt::AlignRight | Qt::AlignTop);
}

InfoRow::InfoRow(const QString& label, const std::optional<QString>& value, bool mono, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(0);
    auto* name = makeText(label, theme::TextStyle::bodySmall, QStringLiteral("label"), this);
    theme::setTone(name, "muted");
    // The fixed 170-pixel label column keeps values aligned across the rows of one card.
    name->setFixedWidth(170);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(name, 0, Qt::AlignTop);
    _value = makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("value"), this);
    // Values can be selected and copied with mouse or keyboard, but not edited.
    _value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (mono) theme::setMono(_value);
    row->addWidget(_value, 1);
    setValue(value);
}

void InfoRow::setValue(const std::optional<QString>& value) {
    // An empty string counts as absent: std::nullopt and "" both show the dash.
    setText(_value, value && !value->isEmpty() ? *value : kDash.toString());
}

// Returns what is shown, so after an absent value it returns the dash, not an empty string.
QString InfoRow::text() const {
    return _value->text();
}

LinkPill::LinkPill(LinkStatus status, bool checking, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("linkPill"));
    setTextFormat(Qt::PlainText);
    set(status, checking);
}

void LinkPill::set(LinkStatus status, bool checking) {
    struct Look {
        const char* text;
        const char* tone;
    };
    // checking takes precedence over status: while checking, every status shows amber "checking…";
    // a status other than reachable or unreachable falls through to grey "unknown".
    const Look look = checking                            ? Look{"checking\u2026", "amber"}
                      : status == LinkStatus::reachable   ? Look{"server online", "green"}
                      : status == LinkStatus::unreachable ? Look{"server unreachable", "red"}
                                                          : Look{"unknown", "grey"};
    setText(QString::fromUtf8(look.text));
    const QString tone = QString::fromLatin1(look.tone);
    // Repolishing only when the tone changes keeps repeated set() calls with the same look cheap.
    if (property("pill").toString() != tone) {
        setProperty("pill", tone);
        theme::repolish(this);
    }
}

AddressChip::AddressChip(const std::optional<QString>& address, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("addressChip"));
    setProperty("chip", QStringLiteral("address"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 12, 5);
    row->setSpacing(6);
    _icon = new IconLabel(Icon::person, &theme::Scheme::disabled, 18, this);
    _icon->setObjectName(QStringLiteral("icon"));
    _label = makeLabel(QString(), QStringLiteral("label"), this);
    row->addWidget(_icon);
    row->addWidget(_label);
    setAddress(address);
}

void AddressChip::setAddress(const std::optional<QString>& address) {
    // _shown is an optional of an optional, so "nothing shown yet" differs from "shown: no
    // address"; the first call, even with std::nullopt, always goes through.
    if (_shown && *_shown == address) return;
    _shown = address;
    _icon->set(Icon::person, address ? &theme::Scheme::primary : &theme::Scheme::disabled);
    _label->setText(address ? formatAddress(*address) : QStringLiteral("not enrolled"));
    // An address is a number to read digit by digit.
    _label->setProperty("mono", address.has_value());
    theme::repolish(_label);
}

QString AddressChip::text() const {
    return _label->text();
}

VeskMark::VeskMark(int size, QWidget* parent)
    : QWidget(parent), _size(size), _logo(QStringLiteral(":/assets/vadevizedev.png")) {
    setFixedSize(size, size);
}

void VeskMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath rounded;
    // The corner radius is a sixth of the side: the 44-pixel header mark gets corners of about
    // 7.33 pixels.
    rounded.addRoundedRect(QRectF(0, 0, _size, _size), _size / 6.0, _size / 6.0);
    painter.setClipPath(rounded);
    // The logo is scaled to the full square and clipped to the rounded path.
    painter.drawPixmap(QRect(0, 0, _size, _size), _logo);
}

TextField::TextField(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _label = makeLabel(label, QStringLiteral("fieldLabel"), this);
    _label->setProperty("fieldLabel", true);
    _edit = new QLineEdit(this);
    _edit->setObjectName(QStringLiteral("edit"));
    _note = makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("note"), this);
    theme::setTone(_note, "muted");
    column->addWidget(_label);
    column->addWidget(_edit);
    column->addWidget(_note);
    // As the label's buddy, the edit receives focus through the label's mnemonic, if it has one.
    _label->setBuddy(_edit);
    // With no helper and no error yet, this hides the note.
    _showNote();
}

void TextField::setLabel(const QString& label) {
    setText(_label, label);
}

void TextField::setHelper(const std::optional<QString>& helper) {
    _helper = helper;
    _showNote();
}

void TextField::setError(const std::optional<QString>& error) {
    // Only a switch between having and not having an error touches the property and tone and
    // repolishes; replacing one error text with another only updates the note.
    const bool changed = error.has_value() != _error.has_value();
    _error = error;
    if (changed) {
        _edit->setProperty("invalid", error.has_value());
        theme::setTone(_note, error ? "error" : "muted");
        theme::repolish(_edit);
        theme::repolish(_note);
    }
    _showNote();
}

QString TextField::note() const {
    // A hidden note reads as empty, though its label may still hold an earlier text.
    return _note->isHidden() ? QString() : _note->text();
}

void TextField::_showNote() {
    // An error covers the helper without clearing it, so setting the error back to none shows the
    // helper again.
    const std::optional<QString>& shown = _error ? _error : _helper;
    setText(_note, shown.value_or(QString()));
    _note->setVisible(shown.has_value());
}

Banner::Banner(bool isError, QWidget* parent, const QString& textName) : QWidget(parent) {
    // The gap to the next entry lies outside the coloured box, so that a hidden banner takes no room.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 12);
    auto* box = new QFrame(this);
    box->setProperty("banner", isError ? QStringLiteral("error") : QStringLiteral("notice"));
    outer->addWidget(box);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(16, 12, 16, 12);
    _text = makeText(QString(), theme::TextStyle::bodyMedium, textName, box);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(_text);
    // Starts hidden and takes no room until setMessage gets a text.
    hide();
}

void Banner::setMessage(const std::optional<QString>& text) {
    // Hiding keeps the old text in the label; text() reports empty while the banner is hidden.
    if (text) setText(_text, *text);
    setVisible(text.has_value());
}

QString Banner::text() const {
    return isHidden() ? QString() : _text->text();
}

QPushButton* makeButton(const QString& text, theme::ButtonKind kind, const QString& objectName,
                        QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    theme::setKind(button, kind);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* makeLabel(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain text format is set before the text, so the text is never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // An empty name leaves the object name unset.
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    return label;
}

QLabel* makeText(const QString& text, theme::TextStyle style, const QString& objectName, QWidget* parent) {
    auto* label = makeLabel(text, objectName, parent);
    label->setWordWrap(true);
    theme::setTextStyle(label, style);
    return label;
}

ScrollList makeScrollList(const QString& objectName, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    // A resizable widget makes the body follow the area's width, so wrapping labels re-wrap rather
    // than scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("scrollBody"));
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(16, 16, 16, 16);
    list->setSpacing(0);
    scroll->setWidget(body);
    return {scroll, list};
}

void setText(QLabel* label, const QString& text) {
    // Skips an equal text, so refresh loops that set every label each time do not reset unchanged
    // ones.
    if (label->text() != text) label->setText(text);
}

} // namespace vesk
