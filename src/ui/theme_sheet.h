// The style sheet's colours of texts, as data: which colour each text is written in and what it is
// drawn on. The sheet's colour rules are written from these tables, and the theme's tests read the
// same tables to hold every text legible in both schemes.
#pragma once

#include "ui/theme.h"

#include <QHash>
#include <span>

namespace vesk::theme::sheet {

// Every colour the sheet names, by the name its rules use for it (@name in a rule).
QHash<QString, QColor> colours(const Scheme& scheme);

// A fill that holds texts. `labels`, when set, is the colour of every label on it, ahead of the labels'
// own tones; without it, any text without a fill of its own may be laid on it.
struct Surface {
    const char* selector;
    const char* fill;
    const char* labels = nullptr;
};

enum class Use {
    text,      // color on background (transparent without a fill)
    selection, // selection-color on selection-background-color
    disabled,  // color on background of a control that cannot be used now
};

// A text colour and the fill drawn under it; without a fill the surface below shows through.
struct Ink {
    const char* selector;
    const char* text;
    const char* fill = nullptr;
    Use use = Use::text;
};

std::span<const Surface> surfaces();
std::span<const Ink> inks();

} // namespace vesk::theme::sheet
