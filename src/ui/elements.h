// The view elements every page is built from: the titled card, the label and value row, the server link
// pill, this machine's address chip and the product's mark, plus two small helpers for buttons and
// texts. They are plain widgets drawn from the values they are given; a page keeps them across its
// refreshes and hands them new values.
#pragma once

#include "ui/theme.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vesk {

enum class LinkStatus;
class IconLabel;

// A card, 12 pixels above the next one: the title (medium title style) and the optional subtitle (small
// body style) at the left, the optional action at the right, an 8-pixel gap, then the body.
class SectionCard : public QWidget {
    Q_OBJECT
public:
    explicit SectionCard(const QString& title, const std::optional<QString>& subtitle = std::nullopt,
                         QWidget* action = nullptr, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const std::optional<QString>& subtitle);
    // Puts `action` at the right of the title, in place of (and deleting) the previous one; null for none.
    void setAction(QWidget* action);
    // The body's column, for the page to fill.
    QVBoxLayout* body() const { return _body; }

    QLabel* titleLabel() const { return _title; }
    QLabel* subtitleLabel() const { return _subtitle; }

private:
    QLabel* _title;
    QLabel* _subtitle;
    QHBoxLayout* _header;
    QWidget* _action = nullptr;
    QVBoxLayout* _body;
};

// One label and value line: the label in a column 170 pixels wide, the value selectable, in a monospace
// font when mono; an absent or empty value shows as the dash.
class InfoRow : public QWidget {
    Q_OBJECT
public:
    explicit InfoRow(const QString& label, const std::optional<QString>& value = std::nullopt,
                     bool mono = false, QWidget* parent = nullptr);

    void setValue(const std::optional<QString>& value);
    // The text shown for the value.
    QString text() const;
    QLabel* valueLabel() const { return _value; }

private:
    QLabel* _value;
};

// The chip that shows the server link: "checking…" (amber) while the controller is busy, else "server
// online" (green), "server unreachable" (red) or "unknown" (grey); its ground is that colour at 15 % and
// its border at 60 %.
class LinkPill : public QLabel {
    Q_OBJECT
public:
    LinkPill(LinkStatus status, bool checking, QWidget* parent = nullptr);

    void set(LinkStatus status, bool checking);
};

// The chip that shows this machine's own address: a person icon in the primary colour and the formatted
// address, or, without an address, the icon in the disabled colour and "not enrolled".
class AddressChip : public QFrame {
    Q_OBJECT
public:
    explicit AddressChip(const std::optional<QString>& address, QWidget* parent = nullptr);

    void setAddress(const std::optional<QString>& address);
    QString text() const;

private:
    IconLabel* _icon;
    QLabel* _label;
    std::optional<std::optional<QString>> _shown;
};

// The product's logo, "assets/vadevizedev.png", drawn size × size with corners rounded by size / 6.
class VeskMark : public QWidget {
    Q_OBJECT
public:
    explicit VeskMark(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _size;
    QPixmap _logo;
};

// A text field with its label above it and, under it, a guidance text or, when set, an error in its
// place.
class TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString& label, QWidget* parent = nullptr);

    QLineEdit* edit() const { return _edit; }
    void setLabel(const QString& label);
    void setHelper(const std::optional<QString>& helper);
    void setError(const std::optional<QString>& error);
    // The text under the field: the error when set, else the guidance; empty when neither.
    QString note() const;

private:
    void _showNote();

    QLabel* _label;
    QLineEdit* _edit;
    QLabel* _note;
    std::optional<QString> _helper;
    std::optional<QString> _error;
};

// A coloured card with one message: the error-container colours for an error, the secondary-container
// ones for a notice. Its label is named textName, for tests.
class Banner : public QWidget {
    Q_OBJECT
public:
    Banner(bool isError, QWidget* parent = nullptr, const QString& textName = QStringLiteral("text"));

    // Shows the text, or takes no room without one.
    void setMessage(const std::optional<QString>& text);
    QString text() const;

private:
    QLabel* _text;
};

// A push button of the given kind, named for tests.
QPushButton* makeButton(const QString& text, theme::ButtonKind kind, const QString& objectName,
                        QWidget* parent = nullptr);
// A label, named for tests, that shows its text as it stands. Every label of the window is made here or
// by makeText: many show what a peer, the server, the core or a tool sent, and markup in such a text is
// shown as characters, never drawn (Qt's automatic format would draw <b> or load <img>).
QLabel* makeLabel(const QString& text = {}, const QString& objectName = {}, QWidget* parent = nullptr);
// A label in the given text style that wraps its lines, named for tests.
QLabel* makeText(const QString& text, theme::TextStyle style, const QString& objectName = {},
                 QWidget* parent = nullptr);

// A page's scrolling list: a frameless, resizing scroll area of that name over its body ("scrollBody"),
// whose list of entries keeps the pages' 16-pixel margins. The caller adds the entries and places the area.
struct ScrollList {
    QScrollArea* scroll;
    QVBoxLayout* list;
};
ScrollList makeScrollList(const QString& objectName, QWidget* parent);

// Sets a label's text only when it changes.
void setText(QLabel* label, const QString& text);

} // namespace vesk
