// The view elements every page is built from: the titled card, the label and value row, the server link
// pill, this machine's address chip and the product's mark, plus two small helpers for buttons and
// texts. They are plain widgets drawn from the values they are given; a page keeps them across its
// refreshes and hands them new values.
#pragma once

#include "ui/theme.h"

#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vesk {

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

// A push button of the given kind, named for tests.
QPushButton* makeButton(const QString& text, theme::ButtonKind kind, const QString& objectName,
                        QWidget* parent = nullptr);
// A label in the given text style that wraps its lines, named for tests.
QLabel* makeText(const QString& text, theme::TextStyle style, const QString& objectName = {},
                 QWidget* parent = nullptr);

// Sets a label's text only when it changes.
void setText(QLabel* label, const QString& text);

} // namespace vesk
