// The Status page's update card.
#include "async/spawn.h"
#include "state/client_controller.h"
#include "ui/formats.h"
#include "ui/status_view_internal.h"
#include "update/update_offer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace vesk {

// Zero or less means nothing has arrived yet; otherwise the fraction is capped at 1 and rounded to
// a whole percent, e.g. 0.456 gives "Installing… 46%" and 1.3 gives 100%.
QString installingText(double fraction) {
    if (fraction <= 0) return QStringLiteral("Contacting the server\u2026");
    return QStringLiteral("Installing\u2026 %1%").arg(std::lround(std::min(fraction, 1.0) * 100));
}

// Builds, top to bottom, the release notes, the progress block, the error line and the row with
// Install now and Later; refresh() chooses what is visible.
UpdateCard::UpdateCard(ClientController& controller, QWidget* parent)
    : SectionCard(QStringLiteral("Update"), std::nullopt, nullptr, parent), _controller(controller) {
    setObjectName(QStringLiteral("updateCard"));
    _notes = makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("notes"), this);
    body()->addWidget(_notes);

    _installing = new QWidget(this);
    auto* installing = new QVBoxLayout(_installing);
    installing->setContentsMargins(0, 8, 0, 0);
    installing->setSpacing(4);
    _progress = new QProgressBar(_installing);
    _progress->setObjectName(QStringLiteral("progress"));
    _progress->setTextVisible(false);
    _progress->setFixedHeight(6);
    _progressText =
        makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("progressText"), _installing);
    installing->addWidget(_progress);
    installing->addWidget(_progressText);
    body()->addWidget(_installing);

    _error = makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("updateError"), this);
    _error->setContentsMargins(0, 8, 0, 0);
    theme::setTone(_error, "error");
    body()->addWidget(_error);

    _actions = new QWidget(this);
    auto* actions = new QHBoxLayout(_actions);
    actions->setContentsMargins(0, 10, 0, 0);
    actions->setSpacing(8);
    _install = makeButton(QStringLiteral("Install now"), theme::ButtonKind::filled,
                          QStringLiteral("installNow"), _actions);
    _later =
        makeButton(QStringLiteral("Later"), theme::ButtonKind::outlined, QStringLiteral("later"), _actions);
    actions->addWidget(_install);
    actions->addWidget(_later);
    actions->addStretch(1);
    body()->addWidget(_actions);
    // Both handlers hand the asynchronous call to spawn and return at once.
    connect(_install, &QPushButton::clicked, this, [this]() { spawn(_controller.updates().install(false)); });
    connect(_later, &QPushButton::clicked, this, [this]() { spawn(_controller.updates().defer()); });
}

// The card is shown while there is an offer, an install running or an error. With an offer the
// title names its version and the subtitle joins the architecture, the size when positive, the
// checksum note and, for a mandatory offer, the administrator note; without one the title falls
// back to "Update" with no subtitle.
void UpdateCard::refresh() {
    const UpdateControl& updates = _controller.updates();
    const UpdateOffer* offer = updates.offer() ? &*updates.offer() : nullptr;
    const bool installing = updates.installing();
    const auto& updateError = updates.error();
    setVisible(offer || installing || updateError);
    // Checked after setVisible, so a card that has nothing to show skips all the work below.
    if (isHidden()) return;

    if (offer) {
        setTitle(QStringLiteral("Vesk Duvodaz ") + offer->version + QStringLiteral(" is available"));
        QStringList parts;
        if (!offer->arch.isEmpty()) parts << QStringLiteral("built for ") + offer->arch;
        if (offer->sizeBytes > 0) parts << sizeText(offer->sizeBytes);
        parts << QStringLiteral("checked against its published checksum");
        if (offer->mandatory) parts << QStringLiteral("required by the administrator");
        setSubtitle(parts.join(QStringLiteral(" \u00b7 ")));
    } else {
        setTitle(QStringLiteral("Update"));
        setSubtitle(std::nullopt);
    }
    // With no offer the notes keep their old text but are hidden.
    if (offer) setText(_notes, offer->notes);
    _notes->setVisible(offer && !offer->notes.isEmpty());

    _installing->setVisible(installing);
    if (installing) {
        const double fraction = updates.installProgress();
        if (fraction > 0) {
            // A thousand steps move the bar in tenths of a percent, e.g. a fraction of 0.4567 sets
            // 457.
            _progress->setRange(0, 1000);
            _progress->setValue(int(std::lround(std::min(fraction, 1.0) * 1000)));
        } else {
            // With both bounds 0 Qt's progress bar shows a busy indicator instead of a fill.
            _progress->setRange(0, 0); // runs without a fraction
        }
        setText(_progressText, installingText(fraction));
    }

    if (updateError) setText(_error, *updateError);
    _error->setVisible(updateError.has_value());

    _actions->setVisible(offer != nullptr);
    // A mandatory offer has no Later; while installing both buttons stay visible but disabled.
    _later->setVisible(offer && !offer->mandatory);
    _install->setEnabled(!installing);
    _later->setEnabled(!installing);
}

} // namespace vesk
