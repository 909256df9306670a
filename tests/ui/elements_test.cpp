/*
 * Checks the small building blocks of the interface by building each widget directly and reading
 * back its text, properties, children or painted pixels. InfoRow stands in a dash for a missing
 * value, SectionCard keeps an optional subtitle and at most one replaceable action, TextField lets
 * an error note push aside its helper note, and VeskMark paints a rounded square.
 */
#include "ui/elements.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace vesk {
namespace {

// A row built without a value and one handed a null QString both read as the dash. The value label
// must be selectable with the mouse, and the child named "label" is expected at exactly 170 pixels
// wide.
TEST(InfoRow, AnAbsentOrEmptyValueShowsTheDash) {
    InfoRow row(QStringLiteral("Host name"));
    EXPECT_EQ(row.text(), QStringLiteral("—"));
    row.setValue(QString());
    EXPECT_EQ(row.text(), QStringLiteral("—"));
    row.setValue(QStringLiteral("desk-7"));
    EXPECT_EQ(row.text(), QStringLiteral("desk-7"));
    EXPECT_TRUE(row.valueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("label"))->width(), 170);
}

// The third constructor argument only sets a dynamic "mono" property on the value label; the test
// reads that property, not the font. A row built without the argument reads false.
TEST(InfoRow, MonoValuesAskForTheFixedFont) {
    InfoRow mono(QStringLiteral("Install id"), QStringLiteral("abc"), true);
    InfoRow plain(QStringLiteral("Target"), QStringLiteral("custom"));
    EXPECT_TRUE(mono.valueLabel()->property("mono").toBool());
    EXPECT_FALSE(plain.valueLabel()->property("mono").toBool());
}

TEST(SectionCard, SubtitleAndActionAreOptional) {
    SectionCard card(QStringLiteral("Server"));
    // The card is shown first because a child of a hidden widget is never visible, which would
    // hide whether the subtitle itself is shown.
    card.show();
    EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("Server"));
    EXPECT_FALSE(card.subtitleLabel()->isVisible());
    card.setSubtitle(QStringLiteral("not resolved yet"));
    EXPECT_TRUE(card.subtitleLabel()->isVisible());

    auto* first = makeButton(QStringLiteral("Re-check"), theme::ButtonKind::tonal, QStringLiteral("recheck"));
    // Each new action takes the place of the one before: after the second call "recheck" is no
    // longer among the card's children, and passing nullptr leaves no action at all.
    card.setAction(first);
    EXPECT_EQ(card.findChild<QPushButton*>(QStringLiteral("recheck")), first);
    card.setAction(makeButton(QStringLiteral("Other"), theme::ButtonKind::text, QStringLiteral("other")));
    EXPECT_EQ(card.findChild<QPushButton*>(QStringLiteral("recheck")), nullptr);
    card.setAction(nullptr);
    EXPECT_EQ(card.findChild<QPushButton*>(QStringLiteral("other")), nullptr);
}

// The error note replaces the helper note and marks the line edit with an "invalid" property.
// Passing std::nullopt brings the same helper text back, so the helper is kept while an error
// shows.
TEST(TextField, AnErrorTakesThePlaceOfTheGuidance) {
    TextField field(QStringLiteral("New Vesk address"));
    field.setHelper(QStringLiteral("A Vesk address is 9 to 12 digits and cannot start with 0."));
    EXPECT_EQ(field.note(), QStringLiteral("A Vesk address is 9 to 12 digits and cannot start with 0."));
    field.setError(QStringLiteral("Not a Vesk address"));
    EXPECT_EQ(field.note(), QStringLiteral("Not a Vesk address"));
    EXPECT_TRUE(field.edit()->property("invalid").toBool());
    field.setError(std::nullopt);
    EXPECT_EQ(field.note(), QStringLiteral("A Vesk address is 9 to 12 digits and cannot start with 0."));
}

TEST(VeskMark, DrawsTheLogoWithRoundedCorners) {
    // The mark is a square whose side is the number given to the constructor.
    VeskMark mark(44);
    EXPECT_EQ(mark.size(), QSize(44, 44));
    // A transparent ARGB image shows exactly which pixels the mark paints and which it leaves
    // alone.
    QImage image(44, 44, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    mark.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());         // without a window background
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);                             // cut away by the rounding
    EXPECT_EQ(image.pixelColor(22, 4).alpha(), 255);                          // the logo's own pixels
    EXPECT_GT(image.pixelColor(4, 22).blue(), image.pixelColor(4, 22).red()); // its blue ground
}

} // namespace
} // namespace vesk
